// Play, Record and Stop through the main window's buttons, with the MIDI
// service's capture output: what is played, what is recorded, and that no
// thread outlives what it uses.
#include "fixture.h"

#include <algorithm>

using program::Packed;
using program::keyC;
using program::keyQ;
using program::keyW;
using program::keyX;
using program::keyZ;

namespace {

// Compared in full with the text of the box, so a change of wording in the program has to be made
// here too.
const char szTrackInUse[] =
    "The track you selected for recording is already in use. Do you want to erase it and record over it?";

TEST_F(TransportTest, PlayOnAnEmptySongStartsAThreadThatEndsWithoutASound)
{
    // Counts threads ever started, not those alive: with nothing to play, the thread may be gone
    // before the next check looks.
    size_t cStarted = baseseam::StartedThreadCount();
    dlg->Click(ID_PLAY);
    EXPECT_EQ(baseseam::StartedThreadCount(), cStarted + 1);
    ASSERT_TRUE(WaitForThreads());
    EXPECT_TRUE(program::TakeDeliveries().empty());
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
}

TEST_F(TransportTest, StopWithNothingRunningSilencesEveryChannelInOrder)
{
    dlg->Click(ID_STOP);
    std::vector<ULONG> expected;
    // Controller 123 is All Notes Off, and the low four bits of the status byte are the channel,
    // so the sixteen messages run from 0xB0 to 0xBF.
    for (BYTE ch = 0; ch < 16; ch++)
        expected.push_back(Packed(0xB0 + ch, 123, 0));
    EXPECT_EQ(program::Messages(program::TakeDeliveries()), expected);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
}

// Three keys give a Note On and a Note Off each, so the track must hold six messages, in the order
// played and with times that never go back.
TEST_F(TransportTest, StopDuringARecordingMarksTheTrackWithWhatWasRecorded)
{
    SpinTo(ID_CHANNEL, 3);
    dlg->Click(ID_RECORD);
    EXPECT_EQ(baseseam::TakeBeeps(), (std::vector<baseseam::Beep>{{500, 50}}));
    EXPECT_EQ(Track(3).bFlags, TRACK_RECORDING);
    for (const auto& key : {keyZ, keyX, keyC})
        dlg->PlayKey(key);
    dlg->Click(ID_STOP);
    // The flush lets the end of the recording be handled before the track's flags and count are
    // read.
    ASSERT_TRUE(testsupport::Flush());

    EXPECT_EQ(Track(3).bFlags, TRACK_RECORDED);
    EXPECT_EQ(Track(3).ulNumMsgs, 6u);
    std::vector<MIDIMSG> msgs = ChainMessages(Track(3));
    ASSERT_EQ(msgs.size(), 6u);
    // 0x93 is a Note On and 0x83 a Note Off, both on channel 3.
    std::vector<ULONG> expected = {Packed(0x93, 48, 64), Packed(0x83, 48, 64), Packed(0x93, 50, 64),
                                   Packed(0x83, 50, 64), Packed(0x93, 52, 64), Packed(0x83, 52, 64)};
    for (size_t i = 0; i < msgs.size(); i++) {
        EXPECT_EQ(msgs[i].ulMessage, expected[i]) << i;
        if (i > 0) {
            // Equal times are allowed, since two messages can fall on the same clock reading.
            EXPECT_GE(msgs[i].ulTime, msgs[i - 1].ulTime) << i;
        }
    }
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
}

// The target track is settled when Record is pressed. A later change of channel affects the status
// byte of the notes but not where they are stored, so both keys, four messages, end up in track 2
// and track 5 gets no chunk.
TEST_F(TransportTest, TheTrackTheRecordingStartedOnIsMarkedWhenTheChannelChangesMeanwhile)
{
    SpinTo(ID_CHANNEL, 2);
    dlg->Click(ID_RECORD);
    dlg->PlayKey(keyZ);
    SpinTo(ID_CHANNEL, 5);
    dlg->PlayKey(keyX); // now played on channel 5, still into track 2
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());

