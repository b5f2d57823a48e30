// The settings file's reader: which files count and in which order, what
// the environment overrides, and how a line that cannot be used is said.
#include <settings.h>

#include <gtest/gtest.h>

#include "scratchfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

// Writes settings files into a scratch folder, loads them through settings::Values::Load and
// compares both the values and the text on standard error. The table of cases drives one
// parameterized test, and two further tests cover the default folders and places that hold no
// regular file. The environment belongs to the whole process and outlasts a test, so the variables
// must be put in place before each load.
bool IsNotEmpty(const std::string& v)
{
    return !v.empty();
}

bool IsSmallNumber(const std::string& v)
{
    // Takes exactly one digit: "11" fails on its length and "x" on its kind. The cast matters
    // because isdigit is undefined for negative char values.
    return v.size() == 1 && std::isdigit(static_cast<unsigned char>(v[0]));
}

// The third text is what a message shows in parentheses when the check refuses a value, as in "(0
// to 9)".
const std::vector<settings::Known> kKnown = {
    {"MIDI_OUTPUT", IsNotEmpty, "a name"},
    {"MIDI_INPUT", IsNotEmpty, "a name"},
    {"MIDI_GAIN", IsSmallNumber, "0 to 9"},
};

struct Case {
    const char* name;
    // nullopt means that no file is written at all, which differs from an empty file.
    std::optional<std::string> user;   // the user's file, when there is one
    // Earlier entries take precedence; entry i is written to the folder "system" followed by i.
    std::vector<std::string> system;   // one file per folder of XDG_CONFIG_DIRS
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> expected; // every known name not listed: ""
    std::vector<std::string> said;     // "FILE:LINE: text", FILE as "user" or "system0"
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Precedence is settled per setting, not per file. In the case with two system files, MIDI_OUTPUT
// comes from the user's file, MIDI_INPUT=all from system0, which hides system1's "none", and
// MIDI_GAIN=2 from system1.
const Case kCases[] = {
    {"TheUserFileSetsWhatItNames", "MIDI_OUTPUT=jack:qsynth\n", {}, {}, {{"MIDI_OUTPUT", "jack:qsynth"}}, {}},
    {"TheEnvironmentOverridesTheFile",
     "MIDI_OUTPUT=jack:qsynth\nMIDI_GAIN=3\n",
     {},
     {{"MIDI_OUTPUT", "dump:/tmp/d"}},
     {{"MIDI_OUTPUT", "dump:/tmp/d"}, {"MIDI_GAIN", "3"}},
     {}},
    {"AnEmptyVariableDoesNotOverride",
     "MIDI_OUTPUT=jack:qsynth\n",
     {},
     {{"MIDI_OUTPUT", ""}},
     {{"MIDI_OUTPUT", "jack:qsynth"}},
     {}},
    {"SystemFilesGiveWhatTheUserFileDoesNotSet",
     "MIDI_OUTPUT=synth\n",
     {"MIDI_OUTPUT=none\nMIDI_INPUT=all\n", "MIDI_INPUT=none\nMIDI_GAIN=2\n"},
     {},
     {{"MIDI_OUTPUT", "synth"}, {"MIDI_INPUT", "all"}, {"MIDI_GAIN", "2"}},
     {}},
    {"WithoutAUserFileTheSystemFileCounts", std::nullopt, {"MIDI_GAIN=4\n"}, {}, {{"MIDI_GAIN", "4"}}, {}},
    {"ALaterLineOfAFileWins", "MIDI_GAIN=1\nMIDI_GAIN=5\n", {}, {}, {{"MIDI_GAIN", "5"}}, {}},
    {"CommentsBlankLinesAndSpacesAreAllowed",
     "# the stage set-up\n\n   \n  MIDI_OUTPUT =  alsa:USB MIDI 1  \r\n\t# MIDI_GAIN=9\n",
     {},
     {},
     {{"MIDI_OUTPUT", "alsa:USB MIDI 1"}},
     {}},
    {"UnusableLinesAreSaidWithTheirPlaceAndIgnored",
     "MIDI_GAIN=11\nMIDI_CHANNEL=3\njust words\nMIDI_OUTPUT=\nMIDI_INPUT=jack:keys\n",
     {"MIDI_GAIN=12\n"},
     {},
     {{"MIDI_INPUT", "jack:keys"}},
     {"user:1: MIDI_GAIN=11 is not a value it takes (0 to 9)", "user:2: unknown setting \"MIDI_CHANNEL\"",
      "user:3: \"just words\" is no NAME=VALUE line", "user:4: MIDI_OUTPUT= is not a value it takes (a name)",
      "system0:1: MIDI_GAIN=12 is not a value it takes (0 to 9)"}},
    {"ABadLineLeavesTheNextFilesValue", "MIDI_GAIN=x\n", {"MIDI_GAIN=6\n"}, {}, {{"MIDI_GAIN", "6"}},
     {"user:1: MIDI_GAIN=x is not a value it takes (0 to 9)"}},
};

class SettingsFileTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        root = scratch.Path();
        ASSERT_FALSE(root.empty());
        // A case sets these with setenv, and a leftover value would override the files of the next
        // one.
        for (const char* name : {"MIDI_OUTPUT", "MIDI_INPUT", "MIDI_GAIN"})
            unsetenv(name);
    }

    // A file PROGRAM/PROGRAM.conf under folder, with this text.
    std::string Write(const std::string& folder, const std::string& text)
    {
        std::filesystem::create_directories(root / folder / "test");
        std::string path = (root / folder / "test" / "test.conf").string();
        std::ofstream(path) << text;
        return path;
    }

    // Loads the settings of "test"; what it said on standard error.
    std::string Load(settings::Values* values)
    {
        std::string said = (root / "said.txt").string();
        // Text already buffered must go out to the real standard error, or it would count as said
        // by Load.
        std::fflush(stderr);
        // Keeps a second descriptor for the real standard error, since dup2 below closes
        // descriptor 2 before reusing it.
        int saved = dup(2);
        FILE* file = std::fopen(said.c_str(), "w");
        dup2(fileno(file), 2);
        *values = settings::Values::Load("test", kKnown);
        // Flushed while descriptor 2 still leads to the file; after the next line the text would
        // go to the real standard error.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::fclose(file);
        std::ifstream in(said);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::ScratchFolder scratch{"settings"};
    std::filesystem::path root;
};

