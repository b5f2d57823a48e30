// The settings the service takes, with the values each takes, for the
// settings file's reader. The environment's values are checked where they
// are used, as they always were; a file's are checked here, so a line that
// would not be used is reported with its place.
#include "midisettings.h"

#include <settings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace midi {

namespace {

bool HasPrefixAndMore(const std::string& value, const char* prefix)
{
    size_t length = std::char_traits<char>::length(prefix);
    return value.size() > length && value.compare(0, length, prefix) == 0;
}

bool IsPort(const std::string& v)
{
    return HasPrefixAndMore(v, "alsa:") || HasPrefixAndMore(v, "jack:");
}

bool IsOutput(const std::string& v)
{
    return v == "synth" || v == "none" || IsPort(v) || HasPrefixAndMore(v, "dump:");
}

bool IsInput(const std::string& v)
{
    return v == "all" || v == "none" || IsPort(v);
}

bool IsSomething(const std::string& v)
{
    return !v.empty();
}

// alsa, file:PATH, or the name of one of FluidSynth's drivers.
bool IsAudio(const std::string& v)
{
    if (HasPrefixAndMore(v, "file:"))
        return true;
    if (v.empty())
        return false;
    for (char c : v)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))))
            return false;
    return true;
}

bool InRange(const std::string& v, double low, double high, bool whole)
{
    if (v.empty())
        return false;
    char* end = nullptr;
    double parsed = std::strtod(v.c_str(), &end);
    return *end == '\0' && parsed >= low && parsed <= high && (!whole || parsed == std::floor(parsed));
}

bool IsGain(const std::string& v)
{
    return InRange(v, 0, 10, false);
}

bool IsPeriodSize(const std::string& v)
{
    return InRange(v, 64, 8192, true);
}

bool IsPeriods(const std::string& v)
{
    return InRange(v, 2, 64, true);
}

const std::vector<settings::Known>& Known()
{
    static const std::vector<settings::Known> known = {
        {"MIDI_OUTPUT", IsOutput, "synth, alsa:NAME, jack:NAME, dump:FILE or none"},
        {"MIDI_INPUT", IsInput, "jack:NAME, alsa:NAME, all or none"},
        {"MIDI_SOUNDFONT", IsSomething, "a SoundFont file"},
        {"MIDI_AUDIO", IsAudio, "alsa, file:PATH or a FluidSynth audio driver such as pulseaudio or jack"},
        {"MIDI_GAIN", IsGain, "0 to 10"},
        {"MIDI_AUDIO_PERIOD_SIZE", IsPeriodSize, "64 to 8192"},
        {"MIDI_AUDIO_PERIODS", IsPeriods, "2 to 64"},
    };
    return known;
}

// The values are read by the synthesizer's loader and the input's opener
// while the test seam may load them again.
std::mutex g_mutex;
settings::Values* g_values = nullptr;

settings::Values* LoadValues()
{
    return new settings::Values(settings::Values::Load("quorvel", Known()));
}

} // namespace

void LoadSettings()
{
    auto* loaded = LoadValues();
    std::lock_guard<std::mutex> guard(g_mutex);
    delete g_values;
    g_values = loaded;
}

std::string Setting(const char* name)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_values)
        g_values = LoadValues();
    return g_values->get(name);
}

} // namespace midi