    EXPECT_EQ(Track(2).bFlags, TRACK_RECORDED);
    EXPECT_EQ(Track(2).ulNumMsgs, 4u);
    EXPECT_EQ(Track(5).bFlags, TRACK_EMPTY);
    EXPECT_EQ(Track(5).pMsgChunk, nullptr);
}

TEST_F(TransportTest, RecordPlaysTheRecordedTracksAlongButNotTheOneBeingRecorded)
{
    RecordTrack(0, 3, {keyZ, keyX});
    std::vector<MIDIMSG> accompaniment = ChainMessages(Track(0));
    // Making the first recording sounds notes and a beep of its own. They are dropped here so that
    // the later checks see only what the second recording causes.
    program::TakeDeliveries();
    baseseam::TakeBeeps();

    SpinTo(ID_CHANNEL, 1);
    program::TakeDeliveries();
    dlg->Click(ID_RECORD);
    EXPECT_TRUE(program::TakeBoxes().empty()) << "an empty track needs no question";
    EXPECT_EQ(baseseam::TakeBeeps(), (std::vector<baseseam::Beep>{{500, 50}}));
    // The accompaniment is short: wait for all of it.
    ASSERT_TRUE(midiseam::WaitForDeliveries(1 + accompaniment.size(), 10000));
    // Taken before the live key is pressed, so its notes cannot mix with the accompaniment. Two
    // recorded keys are four messages, which makes five with the program change.
    std::vector<midiseam::Delivery> played = program::TakeDeliveries();
    dlg->PlayKey(keyQ);
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());

    // Track 0's program, then its notes stamped from one start; nothing of track 1.
    ASSERT_EQ(played.size(), 1 + accompaniment.size());
    EXPECT_EQ(played[0].ulMessage, Packed(0xC0, 3));
    for (size_t i = 0; i < accompaniment.size(); i++) {
        EXPECT_EQ(played[1 + i].ulMessage, accompaniment[i].ulMessage) << i;
        // Only distances are compared, because the moment playback starts is not known. The base
        // is played[1], the first note, as played[0] is the program change: a message recorded 30
        // after the first must be stamped 30 after played[1].
        EXPECT_EQ(played[1 + i].ulStamp - played[1].ulStamp, accompaniment[i].ulTime - accompaniment[0].ulTime) << i;
    }
    EXPECT_EQ(Track(1).bFlags, TRACK_RECORDED);
    EXPECT_EQ(ChainMessages(Track(1)).front().ulMessage, Packed(0x91, keyQ.bNote, 64));
}

// One answer to the question about a track in use. Any value other than MBID_YES makes the test
// expect that nothing changes.
struct OverwriteCase {
    const char* name;
    ULONG ulAnswer;
    bool fPlaying; // the song plays when Record is pressed
};

