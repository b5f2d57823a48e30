// The program asks before it discards a song with unsaved changes, with its
// real message box on the display answered by keys: each way of discarding
// (New, Open, File > Exit, the window's close) asks; Escape keeps
// everything, the playback still running; No goes on; Yes saves through the
// real file dialog first. Record answered No leaves a playback alone. A
// channel typed into the Channel field is the channel of the notes and of
// the saved track. The output is the MIDI service's dump file; saved songs
// are read by qmf.py, independently of the program.
#include "dumpprogram.h"
#include "savedsong.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using e2e::Stroke;
using testsupport::MidiBytes;

constexpr int kTimeoutMs = 60000; // only against hangs
const char kBoxTitle[] = "Quorvel warning:";

// A phrase of six notes over about a second and a half: a playback of it is
// still running while a box is up.
const std::vector<Stroke> kPhrase = {{"z", 80, 170}, {"x", 80, 170}, {"c", 80, 170},
                                     {"v", 80, 170}, {"b", 80, 170}, {"n", 80, 0}};

bool IsNoteOn(const MidiBytes& m)
{
    return (m[0] & 0xF0) == 0x90 && m[2] != 0;
}

bool IsAllNotesOff(const MidiBytes& m)
{
    return (m[0] & 0xF0) == 0xB0 && m[1] == 123;
}

class UnsavedX11Test : public e2e::DumpProgramTest {
protected:
    UnsavedX11Test() : DumpProgramTest({"xdotool", "python3", "xprop"}) {}
    void SetUp() override
    {
        saved = e2e::OutputPath(e2e::TestName() + ".qmf");
        std::filesystem::remove(saved);
        DumpProgramTest::SetUp();
    }

    size_t NotesOnSince(size_t from) const
    {
        std::vector<MidiBytes> all = Dumped();
        return size_t(std::count_if(all.begin() + long(std::min(from, all.size())), all.end(), IsNoteOn));
    }

    // Record, the phrase, Stop: track 0 holds twelve messages.
    void RecordPhrase()
    {
        ASSERT_TRUE(program->Click("ID_RECORD"));
        size_t before = Dumped().size();
        ASSERT_TRUE(program->Xdotool(e2e::KeyScript(kPhrase)));
        ASSERT_TRUE(WaitForDumped(before + 2 * kPhrase.size()));
        ASSERT_TRUE(program->Click("ID_STOP"));
        ASSERT_TRUE(WaitForDumped(before + 2 * kPhrase.size() + 16));
    }
    // Play, until its first note has gone out; the dump's size before it.
    size_t StartPlayback()
    {
        size_t before = Dumped().size();
        EXPECT_TRUE(program->Click("ID_PLAY"));
        EXPECT_TRUE(WaitForDumped(before + 2)); // the program, the first note
        return before;
    }
    bool FileMenu(const char* pszLetter) { return program->FileMenu(pszLetter); }
    void AnswerBox(const std::string& keys) { ASSERT_TRUE(program->AnswerBox(keys, kTimeoutMs)) << "no question was asked"; }

    std::string saved;
};

// The window manager's close while a recorded song plays: the question
// comes up, the playback goes on under it, and Escape keeps the window,
// the song and the playback. No then ends the program.
TEST_F(UnsavedX11Test, ACloseAsksAndEscapeKeepsTheWindowWithThePlaybackRunning)
{
    RecordPhrase();
    size_t played = StartPlayback();
    ASSERT_TRUE(program->RequestClose());
    unsigned long box = program->WaitForWindow(kBoxTitle, kTimeoutMs);
    ASSERT_NE(box, 0u) << "the window closed without asking";
    size_t underBox = Dumped().size();
    ASSERT_TRUE(WaitForDumped(underBox + 2)) << "the playback stopped while the box was up";
    ASSERT_TRUE(program->KeysTo(box, {"Escape"}));
    ASSERT_TRUE(program->WindowGone(kBoxTitle, kTimeoutMs));
    EXPECT_TRUE(program->Running());

    // The whole phrase plays to its end; nothing stopped it.
    ASSERT_TRUE(WaitForDumped(played + 1 + 2 * kPhrase.size()));
    std::vector<MidiBytes> all = Dumped();
    EXPECT_EQ(std::count_if(all.begin() + long(played), all.end(), IsAllNotesOff), 0);
    EXPECT_EQ(NotesOnSince(played), kPhrase.size());

    ASSERT_TRUE(program->RequestClose());
    AnswerBox("alt+n");
    EXPECT_EQ(program->Wait(kTimeoutMs), 0);
}

// Each way of discarding asks first, and No lets it go on.
struct DiscardCase {
    const char* name;
    const char* pszMenuLetter; // null: the window manager's close
    enum { NewSong, OpenDialog, Ends } outcome;
};