TEST_P(SettingsFileTest, GivesEachSettingFromTheFirstPlaceThatSetsIt)
{
    const Case& c = GetParam();
    std::map<std::string, std::string> files;
    // Set even when the case has no user file, so that the settings of whoever runs the tests are
    // not picked up.
    setenv("XDG_CONFIG_HOME", (root / "user").c_str(), 1);
    if (c.user)
        files["user"] = Write("user", *c.user);
    std::string dirs;
    for (size_t i = 0; i < c.system.size(); ++i) {
        std::string folder = "system" + std::to_string(i);
        files[folder] = Write(folder, c.system[i]);
        // Joined with colons in table order, which is the order of precedence.
        dirs += (i ? ":" : "") + (root / folder).string();
    }
    // An empty XDG_CONFIG_DIRS means /etc/xdg by the XDG rules, so a folder that does not exist
    // stands in when a case has no system files.
    setenv("XDG_CONFIG_DIRS", dirs.empty() ? (root / "none").c_str() : dirs.c_str(), 1);
    for (const auto& [name, value] : c.environment)
        setenv(name.c_str(), value.c_str(), 1);

    settings::Values values;
    std::string said = Load(&values);
    // Goes through the known names rather than the expected ones, so a setting that should have
    // stayed empty is checked too.
    for (const settings::Known& k : kKnown) {
        auto expected = c.expected.find(k.name);
        EXPECT_EQ(values.get(k.name), expected == c.expected.end() ? "" : expected->second) << k.name;
    }
    std::string expectedSaid;
    for (const std::string& line : c.said) {
        // The part before the first colon is swapped for the real path: "user:2: unknown" becomes
        // "test: ", the path of the user's file, then ":2: unknown".
        std::string file = line.substr(0, line.find(':'));
        expectedSaid += "test: " + files[file] + line.substr(file.size()) + "\n";
    }
    // Compares the whole text, so an extra message or a different order fails as well.
    EXPECT_EQ(said, expectedSaid);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without XDG_CONFIG_HOME (or with a relative one, which the XDG rules say
// to ignore) the user's file is in ~/.config; without XDG_CONFIG_DIRS the
// system's is in /etc/xdg.
TEST(SettingsFilesTest, FollowTheXdgDefaults)
{
    // Files is checked for the paths it builds, so these folders need not exist.
    setenv("HOME", "/home/player", 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(settings::Files("quorvel"), (std::vector<std::string>{"/home/player/.config/quorvel/quorvel.conf",
                                                                    "/etc/xdg/quorvel/quorvel.conf"}));
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // The relative entry in the middle is dropped, and the two absolute ones keep their order.
    setenv("XDG_CONFIG_DIRS", "/opt/xdg:relative:/usr/local/etc/xdg", 1);
    EXPECT_EQ(settings::Files("quorvel"),
              (std::vector<std::string>{"/home/player/.config/quorvel/quorvel.conf", "/opt/xdg/quorvel/quorvel.conf",
                                        "/usr/local/etc/xdg/quorvel/quorvel.conf"}));
}

// What is no regular file at the file's place is said and never read: a
// FIFO without a writer would otherwise hold the start for ever.
TEST_F(SettingsFileTest, NoRegularFileIsSaidAndNotWaitedFor)
{
    std::filesystem::create_directories(root / "user" / "test");
    std::string fifo = (root / "user" / "test" / "test.conf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Creates a folder named test.conf, the second kind of thing that is no regular file.
    std::filesystem::create_directories(root / "system" / "test" / "test.conf");
    setenv("XDG_CONFIG_HOME", (root / "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "system").c_str(), 1);
    settings::Values values;
    std::string said = Load(&values);
    // One message per place, the user's first: a refusal there does not keep the system's place
    // from being looked at.
    EXPECT_EQ(said, "test: " + fifo + ": cannot be read (not a regular file)\ntest: " +
                        (root / "system" / "test" / "test.conf").string() +
                        ": cannot be read (not a regular file)\n");
}

} // namespace
