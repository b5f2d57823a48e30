// The keyboard window driven by its messages, offscreen: note input, the
// message protocol, recording into chunks, focus and creation failures.
#include "heap.h"
#include "fixture.h"
#include "layout.h"

#include <cstring>
#include <set>

using harness::Received;

namespace {

// Whether the frame (the keyboard's owner) got exactly this key message.
bool OwnerGot(HWND hwndFrame, UCHAR uchScan, USHORT fsFlags)
{
    ULONG mp1 = LONGFROMMP(MPFROMSH2CH(fsFlags, 1, uchScan));
    for (const auto& c : Received().chars)
        if (c.hwnd == hwndFrame && c.mp1 == mp1)
            return true;
    return false;
}

} // namespace

// Every scan code, pressed and released without modifiers: the 36 piano
// keys play their note, the five gaps in the rows play nothing and stay the
// keyboard's (a letter among them must not reach a dialog mnemonic), and
// all others pass on to the owner without a sound.
TEST_F(KeyboardTest, EveryScanCodePlaysItsNoteOrGoesToTheOwner)
{
    for (int scan = 0; scan < 256; scan++) {
        SCOPED_TRACE(scan);
        UCHAR uchScan = static_cast<UCHAR>(scan);
        Received() = {};
        ULONG ulPress = Press(uchScan);
        ULONG ulRelease = Release(uchScan);
        auto sent = Messages(midiseam::TakeDelivered());
        auto key = PianoKeys().find(uchScan);
        if (key != PianoKeys().end() || IsGapKey(uchScan)) {
            std::vector<ULONG> expected;
            if (key != PianoKeys().end())
                expected = {Packed(0x90, key->second, 64), Packed(0x80, key->second, 64)};
            EXPECT_EQ(sent, expected);
            EXPECT_EQ(ulPress, TRUE);
            EXPECT_EQ(ulRelease, TRUE);
            EXPECT_TRUE(Received().chars.empty());
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(OwnerGot(w.hwndFrame, uchScan, KC_SCANCODE));
            EXPECT_TRUE(OwnerGot(w.hwndFrame, uchScan, KC_SCANCODE | KC_KEYUP));
        }
    }
}

TEST_F(KeyboardTest, NoteMessagesCarryChannelVelocitiesAndTheServiceClock)
{
    WinSendMsg(w.hwndKeyboard, MWM_SETCHANNEL, MPFROMLONG(9), MPVOID);
    WinSendMsg(w.hwndKeyboard, MWM_SETATTACK, MPFROMLONG(100), MPVOID);
    WinSendMsg(w.hwndKeyboard, MWM_SETRELEASE, MPFROMLONG(0), MPVOID);
    ULONG ulBefore = MIDIReadTime(midi.pulMidiTime);
    Press(0x10);
    Release(0x10);
    ULONG ulAfter = MIDIReadTime(midi.pulMidiTime);
    auto sent = midiseam::TakeDelivered();
    ASSERT_EQ(sent.size(), 2u);
    // Status lowest: 0x99 0x41 0x64 0x00, then 0x89 0x41 0x00 0x00.
    EXPECT_EQ(sent[0].ulMessage, 0x00644199u);
    EXPECT_EQ(sent[1].ulMessage, 0x00004189u);
    for (const auto& d : sent) {
        EXPECT_EQ(d.source, midi.minstApplication);
        EXPECT_LE(ulBefore, d.ulStamp);
        EXPECT_LE(d.ulStamp, ulAfter);
    }
    EXPECT_LE(sent[0].ulStamp, sent[1].ulStamp);
}

struct FlagCase {
    const char* name;
    bool fSounding;  // the key's note is on (its press played) before the event
    USHORT fsFlags;
    std::vector<BYTE> abStatus; // the statuses of what goes out, in order
    bool fToOwner;   // the event goes on to default processing
};

void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyFlags : public KeyboardTest, public ::testing::WithParamInterface<FlagCase> {};