void PrintTo(const DiscardCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscardX11Test : public UnsavedX11Test, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(DiscardX11Test, AsksFirstAndNoGoesOn)
{
    const DiscardCase& c = GetParam();
    RecordPhrase();
    if (c.pszMenuLetter) {
        ASSERT_TRUE(FileMenu(c.pszMenuLetter));
    } else {
        ASSERT_TRUE(program->RequestClose());
    }
    AnswerBox("alt+n");
    switch (c.outcome) {
    case DiscardCase::NewSong: {
        // The new song is empty: Play sends nothing, and a playback, were
        // there one, would be over once the title says so no more.
        size_t before = Dumped().size();
        ASSERT_TRUE(program->Click("ID_PLAY"));
        ASSERT_TRUE(program->Ping(kTimeoutMs));
        EXPECT_EQ(program->WaitForTitle("PM Synth", kTimeoutMs), "PM Synth");
        EXPECT_EQ(NotesOnSince(before), 0u);
        break;
    }
    case DiscardCase::OpenDialog:
        ASSERT_NE(program->WaitForWindow("Open file...", kTimeoutMs), 0u);
        ASSERT_TRUE(program->KeysTo(program->WaitForWindow("Open file...", 0), {"Escape"}));
        ASSERT_TRUE(program->WindowGone("Open file...", kTimeoutMs));
        break;
    case DiscardCase::Ends:
        EXPECT_EQ(program->Wait(kTimeoutMs), 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, DiscardX11Test,
                         ::testing::Values(DiscardCase{"New", "n", DiscardCase::NewSong},
                                           DiscardCase{"Open", "o", DiscardCase::OpenDialog},
                                           DiscardCase{"Exit", "x", DiscardCase::Ends},
                                           DiscardCase{"WindowClose", nullptr, DiscardCase::Ends}),
                         [](const auto& info) { return std::string(info.param.name); });

// Yes runs Save with its real dialog; the program ends once the song is in
// the file.
TEST_F(UnsavedX11Test, YesSavesThroughTheDialogBeforeTheProgramEnds)
{
    RecordPhrase();
    ASSERT_TRUE(FileMenu("x"));
    AnswerBox("alt+y");
    ASSERT_TRUE(program->ChooseInFileDialog("Save as...", saved));
    EXPECT_EQ(program->Wait(kTimeoutMs), 0);
    std::optional<e2e::SavedSong> song = e2e::ReadSavedSong(saved);
    ASSERT_TRUE(song) << "no song file at " << saved;
    ASSERT_EQ(song->tracks.size(), 1u);
    EXPECT_EQ(song->tracks[0].channel, 0);
    EXPECT_EQ(song->tracks[0].messages.size(), 2 * kPhrase.size());
}

// Record on a track in use while the song plays: the question comes first,
// and No leaves the playback running to its end.
TEST_F(UnsavedX11Test, RecordAnsweredNoLeavesThePlaybackRunning)
{
    RecordPhrase();
    size_t played = StartPlayback();
    ASSERT_TRUE(program->Click("ID_RECORD"));
    AnswerBox("alt+n");
    ASSERT_TRUE(WaitForDumped(played + 1 + 2 * kPhrase.size()));
    std::vector<MidiBytes> all = Dumped();
    EXPECT_EQ(std::count_if(all.begin() + long(played), all.end(), IsAllNotesOff), 0);
    EXPECT_EQ(NotesOnSince(played), kPhrase.size());
}

// A channel typed into the field, then Record: the notes go out on it, and
// the saved track has it in its header and in every message.
TEST_F(UnsavedX11Test, ATypedChannelIsTheChannelOfTheNotesAndOfTheSavedTrack)
{
    ASSERT_TRUE(program->Click("ID_CHANNEL"));
    ASSERT_TRUE(program->Xdotool({"key", "ctrl+a", "5"}));
    ASSERT_TRUE(program->Click("ID_RECORD"));
    // The keys go to the keyboard once Record has been handled.
    ASSERT_TRUE(program->Ping(kTimeoutMs));
    size_t before = Dumped().size();
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript({{"z", 60, 60}, {"q", 60, 0}})));
    // Note On and Note Off, among what else Record sent.
    auto notes = [before](const std::vector<MidiBytes>& all) {
        std::vector<MidiBytes> found;
        for (size_t i = before; i < all.size(); i++)
            if ((all[i][0] & 0xE0) == 0x80)
                found.push_back(all[i]);
        return found;
    };
    ASSERT_TRUE(WaitForDumpedWhere([&](const std::vector<MidiBytes>& all) { return notes(all).size() >= 4; }));
    ASSERT_TRUE(program->Click("ID_STOP"));
    std::vector<MidiBytes> live = notes(Dumped());
    EXPECT_EQ(testsupport::Hex(live), "95 30 40\n85 30 40\n95 41 40\n85 41 40\n");

    ASSERT_TRUE(FileMenu("s"));
    ASSERT_TRUE(program->ChooseInFileDialog("Save as...", saved));
    ASSERT_TRUE(program->WindowGone("Save as...", kTimeoutMs));
    std::optional<e2e::SavedSong> song = e2e::WaitForSavedSong(saved, kTimeoutMs);
    ASSERT_TRUE(song) << "no song file at " << saved;
    ASSERT_EQ(song->tracks.size(), 1u);
    EXPECT_EQ(song->tracks[0].channel, 5);
    EXPECT_EQ(testsupport::Hex(song->tracks[0].Bytes()), testsupport::Hex(live));
}

} // namespace