// GoogleTest finds this overload and prints the case's name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const OverwriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordOverATrackInUseTest : public TransportTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(RecordOverATrackInUseTest, AsksFirstAndActsOnlyOnYes)
{
    // The longer pause keeps the song sounding until Record is pressed, while the short one is
    // enough when nothing plays.
    RecordTrack(0, 7, {keyZ, keyX}, GetParam().fPlaying ? 300 : 3);
    // Kept to prove that a refusal leaves the very same chunk in place. After Yes the old chain is
    // released, so the pointer must not be followed there.
    PMSGCHUNK pOldChunk = Track(0).pMsgChunk;
    std::vector<MIDIMSG> oldMsgs = ChainMessages(Track(0));
    program::TakeDeliveries();
    baseseam::TakeBeeps();
    // Differs from the recorded program 7, so the final value tells the outcomes apart: 7 if the
    // track was left alone, 9 if it was recorded again.
    SpinTo(ID_INSTRUMENT, 9);
    if (GetParam().fPlaying)
        dlg->Click(ID_PLAY);
    // Counted after Play, so the playback's own thread is already included and any increase comes
    // from Record.
    size_t cStarted = baseseam::StartedThreadCount();
    program::TakeDeliveries();

    // The answer has to be waiting before the click, because the box comes up while the click is
    // being handled.
    program::AnswerBox(GetParam().ulAnswer);
    dlg->Click(ID_RECORD);
    std::vector<program::Box> boxes = program::TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Quorvel warning:");
    EXPECT_EQ(boxes[0].text, szTrackInUse);
    EXPECT_EQ(boxes[0].flStyle, ULONG(MB_YESNO | MB_WARNING));

    if (GetParam().ulAnswer != MBID_YES) {
        // Nothing at all: no new thread, no beep, the song as it was, and
        // a playback that was running is not stopped.
        EXPECT_EQ(baseseam::StartedThreadCount(), cStarted);
        if (GetParam().fPlaying) {
            std::vector<ULONG> sent = program::Messages(program::TakeDeliveries());
            // Stopping a playback sends All Notes Off, so the absence of that message shows the
            // song was left running.
            EXPECT_EQ(std::count_if(sent.begin(), sent.end(), IsAllNotesOff), 0);
            // The playback must run out by itself before the live thread count can be expected to
            // be zero.
            EXPECT_TRUE(WaitForThreads());
        }
        EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
        EXPECT_TRUE(baseseam::TakeBeeps().empty());
        EXPECT_FALSE(dlg->Keyboard()->fRecording);
        EXPECT_EQ(Track(0).bFlags, TRACK_RECORDED);
        EXPECT_EQ(Track(0).bProgram, 7);
        EXPECT_EQ(Track(0).pMsgChunk, pOldChunk);
        EXPECT_EQ(ChainMessages(Track(0)).size(), oldMsgs.size());
        // With a playback running, notes may still arrive after the earlier take, so total silence
        // can be asked for only when nothing was playing.
        if (!GetParam().fPlaying) {
            EXPECT_TRUE(program::TakeDeliveries().empty());
        }
        return;
    }
    EXPECT_EQ(baseseam::TakeBeeps(), (std::vector<baseseam::Beep>{{500, 50}}));
    EXPECT_EQ(Track(0).bFlags, TRACK_RECORDING);
    dlg->PlayKey(keyQ);
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());

    // The old chain was released, not played: only the live note sounded.
    std::vector<midiseam::Delivery> notes = Notes(program::TakeDeliveries());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].ulMessage, Packed(0x90, keyQ.bNote, 64));
    EXPECT_EQ(Track(0).bFlags, TRACK_RECORDED);
    EXPECT_EQ(Track(0).bProgram, 9);
    EXPECT_EQ(Track(0).ulNumMsgs, 2u);
    std::vector<MIDIMSG> msgs = ChainMessages(Track(0));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].ulMessage, Packed(0x90, keyQ.bNote, 64));
}

