// The values the service takes from its settings file: a line with a value
// the setting takes is used, any other is not (and is said).
#include "support.h"

#include <midisettings.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace miditest;

namespace {

// Each case writes one name=value line to a configuration file in a temporary folder, loads the
// settings and checks what midi::Setting returns. A value the setting takes comes back unchanged,
// and a refused one reads as an empty string. The environment is arranged before LoadSettings
// runs, so that the file is the only source of the value.
struct Value {
    const char* name;
    const char* value;
    bool taken;
};

void PrintTo(const Value& v, std::ostream* os)
{
    *os << v.name << "=" << v.value;
}

// The numbers sit at or near the limits: gain 10 is taken and 10.5 is not, period size 64 is taken
// and 32 is not. A prefix that needs a name, such as "jack:", is refused without one.
const Value kValues[] = {
    {"MIDI_OUTPUT", "synth", true},         {"MIDI_OUTPUT", "none", true},
    {"MIDI_OUTPUT", "alsa:USB MIDI", true}, {"MIDI_OUTPUT", "jack:qsynth", true},
    {"MIDI_OUTPUT", "dump:/tmp/d", true},   {"MIDI_OUTPUT", "jack:", false},
    {"MIDI_OUTPUT", "dump:", false},        {"MIDI_OUTPUT", "fluid", false},
    {"MIDI_INPUT", "all", true},            {"MIDI_INPUT", "none", true},
    {"MIDI_INPUT", "jack:Keystation", true}, {"MIDI_INPUT", "alsa:Keystation", true},
    {"MIDI_INPUT", "synth", false},         {"MIDI_INPUT", "alsa:", false},
    {"MIDI_SOUNDFONT", "/sf2/a b.sf2", true}, {"MIDI_AUDIO", "pulseaudio", true},
    {"MIDI_AUDIO", "file:/tmp/x.wav", true}, {"MIDI_AUDIO", "Pulse Audio", false},
    {"MIDI_GAIN", "0", true},               {"MIDI_GAIN", "2.5", true},
    {"MIDI_GAIN", "10", true},              {"MIDI_GAIN", "10.5", false},
    {"MIDI_GAIN", "-1", false},             {"MIDI_GAIN", "3dB", false},
    {"MIDI_AUDIO_PERIOD_SIZE", "64", true}, {"MIDI_AUDIO_PERIOD_SIZE", "8192", true},
    {"MIDI_AUDIO_PERIOD_SIZE", "32", false}, {"MIDI_AUDIO_PERIOD_SIZE", "128.5", false},
    {"MIDI_AUDIO_PERIODS", "2", true},      {"MIDI_AUDIO_PERIODS", "65", false},
};

class SettingValueTest : public ::testing::TestWithParam<Value> {};

TEST_P(SettingValueTest, IsTakenFromTheFileOnlyWhenTheSettingTakesIt)
{
    std::string config = TempPath("config-" + std::to_string(getpid()));
    std::filesystem::create_directories(config + "/quorvel");
    std::ofstream(config + "/quorvel/quorvel.conf") << GetParam().name << "=" << GetParam().value << "\n";
    ScopedEnv home("XDG_CONFIG_HOME", config.c_str());
    // Points at a folder that is not created, so a system-wide configuration cannot supply a
    // value.
    ScopedEnv dirs("XDG_CONFIG_DIRS", (config + "/none").c_str());
    // A variable of the same name in the tester's environment could otherwise stand in for the
    // file's value.
    ScopedEnv unset(GetParam().name, nullptr);
    midi::LoadSettings();
    EXPECT_EQ(midi::Setting(GetParam().name), GetParam().taken ? GetParam().value : "");
    std::filesystem::remove_all(config);
}

INSTANTIATE_TEST_SUITE_P(Values, SettingValueTest, ::testing::ValuesIn(kValues));

} // namespace
