// New, Open, Save and Save as through the main window's menu commands,
// with the file dialog and the message boxes answered through the window
// system's seam.
#include "fixture.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>

using program::Packed;
using program::keyQ;
using program::keyW;
using program::keyX;
using program::keyZ;

namespace {

// Both texts are compared whole with what the box shows, so a change of wording in the program has
// to be made here too.
const char szLoadError[] = "An error occured loading the file. Make sure this is a valid QMF type file.";
const char szSaveError[] = "An error occured while saving the file. Make sure you have enough free space on the "
                           "drive you are saving to, or select another drive.";

// Reads the bytes as they are, with no newline translation. A file that cannot be opened gives an
// empty string, just like an empty file, so a caller that compares two results must first make
// sure that one of them is not empty.
std::string FileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The dialogs are looked at as soon as MenuCommand returns, so the answer has to be waiting before
// the command is given. Taking the dialogs also empties the list, which is why both passes expect
// exactly one.
TEST_F(TransportTest, SaveAndSaveAsAskForAFileTheSameWay)
{
    for (USHORT idCommand : {USHORT(IDM_SAVE), USHORT(IDM_SAVEAS)}) {
        program::CancelFileDialog();
        dlg->MenuCommand(idCommand);
        std::vector<program::FileDialog> shown = program::TakeFileDialogs();
        ASSERT_EQ(shown.size(), 1u) << idCommand;
        EXPECT_EQ(shown[0].title, "Save as...");
        EXPECT_EQ(shown[0].okButton, "Save");
        EXPECT_EQ(shown[0].fl, ULONG(FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB));
        EXPECT_EQ(shown[0].initialName, "*.qmf");
    }
    program::CancelFileDialog();
    dlg->MenuCommand(IDM_OPEN);
    std::vector<program::FileDialog> shown = program::TakeFileDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Open file...");
    EXPECT_EQ(shown[0].okButton, "Open");
    EXPECT_EQ(shown[0].fl, ULONG(FDS_OPEN_DIALOG));
    EXPECT_EQ(shown[0].initialName, "*.qmf");
}

// An empty field does not overwrite anything: the song keeps the texts it was made with, in memory
// as well as in the file read back.
TEST_F(TransportTest, SaveWithBothFieldsEmptiedWritesAndKeepsTheSongsTexts)
{
    RecordTrack(2, 11, {keyZ});
    dlg->SetText(ID_SONGNAME, "");
    dlg->SetText(ID_COMPOSER, "");
    std::string path = PathOf("empty-fields.qmf");
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_SAVE);

    EXPECT_TRUE(program::TakeBoxes().empty());
    EXPECT_STREQ(Song()->pszName, "Untitled masterpiece");
    EXPECT_STREQ(Song()->pszComposer, "Quorvel PM Synth");
    ReadBack back(path);
    ASSERT_NE(back.pSong, nullptr);
    EXPECT_STREQ(back.pSong->pszName, "Untitled masterpiece");
    EXPECT_STREQ(back.pSong->pszComposer, "Quorvel PM Synth");
    EXPECT_EQ(back.pSong->aTrack[2].bFlags, TRACK_RECORDED);
    EXPECT_EQ(back.pSong->aTrack[2].bProgram, 11);
    // One key makes two messages, its Note On and its Note Off.
    EXPECT_EQ(back.pSong->aTrack[2].ulNumMsgs, 2u);
}

// The field's text reaches the song only when a file has been chosen. After the cancel the window
// shows "Edited" while the song still has its old name; the second command brings the two
// together.
TEST_F(TransportTest, ACancelledSaveChangesNothingAndTheNextSaveTakesTheEditedName)
{
    dlg->SetText(ID_SONGNAME, "Edited");
    program::CancelFileDialog();
    dlg->MenuCommand(IDM_SAVEAS);
    EXPECT_STREQ(Song()->pszName, "Untitled masterpiece");
    EXPECT_EQ(dlg->Text(ID_SONGNAME), "Edited");
    // An empty folder shows that the cancelled command left no file behind under any name, not
    // just that the expected one is absent.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    std::string path = PathOf("edited.qmf");
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_SAVE);
    EXPECT_STREQ(Song()->pszName, "Edited");
    ReadBack back(path);
    ASSERT_NE(back.pSong, nullptr);
    EXPECT_STREQ(back.pSong->pszName, "Edited");
    EXPECT_STREQ(back.pSong->pszComposer, "Quorvel PM Synth");
}

