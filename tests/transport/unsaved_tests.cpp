// The question before a song with unsaved changes is discarded: what counts
// as a change, and what each answer does for New, Open and the window's
// close, with the boxes and file dialogs answered through the seam.
#include "fixture.h"

#include <algorithm>
#include <functional>

using program::Packed;
using program::keyQ;
using program::keyX;
using program::keyZ;

namespace {

// Expected word for word by both parameterized tests below.
const char szNotSaved[] = "The current song has not been saved, do you want to save it before continuing?";

// Saves the song through File > Save into path.
void SaveAs(program::MainDialog& dlg, const std::string& path)
{
    // The path is queued first because the dialog opens while the menu command is being handled.
    program::AnswerFileDialog(path);
    dlg.MenuCommand(IDM_SAVE);
}

// Declared ahead because the two types need each other: ChangeCase takes a reference to the
// fixture, and the fixture's base class is a template over ChangeCase.
class WhatCountsAsUnsaved;
// A change to make to a fresh song, and whether New must then ask before discarding it.
struct ChangeCase {
    const char* name;
    std::function<void(program::MainDialog&, WhatCountsAsUnsaved&)> change;
    bool fAsks;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The using lines make these helpers callable from the lambdas in the value list, which are not
// members of the class.
class WhatCountsAsUnsaved : public TransportTest, public ::testing::WithParamInterface<ChangeCase> {
public:
    using TransportTest::PathOf;
    using TransportTest::RecordKeys;
    using TransportTest::WriteSongFile;
};

// After the change, New asks (answered Cancel) or goes on at once.
TEST_P(WhatCountsAsUnsaved, DecidesWhetherNewAsks)
{
    const ChangeCase& c = GetParam();
    c.change(*dlg, *this);
    // A failed ASSERT inside the change returns only from the function it stands in, so the test
    // has to stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    testsupport::Flush();
    // The change may have shown boxes of its own, such as a save error. They are dropped so that
    // the count below covers New alone.
    program::TakeBoxes();
    // An answer is queued only where the question is expected, and Cancel keeps New from going on.
    if (c.fAsks)
        program::AnswerBox(MBID_CANCEL);
    dlg->MenuCommand(IDM_NEW);
    std::vector<program::Box> boxes = program::TakeBoxes();
    ASSERT_EQ(boxes.size(), c.fAsks ? 1u : 0u);
    if (c.fAsks) {
        EXPECT_EQ(boxes[0].title, "Quorvel warning:");
        EXPECT_EQ(boxes[0].text, szNotSaved);
        EXPECT_EQ(boxes[0].flStyle, ULONG(MB_YESNOCANCEL | MB_WARNING));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WhatCountsAsUnsaved,
    ::testing::Values(
        ChangeCase{"Nothing", [](auto&, auto&) {}, false},
        ChangeCase{"TextsEdited",
                   [](program::MainDialog& dlg, auto&) {
                       // Editing the song's name and composer does not count as a change, so New
                       // discards these texts without asking.
                       dlg.SetText(ID_SONGNAME, "Edited");
                       dlg.SetText(ID_COMPOSER, "Me");
                   },
                   false},
        ChangeCase{"ARecording", [](auto&, WhatCountsAsUnsaved& t) { t.RecordKeys({keyZ}); }, true},
        ChangeCase{"ARecordingWithoutNotes",
                   [](program::MainDialog& dlg, auto&) {
                       // The track was empty before and no note was added, so nothing would be
                       // lost. Erasing a track that held notes, further down, does ask.
                       dlg.Click(ID_RECORD);
                       dlg.Click(ID_STOP);
                   },
                   false},
        ChangeCase{"ARecordingStillRunning",
                   [](program::MainDialog& dlg, auto&) {
                       // Stop is deliberately left out: notes of a take that is still running must
                       // count before the track is marked as recorded.
                       dlg.Click(ID_RECORD);
                       dlg.PlayKey(keyZ);
                   },
                   true},
        ChangeCase{"ARecordingSaved",
                   [](program::MainDialog& dlg, WhatCountsAsUnsaved& t) {
                       t.RecordKeys({keyZ});
                       SaveAs(dlg, t.PathOf("saved.qmf"));
                   },
                   false},
        ChangeCase{"ARecordingWhoseSaveFailed",
                   [](program::MainDialog& dlg, WhatCountsAsUnsaved& t) {
                       t.RecordKeys({keyZ});
                       // This OK is for the error box of the failed save, whose folder does not
                       // exist. The song must still count as unsaved afterwards.
                       program::AnswerBox(MBID_OK);
                       SaveAs(dlg, t.PathOf("no-such-folder/saved.qmf"));
                   },
                   true},
        // Saved, then erased to record over it, and nothing recorded.
        ChangeCase{"ATrackErasedToRecordOver",
                   [](program::MainDialog& dlg, WhatCountsAsUnsaved& t) {
                       t.RecordKeys({keyZ});
                       SaveAs(dlg, t.PathOf("saved.qmf"));
                       // Answers the question about recording over a track in use. The saved notes
                       // are then gone from the song in memory, which makes it differ from its
                       // file.
                       program::AnswerBox(MBID_YES);
                       dlg.Click(ID_RECORD);
                       dlg.Click(ID_STOP);
                   },
                   true},
        ChangeCase{"ARecordingThenAnOpenedSong",
                   [](program::MainDialog& dlg, WhatCountsAsUnsaved& t) {
                       t.RecordKeys({keyZ});
                       std::string path = t.WriteSongFile("other.qmf", "Other", "O", 2, 0, {{0, Packed(0x92, 60, 9)}});
                       // No lets Open discard the recording, and the path queued next goes to the
                       // Open dialog. A song just opened has no unsaved changes.
                       program::AnswerBox(MBID_NO);
                       program::AnswerFileDialog(path);
                       dlg.MenuCommand(IDM_OPEN);
                   },
                   false},
        ChangeCase{"ARecordingThenNew",
                   [](program::MainDialog& dlg, WhatCountsAsUnsaved& t) {
                       t.RecordKeys({keyZ});
                       program::AnswerBox(MBID_NO);
                       dlg.MenuCommand(IDM_NEW);
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// What each answer does, for each way of discarding, on a recorded song
// that is playing.
enum class Way { New, Open, Close };
// NotShown queues no answer at all, and the command must then stop as it does on Cancel. The order
// matters, as NameOf uses the values as indexes.
enum class Answer { No, Cancel, NotShown, YesSaved, YesSaveCancelled, YesSaveFailed };
struct AnswerCase {
    Way way;
    Answer answer;
};

std::string NameOf(const AnswerCase& c)
{
    // Both arrays follow the order of their enums, so a new enumerator needs its string at the
    // same position. Open with YesSaved, for example, gives "OpenYesSaved", which also becomes
    // part of the test's name.
    static const char* const ways[] = {"New", "Open", "Close"};
    static const char* const answers[] = {"No", "Cancel", "NotShown", "YesSaved", "YesSaveCancelled", "YesSaveFailed"};
    return std::string(ways[int(c.way)]) + answers[int(c.answer)];
}

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << NameOf(c);
}

class AnswerTest : public TransportTest, public ::testing::WithParamInterface<AnswerCase> {};

// Queues the answers for one way of discarding, runs the command while the song plays, then checks
// the boxes and dialogs shown, the file on disk and the song left in the window.
TEST_P(AnswerTest, GoesOnOnlyAfterNoOrASuccessfulSave)
{
    const AnswerCase& c = GetParam();
    // The song to open uses only track 9 and the recording only track 0, so the flags of these two
    // tracks show which song is loaded.
    std::string other = WriteSongFile("other.qmf", "Other", "O", 9, 1, {{0, Packed(0x99, 40, 80)}});
    std::string saved = PathOf(c.answer == Answer::YesSaveFailed ? "no-such-folder/saved.qmf" : "saved.qmf");
    RecordTrack(0, 3, {keyZ, keyX}, 200);
    dlg->Click(ID_PLAY);
    program::TakeDeliveries();

    bool fGoesOn = c.answer == Answer::No || c.answer == Answer::YesSaved;
    bool fYes = c.answer == Answer::YesSaved || c.answer == Answer::YesSaveCancelled || c.answer == Answer::YesSaveFailed;
    // Answers are queued in the order the program asks: the question, the Save dialog, the OK for
    // a save error and finally the Open dialog. Open with YesSaved therefore queues two paths, the
    // save target before the song to open.
    if (c.answer != Answer::NotShown)
        program::AnswerBox(c.answer == Answer::No ? MBID_NO : c.answer == Answer::Cancel ? MBID_CANCEL : MBID_YES);
    if (c.answer == Answer::YesSaveCancelled)
        program::CancelFileDialog();
    else if (fYes)
        program::AnswerFileDialog(saved);
    if (c.answer == Answer::YesSaveFailed)
        program::AnswerBox(MBID_OK);
    if (c.way == Way::Open && fGoesOn)
        program::AnswerFileDialog(other);
    switch (c.way) {
    case Way::New:
        dlg->MenuCommand(IDM_NEW);
        break;
    case Way::Open:
        dlg->MenuCommand(IDM_OPEN);
        break;
    case Way::Close:
        WinSendMsg(dlg->hwnd(), WM_CLOSE, MPVOID, MPVOID);
        testsupport::Flush();
        break;
    }

    std::vector<program::Box> boxes = program::TakeBoxes();
    // A failed save adds its error box to the question. NotShown still counts as one, because the
    // attempt to ask is recorded even without an answer.
    ASSERT_EQ(boxes.size(), c.answer == Answer::YesSaveFailed ? 2u : 1u);
    EXPECT_EQ(boxes[0].text, szNotSaved);
    std::vector<program::FileDialog> dialogs = program::TakeFileDialogs();
    // Yes brings up the Save dialog, and Open shows its own only if it goes on. Open thus gives
    // two dialogs after YesSaved, one after YesSaveFailed and none after Cancel.
    size_t cDialogs = (fYes ? 1 : 0) + (c.way == Way::Open && fGoesOn ? 1 : 0);
    ASSERT_EQ(dialogs.size(), cDialogs);
    if (fYes) {
        EXPECT_EQ(dialogs[0].title, "Save as...");
    }
    ReadBack back(saved);
    // A readable song may exist at the path only after a successful save; when the save was
    // cancelled or failed, nothing can be read back.
    EXPECT_EQ(back.pSong != nullptr, c.answer == Answer::YesSaved);
    if (back.pSong) {
        EXPECT_EQ(back.pSong->aTrack[0].ulNumMsgs, 4u);
    }

    if (!fGoesOn) {
        // Everything as it was, the playback not stopped.
        EXPECT_FALSE(This()->fClosed);
        ASSERT_NE(Song(), nullptr);
        EXPECT_EQ(Track(0).bFlags, TRACK_RECORDED);
        std::vector<ULONG> sent = program::Messages(program::TakeDeliveries());
        // The messages were last taken right after Play, so this covers the whole command: an All
        // Notes Off would mean the playback was stopped.
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), IsAllNotesOff), 0);
        return;
    }
    switch (c.way) {
    case Way::New:
        EXPECT_EQ(Track(0).bFlags, TRACK_EMPTY);
        break;
    case Way::Open:
        EXPECT_EQ(Track(0).bFlags, TRACK_EMPTY);
        EXPECT_EQ(Track(9).bFlags, TRACK_RECORDED);
        break;
    case Way::Close:
        EXPECT_TRUE(This()->fClosed);
        break;
    }
    // Gone on with a clean slate: the next New asks nothing.
    if (c.way != Way::Close) {
        dlg->MenuCommand(IDM_NEW);
        EXPECT_TRUE(program::TakeBoxes().empty());
    }
}

std::vector<AnswerCase> AllAnswers()
{
    std::vector<AnswerCase> cases;
    // Three ways with six answers each make eighteen cases.
    for (Way way : {Way::New, Way::Open, Way::Close})
        for (Answer answer : {Answer::No, Answer::Cancel, Answer::NotShown, Answer::YesSaved, Answer::YesSaveCancelled,
                              Answer::YesSaveFailed})
            cases.push_back({way, answer});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, AnswerTest, ::testing::ValuesIn(AllAnswers()),
                         [](const auto& info) { return NameOf(info.param); });

// Yes while a recording runs: the take is ended once a file is chosen, and
// is in the file.
TEST_F(TransportTest, YesDuringARecordingSavesTheTakeItself)
{
    std::string saved = PathOf("take.qmf");
    SpinTo(ID_CHANNEL, 4);
    dlg->Click(ID_RECORD);
    dlg->PlayKey(keyZ);
    dlg->PlayKey(keyQ);
    program::AnswerBox(MBID_YES);
    program::AnswerFileDialog(saved);
    dlg->MenuCommand(IDM_NEW);

    // The test never clicks Stop, so it is the save within New that has ended the recording.
    EXPECT_FALSE(dlg->Keyboard()->fRecording);
    EXPECT_EQ(Track(4).bFlags, TRACK_EMPTY); // the new song
    ReadBack back(saved);
    ASSERT_NE(back.pSong, nullptr);
    EXPECT_EQ(back.pSong->aTrack[4].bFlags, TRACK_RECORDED);
    // Two keys, each with a Note On and a Note Off, all reached the file although the take was
    // still running when New was chosen.
    EXPECT_EQ(back.pSong->aTrack[4].ulNumMsgs, 4u);
    ASSERT_TRUE(testsupport::Flush()); // the report, when it comes, marks nothing of the new song
    EXPECT_EQ(Track(4).bFlags, TRACK_EMPTY);
    EXPECT_FALSE(This()->fReportPending);
}

// Yes and then a cancelled Save dialog: the recording runs on, and all of
// it is recorded.
TEST_F(TransportTest, YesWithACancelledSaveLeavesTheRecordingRunning)
{
    dlg->Click(ID_RECORD);
    dlg->PlayKey(keyZ);
    program::AnswerBox(MBID_YES);
    program::CancelFileDialog();
    dlg->MenuCommand(IDM_NEW);
    EXPECT_TRUE(dlg->Keyboard()->fRecording);
    // Played after the cancelled save: the four messages expected at the end are two from before
    // the question and two from this key.
    dlg->PlayKey(keyX);
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    EXPECT_EQ(Track(0).bFlags, TRACK_RECORDED);
    EXPECT_EQ(Track(0).ulNumMsgs, 4u);
}

} // namespace
