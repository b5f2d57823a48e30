// Nothing is left sounding on an external synthesizer: whatever the program
// turns on it ends (a Note Off, or an All Notes Off on the channel) — held
// keys at a Stop and at a focus change, a song that plays to its end, and
// held keys and a playback when the window is closed. The peer is Debian's
// jack_midi_dump; after the program has ended, its last messages must have
// reached it.
#include "jackprogram.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::Bytes;

// A short wait in which nothing more is expected to come.
constexpr int kQuietMs = 600;

class SoundingX11Test : public e2e::JackProgramTest {
protected:
    // Writes a song file with qmf.py (independent of the program's writer):
    // one track on channel 0 from (time, three bytes) pairs.
    std::string WriteSong(const std::string& name, const std::vector<std::pair<int, Bytes>>& messages)
    {
        std::string json = "{\"name\": \"Left on\", \"composer\": \"Test\", \"tracks\": [{\"channel\": 0, "
                           "\"program\": 0, \"messages\": [";
        for (size_t i = 0; i < messages.size(); i++) {
            const Bytes& b = messages[i].second;
            json += (i ? ", " : "") + std::string("{\"time\": ") + std::to_string(messages[i].first) +
                    ", \"bytes\": [" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + ", " +
                    std::to_string(b[2]) + "]}";
        }
        json += "]}]}";
        std::string spec = e2e::OutputPath("spec-of-" + name + ".json");
        std::ofstream(spec) << json;
        std::string path = e2e::OutputPath(name);
        EXPECT_EQ(testsupport::RunTool({"python3", QMF_SCRIPT, "write", spec, path}), 0);
        return path;
    }

    // Everything the peer received, until it has been quiet a while.
    std::string Unended()
    {
        ReadUntilQuiet(kQuietMs);
        return testsupport::UnendedNotes(received);
    }
};

// Keys held while a recording is stopped end at the stop, in the recorded
// track too: played back, the track ends every note it starts.
TEST_F(SoundingX11Test, KeysHeldAtTheStopOfARecordingEndThereAndInTheTrack)
{
    ASSERT_TRUE(program->Click("ID_RECORD"));
    ASSERT_TRUE(program->Xdotool({"keydown", "z", "keydown", "q"}));
    Expect({{0x90, 48, 64}, {0x90, 65, 64}}, "the held keys");
    ASSERT_TRUE(program->Click("ID_STOP"));
    // q (scan code 0x10) before z (0x2C): the window ends them by scan code.
    Expect({{0x80, 65, 64}, {0x80, 48, 64}}, "their Note Offs at the stop");
    ExpectAllNotesOff();
    ASSERT_TRUE(program->Xdotool({"keyup", "z", "keyup", "q"}));
    EXPECT_EQ(testsupport::Hex(ReadUntilMarker()), "") << "the releases after the stop send nothing";

    ASSERT_TRUE(program->Click("ID_PLAY"));
    Expect({{0xC0, 0}, {0x90, 48, 64}, {0x90, 65, 64}, {0x80, 65, 64}, {0x80, 48, 64}}, "the track played back");
    EXPECT_EQ(Unended(), "");
}

// The program with a song file on its command line, the way a file manager
// opens one.
class SongEndX11Test : public SoundingX11Test {
protected:
    std::vector<std::string> Arguments() override
    {
        return {WriteSong("left-on.qmf", {{0, {0x90, 60, 100}}, {50, {0x90, 64, 100}}, {100, {0x80, 60, 64}}})};
    }
};

// A song whose track ends with a note still on ends it when it has played.
TEST_F(SongEndX11Test, ASongThatEndsWithANoteOnEndsItAtItsEnd)
{
    ASSERT_TRUE(program->Click("ID_PLAY"));
    Expect({{0xC0, 0}, {0x90, 60, 100}, {0x90, 64, 100}, {0x80, 60, 64}}, "the song");
    EXPECT_EQ(testsupport::Hex(ReadUntilQuiet(kQuietMs)), "80 40 40\n") << "note 64 ended after the song";
}

// Tab moves the focus away from a held key: its note ends at once, and its
// release, which reaches another window, sends nothing.
TEST_F(SoundingX11Test, AKeyHeldWhileTheFocusLeavesEndsThen)
{
    ASSERT_TRUE(program->Xdotool({"keydown", "z"}));
    Expect({{0x90, 48, 64}}, "the held key");
    ASSERT_TRUE(program->Xdotool({"key", "Tab", "keyup", "z"}));
    Expect({{0x80, 48, 64}}, "its Note Off at the focus change");
    ASSERT_TRUE(program->Xdotool({"key", "shift+Tab"})); // back to the keyboard, for the marker
    EXPECT_EQ(testsupport::Hex(ReadUntilMarker()), "") << "the release elsewhere sends nothing";
}

// Closing the window ends what sounds on the output before the program
// ends: held keys, and a playback.
struct CloseCase {
    const char* name;
    bool fHeldKey;
    bool fPlaying;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class SoundingAtCloseTest : public SoundingX11Test, public ::testing::WithParamInterface<CloseCase> {
protected:
    // One long note, still on when the window closes.
    std::vector<std::string> Arguments() override
    {
        if (!GetParam().fPlaying)
            return {};
        return {WriteSong("long-note.qmf", {{0, {0x90, 67, 100}}, {20000, {0x80, 67, 64}}})};
    }
};

TEST_P(SoundingAtCloseTest, EndsEveryNoteBeforeTheProgramEnds)
{
    const CloseCase& c = GetParam();
    if (c.fPlaying) {
        ASSERT_TRUE(program->Click("ID_PLAY"));
        Expect({{0xC0, 0}, {0x90, 67, 100}}, "the playback");
    }
    if (c.fHeldKey) {
        ASSERT_TRUE(program->Xdotool({"keydown", "x"}));
        Expect({{0x90, 50, 64}}, "the held key");
    }
    // Nothing was recorded: the window closes without a question.
    EXPECT_EQ(program->CloseAndWait(60000), 0);
    program.reset();
    if (c.fHeldKey) {
        testsupport::RunTool({"xdotool", "keyup", "x"});
    }
    EXPECT_EQ(Unended(), "") << testsupport::Hex(received);
}

INSTANTIATE_TEST_SUITE_P(Ways, SoundingAtCloseTest,
                         ::testing::Values(CloseCase{"HeldKey", true, false}, CloseCase{"Playback", false, true},
                                           CloseCase{"HeldKeyDuringPlayback", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