TEST_F(TransportTest, ANameTypedWithoutExtensionIsWrittenUnderExactlyThatName)
{
    std::string path = PathOf("no-extension");
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_SAVE);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    // The other half of the check: a second file with the usual extension would mean that the name
    // had been completed.
    EXPECT_FALSE(std::filesystem::exists(path + ".qmf"));
    ReadBack back(path);
    EXPECT_NE(back.pSong, nullptr);
}

TEST_F(TransportTest, AFailedSaveShowsTheErrorOnceAndLeavesTheOldFile)
{
    std::string path = PathOf("old.qmf");
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_SAVE);
    // Kept to compare byte for byte after the failed save. It must not be empty, since a file that
    // had vanished would then compare equal.
    std::string old = FileContents(path);
    ASSERT_FALSE(old.empty());

    // A song bigger than the system lets this process write.
    std::vector<PianoKey> keys(60, keyZ);
    RecordKeys(keys, 0);
    dlg->SetText(ID_SONGNAME, "Too big");
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    // 60 keys make 120 messages, which do not fit in the 64 bytes allowed beyond the old file's
    // size. Only the soft limit is lowered: an unprivileged process could not raise the hard one
    // again.
    limit.rlim_cur = old.size() + 64;
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and the program can report it.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_SAVE);
    // Lifted before the results are checked, so that the test's own output and later tests can
    // write files of any size again.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    std::vector<program::Box> boxes = program::TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Quorvel warning:");
    EXPECT_EQ(boxes[0].text, szSaveError);
    EXPECT_EQ(boxes[0].flStyle, ULONG(MB_OK | MB_ERROR));
    EXPECT_EQ(FileContents(path), old);
    EXPECT_STREQ(Song()->pszName, "Too big"); // taken from the field all the same
}

// The recorded track makes Open ask about saving first, so two boxes appear: boxes[0] is that
// question and boxes[1] the load error. The same pointer and the same notes afterwards show that
// the old song was kept, not rebuilt.
TEST_F(TransportTest, OpeningAFileThatIsNoSongShowsTheErrorAndTheOldSongStillPlays)
{
    RecordTrack(0, 4, {keyZ});
    PSONG pBefore = Song();
    std::string path = PathOf("not-a-song.qmf");
    std::ofstream(path) << "This is no song file at all, but it is long enough for a header.";
    program::AnswerBox(MBID_NO); // the recording is not saved
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_OPEN);

    std::vector<program::Box> boxes = program::TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, szLoadError);
    EXPECT_EQ(boxes[1].flStyle, ULONG(MB_OK | MB_ERROR));
    EXPECT_EQ(Song(), pBefore);
    EXPECT_EQ(dlg->Text(ID_SONGNAME), "Untitled masterpiece");
    std::vector<ULONG> played = program::Messages(PlayToEnd());
    // The track's instrument comes first as a program change, then the one key: note 48 on and
    // off.
    EXPECT_EQ(played, (std::vector<ULONG>{Packed(0xC0, 4), Packed(0x90, 48, 64), Packed(0x80, 48, 64)}));
}

TEST_F(TransportTest, OpeningASongShowsItsTextsAndTheOldTracksAreGone)
{
    RecordTrack(0, 4, {keyZ});
    std::string path =
        WriteSongFile("other.qmf", "Other song", "Someone else", 6, 21, {{0, Packed(0x96, 60, 90)}, {10, Packed(0x86, 60, 0)}});
    program::AnswerBox(MBID_NO); // the recording is not saved
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_OPEN);

    // Just the question about the recording; a successful load shows no box of its own.
    EXPECT_EQ(program::TakeBoxes().size(), 1u);
    EXPECT_EQ(dlg->Text(ID_SONGNAME), "Other song");
    EXPECT_EQ(dlg->Text(ID_COMPOSER), "Someone else");
    EXPECT_EQ(Track(0).bFlags, TRACK_EMPTY);
    EXPECT_EQ(Track(6).bFlags, TRACK_RECORDED);
    // The other controls keep their settings.
    EXPECT_EQ(dlg->SpinValue(ID_INSTRUMENT), 4u);
    std::vector<ULONG> played = program::Messages(PlayToEnd());
    EXPECT_EQ(played, (std::vector<ULONG>{Packed(0xC6, 21), Packed(0x96, 60, 90), Packed(0x86, 60, 0)}));
}