// The flags of one event on the piano key q (note 65), with its note on or
// not before it.
TEST_P(KeyFlags, DecideWhatIsSent)
{
    const FlagCase& c = GetParam();
    if (c.fSounding)
        Press(0x10);
    midiseam::TakeDelivered();
    Received() = {};
    ULONG ulResult = Key(0x10, c.fsFlags);
    auto sent = Messages(midiseam::TakeDelivered());
    std::vector<ULONG> expected;
    for (BYTE bStatus : c.abStatus)
        expected.push_back(Packed(bStatus, 65, 64));
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(OwnerGot(w.hwndFrame, 0x10, c.fsFlags), c.fToOwner);
    if (!c.fToOwner) {
        EXPECT_EQ(ulResult, TRUE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NoteInput, KeyFlags,
    ::testing::Values(FlagCase{"Press", false, KC_SCANCODE, {0x90}, false},
                      // The release of that press never came here.
                      FlagCase{"PressWhileOn", true, KC_SCANCODE, {0x80, 0x90}, false},
                      FlagCase{"Release", true, KC_SCANCODE | KC_KEYUP, {0x80}, false},
                      FlagCase{"ReleaseWithoutPress", false, KC_SCANCODE | KC_KEYUP, {}, false},
                      FlagCase{"Repeat", true, KC_SCANCODE | KC_PREVDOWN, {}, false},
                      FlagCase{"ReleaseIsNoRepeat", true, KC_SCANCODE | KC_KEYUP | KC_PREVDOWN, {0x80}, false},
                      FlagCase{"NoScanCode", true, KC_CHAR, {}, true},
                      FlagCase{"NoScanCodeRelease", true, KC_CHAR | KC_KEYUP, {}, true},
                      FlagCase{"Shift", false, KC_SCANCODE | KC_SHIFT, {}, true},
                      FlagCase{"Ctrl", false, KC_SCANCODE | KC_CTRL, {}, true},
                      FlagCase{"Alt", false, KC_SCANCODE | KC_ALT, {}, true},
                      // A modifier pressed while the key is held does not keep its note on.
                      FlagCase{"ShiftRelease", true, KC_SCANCODE | KC_SHIFT | KC_KEYUP, {0x80}, false},
                      FlagCase{"CtrlRelease", true, KC_SCANCODE | KC_CTRL | KC_KEYUP, {0x80}, false},
                      FlagCase{"AltRelease", true, KC_SCANCODE | KC_ALT | KC_KEYUP, {0x80}, false},
                      // The press went to the dialog, and so does its release.
                      FlagCase{"ShiftReleaseWithoutPress", false, KC_SCANCODE | KC_SHIFT | KC_KEYUP, {}, true}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, HeldKeyPlaysOnce)
{
    EXPECT_EQ(Press(0x2C), TRUE);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(Key(0x2C, KC_SCANCODE | KC_PREVDOWN), TRUE);
    EXPECT_EQ(Release(0x2C), TRUE);
    EXPECT_EQ(Messages(midiseam::TakeDelivered()),
              (std::vector<ULONG>{Packed(0x90, 48, 64), Packed(0x80, 48, 64)}));
}

TEST_F(KeyboardTest, OnlyTheLowByteOfASettingCounts)
{
    WinSendMsg(w.hwndKeyboard, MWM_SETATTACK, MPFROMLONG(0x140), MPVOID);
    WinSendMsg(w.hwndKeyboard, MWM_SETRELEASE, MPFROMLONG(0x27F), MPVOID);
    WinSendMsg(w.hwndKeyboard, MWM_SETCHANNEL, MPFROMLONG(0x103), MPVOID);
    Press(0x2C);
    Release(0x2C);
    EXPECT_EQ(Messages(midiseam::TakeDelivered()),
              (std::vector<ULONG>{Packed(0x93, 48, 0x40), Packed(0x83, 48, 0x7F)}));
}

TEST_F(KeyboardTest, InitMidiSelectsProgramAndVolumeAndResetsVelocities)
{
    WinSendMsg(w.hwndKeyboard, MWM_SETATTACK, MPFROMLONG(10), MPVOID);
    WinSendMsg(w.hwndKeyboard, MWM_SETRELEASE, MPFROMLONG(20), MPVOID);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w.hwndKeyboard, MWM_INITMIDI, MPFROMP(&midi), MPFROMLONG(0x105))), 0u);
    Press(0x2C);
    Release(0x2C);
    EXPECT_EQ(Messages(midiseam::TakeDelivered()),
              (std::vector<ULONG>{Packed(0xC5, 0, 0), Packed(0xB5, 7, 127), Packed(0x95, 48, 64),
                                  Packed(0x85, 48, 64)}));
}

