// A session with real key events on the test display: two tracks recorded
// on two channels, saved, New, the file opened again and played.
#include "displaysync.h"
#include "fixture.h"
#include "needs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using program::Packed;
using program::keyQ;
using program::keyW;

namespace {

class TransportX11Test : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be looked for here before dlg is used.
        if (HasFatalFailure())
            return;
        QUORVEL_NEED(program::MissingRealInput());
        // Key repeat is switched off for the whole display, so that a key held a little long does
        // not add notes to the counts expected below.
        ASSERT_EQ(testsupport::RunWhilePumping({"xset", "r", "off"}), 0);
        ASSERT_TRUE(winseam::ActivateWindow(dlg->hwnd()));
        // Typed keys go to whichever window has the focus, so typing must wait until the keyboard
        // control has it.
        ASSERT_TRUE(testsupport::PumpUntil([this] { return KeyboardHasFocus(); }));
    }
    void TearDown() override
    {
        // GoogleTest calls this even when SetUp stopped early, so the display gets its key repeat
        // back in that case too.
        testsupport::RunWhilePumping({"xset", "r", "on"});
        TransportTest::TearDown();
    }
    bool KeyboardHasFocus() const { return WinQueryFocus(HWND_DESKTOP) == dlg->Item(ID_KEYBOARD); }

    // Types the keys on the display's keyboard, 30 ms apart so that each
    // has a time of its own, and handles them.
    void Type(const std::vector<std::string>& keys)
    {
        for (const auto& key : keys) {
            // The program's events go on being handled while the tool runs, so key events are not
            // left waiting until it exits.
            ASSERT_EQ(testsupport::RunWhilePumping({"xdotool", "key", "--clearmodifiers", key}), 0);
            testsupport::PumpFor(30);
        }
        ASSERT_TRUE(testsupport::FlushDisplay());
    }
};

TEST_F(TransportX11Test, RecordTwoTracksSaveNewOpenAndPlayThemMergedInTime)
{
    SpinTo(ID_CHANNEL, 0);
    SpinTo(ID_INSTRUMENT, 5);
    dlg->Click(ID_RECORD);
    Type({"z", "x", "c"});
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    ASSERT_EQ(Track(0).ulNumMsgs, 6u);

    SpinTo(ID_CHANNEL, 1);
    SpinTo(ID_INSTRUMENT, 20);
    dlg->Click(ID_RECORD); // track 0 plays along while these are typed
    Type({"q", "w"});
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    ASSERT_EQ(Track(1).ulNumMsgs, 4u);

    // What the merge must give: both chains by time, track 0 first on a tie.
    std::vector<std::pair<ULONG, ULONG>> expected; // time, message
    // Track 0 goes in first and the sort is stable, so messages with equal times stay in track
    // order.
    for (ULONG ulTrack : {0u, 1u})
        for (const MIDIMSG& m : ChainMessages(Track(ulTrack)))
            expected.push_back({m.ulTime, m.ulMessage});
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The chains hold notes alone; the instruments are kept in the tracks and come out as program
    // changes on playing, hence the two extra messages expected below.
    for (const auto& [time, message] : expected) {
        BYTE bStatus = message & 0xFF;
        EXPECT_TRUE(bStatus == 0x90 || bStatus == 0x80 || bStatus == 0x91 || bStatus == 0x81) << std::hex << message;
    }

    std::string path = PathOf("session.qmf");
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_SAVE);
    dlg->MenuCommand(IDM_NEW);
    EXPECT_EQ(Track(0).bFlags, TRACK_EMPTY);
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_OPEN);
    ASSERT_EQ(Track(0).bFlags, TRACK_RECORDED);
    ASSERT_EQ(Track(1).bFlags, TRACK_RECORDED);

    std::vector<midiseam::Delivery> played = PlayToEnd();
    ASSERT_EQ(played.size(), 2 + expected.size());
    EXPECT_EQ(played[0].ulMessage, Packed(0xC0, 5));
    EXPECT_EQ(played[1].ulMessage, Packed(0xC1, 20));
    for (size_t i = 0; i < expected.size(); i++) {
        const midiseam::Delivery& d = played[2 + i];
        EXPECT_EQ(d.ulMessage, expected[i].second) << i;
        // Playback starts at a time of its own, so both sides are taken relative to their first
        // note: notes recorded at 500 and 530 must carry stamps 30 apart.
        EXPECT_EQ(d.ulStamp - played[2].ulStamp, expected[i].first - expected[0].first) << i;
        if (i > 0) {
            // played[1 + i] is the message just before d; delivery may bunch up but must not run
            // backwards.
            EXPECT_GE(d.usDelivered, played[1 + i].usDelivered) << i;
        }
    }
    std::vector<ULONG> notesOn;
    // The mask drops the velocity and keeps status and note. The note is the higher byte, so
    // sorting goes by note first: 0x3090, 0x3290 and 0x3490 are z, x and c, followed by the two
    // keys of channel 1.
    for (const auto& e : expected)
        if (IsNoteOn(e.second))
            notesOn.push_back(e.second & 0xFFFF);
    std::vector<ULONG> sortedNotes = notesOn;
    std::sort(sortedNotes.begin(), sortedNotes.end());
    EXPECT_EQ(sortedNotes, (std::vector<ULONG>{Packed(0x90, 48) & 0xFFFF, Packed(0x90, 50) & 0xFFFF,
                                               Packed(0x90, 52) & 0xFFFF, Packed(0x91, keyQ.bNote) & 0xFFFF,
                                               Packed(0x91, keyW.bNote) & 0xFFFF}));
}

} // namespace
