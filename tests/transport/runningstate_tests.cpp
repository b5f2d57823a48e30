// What the main window shows of a running recording or playback: the state
// after the dialog's title, the Record button pushed while recording, and
// the title exactly the dialog's again however both have ended.
#include "fixture.h"

#include <testing/ui_seam.h>

using program::Packed;
using program::keyQ;
using program::keyX;
using program::keyZ;

namespace {

const char szAtRest[] = "PM Synth";
const char szRecording[] = "PM Synth - Recording...";
const char szPlaying[] = "PM Synth - Playing...";

enum class Way { Stop, SongEnd, New, Open, SaveFirst, Record };

struct EndCase {
    const char* name;
    bool fRecording; // ended during a recording rather than a playback
    Way way;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunningStateTest : public TransportTest, public ::testing::WithParamInterface<EndCase> {
protected:
    std::string Title() const { return uiseam::WindowTitle(dlg->hwnd()); }
    bool RecordPushed() const
    {
        return LONGFROMMR(WinSendDlgItemMsg(dlg->hwnd(), ID_RECORD, BM_QUERYHILITE, MPVOID, MPVOID)) != 0;
    }
};

// Whether the playback watch still ticks; stopping it tells, and at rest
// there is nothing left to stop.
bool PlaybackWatchRuns(HWND hwnd)
{
    return WinStopTimer(hab, hwnd, TID_PLAYBACKWATCH) != FALSE;
}

TEST_P(RunningStateTest, TitleAndRecordButtonShowItUntilItEnds)
{
    const EndCase& c = GetParam();
    std::string path = WriteSongFile("other.qmf", "Other", "O", 2, 1, {{0, Packed(0x92, 40, 80)}});
    RecordTrack(0, 0, {keyZ, keyX, keyZ}, 300); // a playback of it lasts about a second
    EXPECT_EQ(Title(), szAtRest);
    EXPECT_FALSE(RecordPushed());

    if (c.fRecording) {
        SpinTo(ID_CHANNEL, 1);
        dlg->Click(ID_RECORD);
        dlg->PlayKey(keyQ);
        EXPECT_EQ(Title(), szRecording);
        EXPECT_TRUE(RecordPushed());
    } else {
        dlg->Click(ID_PLAY);
        EXPECT_EQ(Title(), szPlaying);
        EXPECT_FALSE(RecordPushed());
    }

    switch (c.way) {
    case Way::Stop:
        dlg->Click(ID_STOP);
        break;
    case Way::SongEnd:
        // Nothing but the thread's end tells; the window looks for it.
        ASSERT_TRUE(WaitForThreads());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Title() == szAtRest; }, 5000)) << Title();
        break;
    case Way::New:
        program::AnswerBox(MBID_NO);
        dlg->MenuCommand(IDM_NEW);
        break;
    case Way::Open:
        program::AnswerBox(MBID_NO);
        program::AnswerFileDialog(path);
        dlg->MenuCommand(IDM_OPEN);
        break;
    case Way::SaveFirst:
        program::AnswerBox(MBID_YES);
        program::AnswerFileDialog(PathOf("saved.qmf"));
        dlg->MenuCommand(IDM_NEW);
        break;
    case Way::Record:
        // A recording in place of the playback shows as one.
        SpinTo(ID_CHANNEL, 1);
        dlg->Click(ID_RECORD);
        EXPECT_EQ(Title(), szRecording);
        EXPECT_TRUE(RecordPushed());
        dlg->Click(ID_STOP);
        break;
    }
    ASSERT_TRUE(testsupport::Flush());
    EXPECT_EQ(Title(), szAtRest);
    EXPECT_FALSE(RecordPushed());
    EXPECT_FALSE(PlaybackWatchRuns(dlg->hwnd())) << "a timer ticking at rest";
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, RunningStateTest,
                         ::testing::Values(EndCase{"StopAfterRecording", true, Way::Stop},
                                           EndCase{"NewDuringRecording", true, Way::New},
                                           EndCase{"OpenDuringRecording", true, Way::Open},
                                           EndCase{"SaveBeforeNewDuringRecording", true, Way::SaveFirst},
                                           EndCase{"StopAfterPlaying", false, Way::Stop},
                                           EndCase{"SongPlayedToItsEnd", false, Way::SongEnd},
                                           EndCase{"NewDuringPlayback", false, Way::New},
                                           EndCase{"OpenDuringPlayback", false, Way::Open},
                                           EndCase{"RecordInsteadOfPlayback", false, Way::Record}),
                         [](const auto& info) { return std::string(info.param.name); });

// The accompaniment ends before the recording does: the window still shows
// the recording, and only the recording, until it ends.
TEST_F(TransportTest, ARecordingOutlastingItsAccompanimentStillShows)
{
    RecordTrack(0, 0, {keyZ, keyX}, 50);
    SpinTo(ID_CHANNEL, 1);
    dlg->Click(ID_RECORD);
    ASSERT_TRUE(WaitForThreads()); // the accompaniment has played to its end
    testsupport::PumpFor(3 * PLAYBACKWATCH_MS);
    EXPECT_EQ(uiseam::WindowTitle(dlg->hwnd()), "PM Synth - Recording...");
    EXPECT_TRUE(LONGFROMMR(WinSendDlgItemMsg(dlg->hwnd(), ID_RECORD, BM_QUERYHILITE, MPVOID, MPVOID)));
    EXPECT_FALSE(PlaybackWatchRuns(dlg->hwnd())) << "nothing plays any more";
    dlg->Click(ID_STOP);
    EXPECT_EQ(uiseam::WindowTitle(dlg->hwnd()), "PM Synth");
    EXPECT_FALSE(LONGFROMMR(WinSendDlgItemMsg(dlg->hwnd(), ID_RECORD, BM_QUERYHILITE, MPVOID, MPVOID)));
}

} // namespace