// Without a connection, or with one that never got ready, a key reaches
// nothing and goes on to the owner.
TEST_F(KeyboardTest, KeysWithoutAUsableConnectionGoToTheOwner)
{
    MakeWindow(430, 110, false);
    Press(0x2C);
    EXPECT_TRUE(OwnerGot(w.hwndFrame, 0x2C, KC_SCANCODE));
    EXPECT_TRUE(midiseam::TakeDelivered().empty());

    MIDIPARAMS notReady{}; // as before InitMIDI: not ready, no time counter
    WinSendMsg(w.hwndKeyboard, MWM_INITMIDI, MPFROMP(&notReady), MPFROMLONG(0));
    Received() = {};
    Press(0x10);
    Release(0x10);
    EXPECT_TRUE(OwnerGot(w.hwndFrame, 0x10, KC_SCANCODE));
    EXPECT_TRUE(OwnerGot(w.hwndFrame, 0x10, KC_SCANCODE | KC_KEYUP));
    EXPECT_TRUE(midiseam::TakeDelivered().empty());

    // A recording on such a connection starts at 0 instead of reading a
    // counter that is not there.
    StartRecording();
    EXPECT_EQ(This()->ulStartTime, 0u);
    StopRecording();
}

TEST_F(KeyboardTest, CreationFailsWhenTheRecordCannotBeAllocated)
{
    harness::DestroyTestWindow(w);
    testheap::FailNthCalloc(1, sizeof(WINDOWPARAMS));
    w = harness::CreateTestWindow("midiwin-test", 430, 110);
    testheap::Disarm();
    EXPECT_TRUE(testheap::Failed());
    EXPECT_EQ(w.hwndKeyboard, NULLHANDLE);
    EXPECT_NE(w.hwndFrame, NULLHANDLE);
}

struct LayoutCase {
    const char* pszLayout;
    const char* pszMajor; // labels in code page 850, lowest key first
    const char* pszMinor;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.pszLayout;
}

class KeyLabels : public KeyboardTest, public ::testing::WithParamInterface<LayoutCase> {};

// The labels follow the layout, the notes stay with the physical keys.
TEST_P(KeyLabels, FollowTheLayoutWhileTheNotesStay)
{
    UseLayout(GetParam().pszLayout);
    MakeWindow();
    ASSERT_NE(This()->pchMajorKeys, nullptr);
    ASSERT_NE(This()->pchMinorKeys, nullptr);
    EXPECT_STREQ(This()->pchMajorKeys, GetParam().pszMajor);
    EXPECT_STREQ(This()->pchMinorKeys, GetParam().pszMinor);
    Press(0x15);
    Press(0x2C);
    EXPECT_EQ(Messages(midiseam::TakeDelivered()), (std::vector<ULONG>{Packed(0x90, 74, 64), Packed(0x90, 48, 64)}));
}

INSTANTIATE_TEST_SUITE_P(
    KeyLayout, KeyLabels,
    ::testing::Values(LayoutCase{"us", "zxcvbnm,./qwertyuiop[", "sdghjl;2346790-"},
                      LayoutCase{"de", "yxcvbnm,.-qwertzuiop\x81", "sdghjl\x94" "2346790\xE1"},
                      // A dead key shows its accent.
                      LayoutCase{"fr", "wxcvbn,;:!azertyuiop^", "sdghjlm\x82\"'-\x8A\x87\x85)"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.pszLayout); });

// --- Recording ---------------------------------------------------------------------

class RecordCount : public KeyboardTest, public ::testing::WithParamInterface<int> {};