INSTANTIATE_TEST_SUITE_P(Answers, RecordOverATrackInUseTest,
                         ::testing::Values(OverwriteCase{"Yes", MBID_YES, false}, OverwriteCase{"No", MBID_NO, false},
                                           OverwriteCase{"NoWhilePlaying", MBID_NO, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program is stored when Record is pressed: moving the instrument to 40 between the two keys
// must leave 5 in the track, and playback must send 5.
TEST_F(TransportTest, TheProgramStoredIsTheInstrumentShownWhenRecordWasPressed)
{
    SpinTo(ID_CHANNEL, 4);
    SpinTo(ID_INSTRUMENT, 5);
    dlg->Click(ID_RECORD);
    dlg->PlayKey(keyZ);
    SpinTo(ID_INSTRUMENT, 40);
    dlg->PlayKey(keyX);
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    EXPECT_EQ(Track(4).bProgram, 5);

    std::vector<ULONG> played = program::Messages(PlayToEnd());
    // One program change and four note messages. The Note Offs sit at 2 and 4, which is why the
    // second key is looked up at 3.
    ASSERT_EQ(played.size(), 5u);
    EXPECT_EQ(played[0], Packed(0xC4, 5));
    EXPECT_EQ(played[1], Packed(0x94, 48, 64));
    EXPECT_EQ(played[3], Packed(0x94, 50, 64));
}

TEST_F(TransportTest, PlayWhilePlayingStartsTheSongAgainWithOneThread)
{
    RecordTrack(0, 0, {keyZ, keyX}, 400); // a pause keeps the playback running
    program::TakeDeliveries();
    dlg->Click(ID_PLAY);
    size_t cStarted = baseseam::StartedThreadCount();
    // Waiting for the first note makes sure the second Play falls inside the song. The pause of
    // 400 keeps the next note from having sounded by then.
    ASSERT_TRUE(midiseam::WaitForDeliveries(2, 10000)); // program and first note
    dlg->Click(ID_PLAY);
    // One more thread was started and yet just one is alive, so the first playback had ended by
    // the time the click returned.
    EXPECT_EQ(baseseam::StartedThreadCount(), cStarted + 1);
    EXPECT_EQ(baseseam::LiveThreadCount(), 1u);
    ASSERT_TRUE(WaitForThreads());

    // First start: z; the restart silences everything and plays z, x, ...
    std::vector<ULONG> played = program::Messages(program::TakeDeliveries());
    std::vector<ULONG> notesOn;
    for (ULONG m : played)
        if (IsNoteOn(m))
            notesOn.push_back(m);
    EXPECT_EQ(notesOn, (std::vector<ULONG>{Packed(0x90, 48, 64), Packed(0x90, 48, 64), Packed(0x90, 50, 64)}));
    auto firstPanic = std::find_if(played.begin(), played.end(), IsAllNotesOff);
    ASSERT_NE(firstPanic, played.end());
    // Exactly one Note On before the first All Notes Off means the old playback was cut within its
    // pause and the new one began only after the silence.
    EXPECT_EQ(std::count_if(played.begin(), firstPanic, IsNoteOn), 1);
}

// The running playback and the accompaniment would both play track 0, so Record has to end the
// first before it starts the second.
TEST_F(TransportTest, RecordWhileAPlaybackRunsStopsThatPlaybackFirst)
{
    RecordTrack(0, 0, {keyZ, keyX}, 400);
    program::TakeDeliveries();
    dlg->Click(ID_PLAY);
    ASSERT_TRUE(midiseam::WaitForDeliveries(2, 10000));
    SpinTo(ID_CHANNEL, 1);
    dlg->Click(ID_RECORD);
    EXPECT_EQ(baseseam::LiveThreadCount(), 1u) << "one accompaniment, not two playbacks";
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    ASSERT_TRUE(WaitForThreads());

    std::vector<ULONG> played = program::Messages(program::TakeDeliveries());
    auto firstPanic = std::find_if(played.begin(), played.end(), IsAllNotesOff);
    ASSERT_NE(firstPanic, played.end());
    // The accompaniment starts again from its program change after the panic.
    EXPECT_NE(std::find(firstPanic, played.end(), Packed(0xC0, 0)), played.end());
}

TEST_F(TransportTest, PlayAndRecordDuringARecordingAreIgnored)
{
    dlg->Click(ID_RECORD);
    size_t cStarted = baseseam::StartedThreadCount();
    // Drops the beep of the first Record, so the empty list checked below speaks for the second
    // press alone.
    baseseam::TakeBeeps();
    dlg->Click(ID_PLAY);
    dlg->Click(ID_RECORD);
    EXPECT_EQ(baseseam::StartedThreadCount(), cStarted);
    EXPECT_TRUE(program::TakeBoxes().empty());
    EXPECT_TRUE(baseseam::TakeBeeps().empty());
    EXPECT_TRUE(dlg->Keyboard()->fRecording);
    EXPECT_EQ(Track(0).bFlags, TRACK_RECORDING);
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    // The ignored clicks have not disturbed the recording: Stop still ends it and marks the track,
    // even though no key was played.
    EXPECT_EQ(Track(0).bFlags, TRACK_RECORDED);
}

} // namespace