// After New the window and the song differ on purpose: the fields still show the loaded texts
// while the song has its default name. Saving takes the texts from the fields, so the empty song
// is written as "Loaded".
TEST_F(TransportTest, NewAfterOpenKeepsTheTextsShownAndSaveWritesAnEmptySongUnderThem)
{
    std::string path =
        WriteSongFile("loaded.qmf", "Loaded", "Composer of it", 1, 2, {{0, Packed(0x91, 60, 90)}});
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_OPEN);
    dlg->MenuCommand(IDM_NEW);

    EXPECT_EQ(dlg->Text(ID_SONGNAME), "Loaded");
    EXPECT_EQ(dlg->Text(ID_COMPOSER), "Composer of it");
    EXPECT_STREQ(Song()->pszName, "Untitled masterpiece");
    for (const TRACK& track : Song()->aTrack)
        EXPECT_EQ(track.bFlags, TRACK_EMPTY);

    std::string saved = PathOf("after-new.qmf");
    program::AnswerFileDialog(saved);
    dlg->MenuCommand(IDM_SAVE);
    ReadBack back(saved);
    ASSERT_NE(back.pSong, nullptr);
    EXPECT_STREQ(back.pSong->pszName, "Loaded");
    EXPECT_STREQ(back.pSong->pszComposer, "Composer of it");
    for (const TRACK& track : back.pSong->aTrack)
        EXPECT_EQ(track.bFlags, TRACK_EMPTY);
}

// New and a successful Open while something runs on the old song.
struct ReplaceCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    const char* name;
    bool fOpen;      // Open instead of New
    bool fRecording; // during a recording instead of a playback
};

// GoogleTest finds this by the argument's type and prints the name instead of the struct's raw
// bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplaceWhileRunningTest : public TransportTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceWhileRunningTest, EndsWhatRunsBeforeTheSongIsReleased)
{
    const ReplaceCase& c = GetParam();
    std::string path = WriteSongFile("replacement.qmf", "Replacement", "R", 9, 1, {{0, Packed(0x99, 40, 80)}});
    // Three keys with 300 ms after each put about 600 ms between the first and the last note, so
    // the command below arrives while the track is still playing.
    RecordTrack(0, 0, {keyZ, keyX, keyZ}, 300); // keeps a playback going for a while
    // Drops what the recording sent, so that the messages examined at the end belong to the run
    // being interrupted.
    program::TakeDeliveries();

    if (c.fRecording) {
        // Another channel than the recorded track's, so that track 0 plays along while channel 1
        // records.
        SpinTo(ID_CHANNEL, 1);
        dlg->Click(ID_RECORD);
        dlg->PlayKey(keyQ);
        ASSERT_TRUE(dlg->Keyboard()->fRecording);
    } else {
        dlg->Click(ID_PLAY);
    }
    ASSERT_TRUE(midiseam::WaitForDeliveries(2, 10000)); // the playback has begun
    program::AnswerBox(MBID_NO); // the recorded track is not saved
    if (c.fOpen) {
        program::AnswerFileDialog(path);
        dlg->MenuCommand(IDM_OPEN);
    } else {
        dlg->MenuCommand(IDM_NEW);
    }

    // The thread has ended before the song went; the recording too.
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
    EXPECT_FALSE(dlg->Keyboard()->fRecording);
    EXPECT_FALSE(This()->fRecording);
    ASSERT_TRUE(testsupport::Flush()); // the recording's report, if any, has arrived
    // A recording's report handled late could put its track into the new song. So after New every
    // track must be empty, and after Open every one but track 9, which the file holds.
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++)
        EXPECT_EQ(Track(ulTrack).bFlags, c.fOpen && ulTrack == 9 ? TRACK_RECORDED : TRACK_EMPTY) << ulTrack;

    std::vector<ULONG> played = program::Messages(program::TakeDeliveries());
    // Searched from the end, this finds the last All Notes Off; the range from rbegin to it is
    // what was sent afterwards. No Note On may be there, as nothing would silence it. With on,
    // panic, off, just the off lies in that range.
    auto lastPanic = std::find_if(played.rbegin(), played.rend(), IsAllNotesOff);
    ASSERT_NE(lastPanic, played.rend());
    EXPECT_EQ(std::count_if(played.rbegin(), lastPanic, IsNoteOn), 0);

    // The new song plays and records as usual.
    SpinTo(ID_CHANNEL, 3);
    RecordKeys({keyW});
    EXPECT_EQ(Track(3).ulNumMsgs, 2u);
}

INSTANTIATE_TEST_SUITE_P(Commands, ReplaceWhileRunningTest,
                         ::testing::Values(ReplaceCase{"NewDuringPlayback", false, false},
                                           ReplaceCase{"NewDuringRecording", false, true},
                                           ReplaceCase{"OpenDuringPlayback", true, false},
                                           ReplaceCase{"OpenDuringRecording", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