// N messages from alternating presses and releases, then Stop: full chunks
// of 100 and a last one with the rest (an empty one right after a chunk
// filled), the messages as sent with their times from the start, and the
// count reported to the parent once. After an odd N a key is still held at
// the stop, and its Note Off goes out and into the recording then.
TEST_P(RecordCount, FillsChainedChunks)
{
    const int cPlayed = GetParam();
    const int cMsgs = cPlayed + cPlayed % 2;
    PMSGCHUNK pFirst = StartRecording();
    ULONG ulStart = This()->ulStartTime;
    std::vector<UCHAR> scans;
    for (const auto& [scan, note] : PianoKeys())
        scans.push_back(scan);
    for (int i = 0; i < cPlayed; i++) {
        UCHAR uchScan = scans[(i / 2) % scans.size()];
        if (i % 2 == 0)
            Press(uchScan);
        else
            Release(uchScan);
    }
    StopRecording();
    Release(scans[(cPlayed / 2) % scans.size()]); // after the stop: nothing more
    auto sent = midiseam::TakeDelivered();
    ASSERT_TRUE(testsupport::PumpUntil([] { return !Received().recordingDone.empty(); }));
    testsupport::Flush();
    EXPECT_EQ(Received().recordingDone, (std::vector<ULONG>{static_cast<ULONG>(cMsgs)}));

    Chain chain = WalkChain(pFirst);
    std::vector<ULONG> lengths(cMsgs / CHUNK_MSGS, CHUNK_MSGS);
    lengths.push_back(cMsgs % CHUNK_MSGS);
    EXPECT_EQ(chain.lengths, lengths);
    ASSERT_EQ(chain.msgs.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(chain.msgs[i].ulMessage, sent[i].ulMessage) << i;
        EXPECT_EQ(chain.msgs[i].ulTime, sent[i].ulStamp - ulStart) << i;
        if (i > 0) {
            EXPECT_LE(chain.msgs[i - 1].ulTime, chain.msgs[i].ulTime) << i;
        }
    }
    if (cPlayed % 2) {
        EXPECT_EQ(chain.msgs.back().ulMessage, chain.msgs[cMsgs - 2].ulMessage - 0x10);
    }
    auto beeps = baseseam::TakeBeeps();
    ASSERT_EQ(beeps.size(), 2u);
    for (const auto& b : beeps) {
        EXPECT_EQ(b.ulFrequency, 500u);
        EXPECT_EQ(b.ulDuration, 50u);
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, RecordCount, ::testing::Values(0, 1, 99, 100, 101, 200, 250),
                         [](const auto& info) { return std::to_string(info.param) + "Messages"; });

TEST_F(KeyboardTest, NoMemoryForTheNextChunkEndsTheRecording)
{
    PMSGCHUNK pFirst = StartRecording();
    for (int i = 0; i < 49; i++) {
        Press(0x2C);
        Release(0x2C);
    }
    Press(0x10); // the 99th message
    testheap::FailNthCalloc(1, sizeof(MSGCHUNK));
    Release(0x10); // the 100th fills the chunk
    testheap::Disarm();
    EXPECT_TRUE(testheap::Failed());
    EXPECT_EQ(midiseam::TakeDelivered().size(), 100u);

    // Later keys still sound but are not recorded, and a Stop finds no
    // recording to end.
    Press(0x2D);
    Release(0x2D);
    EXPECT_EQ(midiseam::TakeDelivered().size(), 2u);
    StopRecording();
    testsupport::Flush();
    EXPECT_EQ(Received().recordingDone, (std::vector<ULONG>{100}));
    EXPECT_EQ(baseseam::TakeBeeps().size(), 2u);
    Chain chain = WalkChain(pFirst);
    EXPECT_EQ(chain.lengths, (std::vector<ULONG>{100}));
    EXPECT_EQ(chain.msgs.back().ulMessage, Packed(0x80, 65, 64));
}

TEST_F(KeyboardTest, SecondStartDuringARecordingChangesNothing)
{
    PMSGCHUNK pFirst = StartRecording();
    ULONG ulStart = This()->ulStartTime;
    Press(0x2C);
    Release(0x2C);
    Press(0x2D);
    PMSGCHUNK pSecond = StartRecording();
    EXPECT_EQ(This()->pMsgChunk, pFirst);
    EXPECT_EQ(This()->ulStartTime, ulStart);
    EXPECT_EQ(This()->ulTotalMsgs, 3u);
    Release(0x2D);
    StopRecording();
    testsupport::Flush();
    EXPECT_EQ(Received().recordingDone, (std::vector<ULONG>{4}));
    EXPECT_EQ(WalkChain(pFirst).lengths, (std::vector<ULONG>{4}));
    static const MSGCHUNK empty{};
    EXPECT_EQ(memcmp(pSecond, &empty, sizeof(MSGCHUNK)), 0);
    EXPECT_EQ(baseseam::TakeBeeps().size(), 2u);
}

TEST_F(KeyboardTest, StopWithoutARecordingPostsNothingAndIsSilent)
{
    StopRecording();
    testsupport::Flush();
    EXPECT_TRUE(Received().recordingDone.empty());
    EXPECT_TRUE(baseseam::TakeBeeps().empty());
}

TEST_F(KeyboardTest, ChannelChangeDuringARecordingAppliesToLaterNotes)
{
    PMSGCHUNK pFirst = StartRecording();
    Press(0x2C);
    WinSendMsg(w.hwndKeyboard, MWM_SETCHANNEL, MPFROMLONG(5), MPVOID);
    Release(0x2C);
    Press(0x2D);
    StopRecording();
    // A Note Off ends its note where it began; the key held at the stop
    // ends then.
    std::vector<ULONG> expected{Packed(0x90, 48, 64), Packed(0x80, 48, 64), Packed(0x95, 50, 64),
                                Packed(0x85, 50, 64)};
    EXPECT_EQ(Messages(midiseam::TakeDelivered()), expected);
    std::vector<ULONG> recorded;
    for (const auto& m : WalkChain(pFirst).msgs)
        recorded.push_back(m.ulMessage);
    EXPECT_EQ(recorded, expected);
}

// --- Focus -------------------------------------------------------------------------

// A key held while the focus leaves has its release delivered elsewhere:
// the window ends the note itself, on the channel it started on, with the
// release velocity, records that Note Off, and ignores the late release.
TEST_F(KeyboardTest, LosingTheFocusEndsHeldNotes)
{
    PMSGCHUNK pFirst = StartRecording();
    WinSendMsg(w.hwndKeyboard, MWM_SETRELEASE, MPFROMLONG(30), MPVOID);
    Press(0x2C);
    Press(0x10);
    Release(0x10);
    Press(0x07);
    WinSendMsg(w.hwndKeyboard, MWM_SETCHANNEL, MPFROMLONG(3), MPVOID);
    WinSetFocus(HWND_DESKTOP, w.hwndOther);
    testsupport::Flush();
    std::vector<ULONG> expected{Packed(0x90, 48, 64), Packed(0x90, 65, 64), Packed(0x80, 65, 30),
                                Packed(0x90, 73, 64), Packed(0x80, 73, 30), Packed(0x80, 48, 30)};
    // Both held notes end; the order among them is the window's own.
    auto sent = Messages(midiseam::TakeDelivered());
    ASSERT_EQ(sent.size(), expected.size());
    EXPECT_EQ(std::vector<ULONG>(sent.begin(), sent.begin() + 4), std::vector<ULONG>(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(std::multiset<ULONG>(sent.begin() + 4, sent.end()),
              std::multiset<ULONG>(expected.begin() + 4, expected.end()));

    // The late releases, should they arrive, send nothing more; the next
    // press of the key plays again.
    Release(0x2C);
    Release(0x07);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
    Press(0x2C);
    Release(0x2C);
    EXPECT_EQ(Messages(midiseam::TakeDelivered()),
              (std::vector<ULONG>{Packed(0x93, 48, 64), Packed(0x83, 48, 30)}));

    StopRecording();
    std::vector<ULONG> recorded;
    for (const auto& m : WalkChain(pFirst).msgs)
        recorded.push_back(m.ulMessage);
    EXPECT_EQ(recorded.size(), 8u);
    EXPECT_EQ(std::vector<ULONG>(recorded.begin(), recorded.begin() + 6), sent);
}

TEST_F(KeyboardTest, AClickTakesTheFocusOnlyWhenTheWindowHasNone)
{
    WinSetFocus(HWND_DESKTOP, w.hwndOther);
    testsupport::Flush();
    EXPECT_FALSE(This()->fIsSelected);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w.hwndKeyboard, WM_BUTTON1CLICK, MPFROM2SHORT(20, 20), MPVOID)), 0u);
    testsupport::Flush();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), w.hwndKeyboard);
    EXPECT_TRUE(This()->fIsSelected);
    // Clicks never play.
    WinSendMsg(w.hwndKeyboard, WM_BUTTON1CLICK, MPFROM2SHORT(20, 20), MPVOID);
    testsupport::Flush();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), w.hwndKeyboard);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
}
