// The keyboard window played for real: key events from xdotool on the test
// display go through the X server, Qt and the window system to the window,
// and what it sends is read from the MIDI service's capture output.
#include "displaysync.h"
#include "heap.h"
#include "fixture.h"
#include "pressed.h"
#include "needs.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <string>

using harness::Received;

namespace {

// The piano keys as xdotool names them on a US layout, lowest note first.
const char* const kUsKeys[] = {
    "z", "s", "x", "d", "c", "v", "g", "b", "h", "n", "j", "m", "comma", "l", "period", "semicolon",
    "slash", "q", "2", "w", "3", "e", "4", "r", "t", "6", "y", "7", "u", "i", "9", "o", "0", "p", "minus",
    "bracketleft",
};

bool IsNoteOff(ULONG ulMessage, BYTE bNote)
{
    return (ulMessage & 0xF0) == 0x80 && ((ulMessage >> 8) & 0xFF) == bNote;
}

class X11KeyboardTest : public KeyboardTest {
protected:
    X11KeyboardTest() { pszLayout = nullptr; }

    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        KeyboardTest::SetUp();
        if (HasFatalFailure())
            return;
        QUORVEL_NEED(testsupport::MissingXcb(QGuiApplication::platformName().toStdString()));
        ASSERT_EQ(Xdo({"keyup", "Shift_L", "Control_L", "Alt_L"}), 0);
        // Keys repeat after 200 ms, 40 times a second: a held key shows
        // its repeats in a fraction of the usual time.
        ASSERT_EQ(testsupport::RunWhilePumping({"xset", "r", "on", "r", "rate", "200", "40"}), 0);
        FocusOnScreen();
    }

    void TearDown() override
    {
        // Lost focus ends any note a test left sounding.
        KeyboardTest::TearDown();
        if (fLayoutChanged)
            testsupport::RunWhilePumping({"setxkbmap", "us"});
        if (!IsSkipped())
            testsupport::RunWhilePumping({"xset", "r", "rate"});
    }

    // Runs xdotool, and handles what it typed.
    static int Xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        int status = testsupport::RunWhilePumping(args);
        EXPECT_TRUE(testsupport::FlushDisplay());
        return status;
    }

    // Gives the test window the display's input focus and the keyboard
    // window the window system's.
    void FocusOnScreen()
    {
        unsigned long idWindow = winseam::NativeWindowId(w.hwndFrame);
        ASSERT_NE(idWindow, 0u);
        ASSERT_TRUE(winseam::ActivateWindow(w.hwndFrame));
        ASSERT_EQ(Xdo({"windowfocus", "--sync", std::to_string(idWindow)}), 0);
        testsupport::Flush();
        WinSetFocus(HWND_DESKTOP, w.hwndKeyboard);
        testsupport::Flush();
        ASSERT_TRUE(This()->fIsSelected);
        got.clear();
        midiseam::TakeDelivered();
        Received() = {};
    }

    void Collect()
    {
        for (const auto& d : midiseam::TakeDelivered())
            got.push_back(d);
    }

    bool WaitForCount(size_t count)
    {
        return testsupport::PumpUntil([&] {
            Collect();
            return got.size() >= count;
        });
    }

    // Taps the marker key (bracketleft, note 83) and waits for its Note Off:
    // every key typed before it has then been handled. The marker's own two
    // messages are dropped.
    void SyncWithMarker()
    {
        ASSERT_EQ(Xdo({"key", "bracketleft"}), 0);
        ASSERT_TRUE(testsupport::PumpUntil([&] {
            Collect();
            return !got.empty() && IsNoteOff(got.back().ulMessage, 83);
        }));
        ASSERT_GE(got.size(), 2u);
        got.resize(got.size() - 2);
    }

    std::vector<ULONG> GotMessages() const { return Messages(got); }

    // The frame got a key press (not a release) with this scan code.
    bool OwnerGotPress(UCHAR uchScan, USHORT fsModifiers = 0) const
    {
        for (const auto& c : Received().chars) {
            USHORT fs = SHORT1FROMMP(MPFROMLONG(c.mp1));
            if (c.hwnd == w.hwndFrame && CHAR4FROMMP(MPFROMLONG(c.mp1)) == uchScan && !(fs & KC_KEYUP) &&
                (fs & fsModifiers) == fsModifiers)
                return true;
        }
        return false;
    }

    std::vector<midiseam::Delivery> got;
    bool fLayoutChanged = false;
};

} // namespace

TEST_F(X11KeyboardTest, AHeldKeySendsOneNoteOnHoweverLongItRepeats)
{
    // Held past the server's auto-repeat delay: several repeats arrive.
    ASSERT_EQ(Xdo({"keydown", "z", "sleep", "0.6", "keyup", "z"}), 0);
    SyncWithMarker();
    EXPECT_EQ(GotMessages(), (std::vector<ULONG>{Packed(0x90, 48, 64), Packed(0x80, 48, 64)}));
}

TEST_F(X11KeyboardTest, NoteBytesOnChannelNineWithAttack100AndRelease0)
{
    WinSendMsg(w.hwndKeyboard, MWM_SETCHANNEL, MPFROMLONG(9), MPVOID);
    WinSendMsg(w.hwndKeyboard, MWM_SETATTACK, MPFROMLONG(100), MPVOID);
    WinSendMsg(w.hwndKeyboard, MWM_SETRELEASE, MPFROMLONG(0), MPVOID);
    ASSERT_EQ(Xdo({"key", "q"}), 0);
    SyncWithMarker();
    EXPECT_EQ(GotMessages(), (std::vector<ULONG>{0x00644199u, 0x00004189u}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].source, midi.minstApplication);
    EXPECT_LE(got[0].ulStamp, got[1].ulStamp);
}

TEST_F(X11KeyboardTest, ShiftCtrlOrAltHeldPlaysNothing)
{
    // The modifier goes down first and up last, as a person types.
    for (const char* pszModifier : {"Shift_L", "Control_L", "Alt_L"})
        ASSERT_EQ(Xdo({"keydown", pszModifier, "keydown", "q", "keyup", "q", "keyup", pszModifier}), 0);
    // A key released while Shift is held still ends its note: Shift
    // pressed during a chord must not leave it sounding.
    ASSERT_EQ(Xdo({"keydown", "w", "keydown", "Shift_L", "keyup", "w", "keyup", "Shift_L"}), 0);
    SyncWithMarker();
    EXPECT_EQ(GotMessages(), (std::vector<ULONG>{Packed(0x90, 67, 64), Packed(0x80, 67, 64)}));
    EXPECT_TRUE(OwnerGotPress(0x10, KC_SHIFT));
    EXPECT_TRUE(OwnerGotPress(0x10, KC_CTRL));
    EXPECT_TRUE(OwnerGotPress(0x10, KC_ALT));
}

TEST_F(X11KeyboardTest, KeysThatAreNoPianoKeysGoToTheOwner)
{
    const std::pair<const char*, UCHAR> keys[] = {
        {"Tab", 15},      {"Return", 28},    {"BackSpace", 14},  {"Escape", 1},     {"1", 2},
        {"space", 57},    {"F1", 59},        {"equal", 13},      {"bracketright", 27}, {"apostrophe", 40},
        {"grave", 41},    {"backslash", 43}, {"Shift_L", 42},    {"Control_L", 29},
    };
    for (const auto& [name, scan] : keys)
        ASSERT_EQ(Xdo({"key", name}), 0) << name;
    SyncWithMarker();
    EXPECT_TRUE(GotMessages().empty());
    for (const auto& [name, scan] : keys)
        EXPECT_TRUE(OwnerGotPress(scan)) << name;
}

// 5, 8, a, f and k lie in the played rows but have no key on the keyboard:
// they play nothing, and neither they nor their releases reach the dialog.
TEST_F(X11KeyboardTest, TheFiveGapKeysPlayNothingAndStayTheKeyboards)
{
    const std::pair<const char*, UCHAR> gaps[] = {{"5", 6}, {"8", 9}, {"a", 30}, {"f", 33}, {"k", 37}};
    for (const auto& [name, scan] : gaps)
        ASSERT_EQ(Xdo({"key", name}), 0) << name;
    SyncWithMarker();
    EXPECT_TRUE(GotMessages().empty());
    for (const auto& c : Received().chars)
        for (const auto& [name, scan] : gaps)
            EXPECT_NE(CHAR4FROMMP(MPFROMLONG(c.mp1)), scan) << name;
}

class X11RecordCount : public X11KeyboardTest, public ::testing::WithParamInterface<int> {};

// Played keys recorded into chunks of 100 with their times from the start.
TEST_P(X11RecordCount, RecordsPlayedKeysIntoChainedChunks)
{
    const int cMsgs = GetParam();
    PMSGCHUNK pFirst = StartRecording();
    ULONG ulStart = This()->ulStartTime;
    std::vector<std::string> args{"key", "--delay", "8"};
    for (int i = 0; i < cMsgs / 2; i++)
        args.push_back(kUsKeys[i % 36]);
    ASSERT_EQ(Xdo(args), 0);
    const char* pszLast = kUsKeys[(cMsgs / 2) % 36];
    if (cMsgs % 2) {
        ASSERT_EQ(Xdo({"keydown", pszLast}), 0);
    }
    ASSERT_TRUE(WaitForCount(cMsgs));
    StopRecording();
    // A key held at the stop ends then, in the recording too; its release
    // afterwards sends nothing more.
    if (cMsgs % 2) {
        ASSERT_TRUE(WaitForCount(cMsgs + 1));
        ASSERT_EQ(Xdo({"keyup", pszLast}), 0);
        SyncWithMarker();
        EXPECT_EQ(got.size(), static_cast<size_t>(cMsgs + 1));
    }
    const int cRecorded = cMsgs + cMsgs % 2;
    testsupport::Flush();
    EXPECT_EQ(Received().recordingDone, (std::vector<ULONG>{static_cast<ULONG>(cRecorded)}));

    Chain chain = WalkChain(pFirst);
    std::vector<ULONG> lengths(cRecorded / CHUNK_MSGS, CHUNK_MSGS);
    lengths.push_back(cRecorded % CHUNK_MSGS);
    EXPECT_EQ(chain.lengths, lengths);
    ASSERT_EQ(chain.msgs.size(), static_cast<size_t>(cRecorded));
    for (int i = 0; i < cRecorded; i++) {
        EXPECT_EQ(chain.msgs[i].ulMessage, got[i].ulMessage) << i;
        EXPECT_EQ(chain.msgs[i].ulTime, got[i].ulStamp - ulStart) << i;
    }
    // Alternating Note On and Note Off of the same key.
    for (int i = 0; i + 1 < cRecorded; i += 2) {
        EXPECT_EQ(chain.msgs[i].ulMessage & 0xF0, 0x90u) << i;
        EXPECT_EQ(chain.msgs[i + 1].ulMessage, chain.msgs[i].ulMessage - 0x10) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, X11RecordCount, ::testing::Values(99, 100, 250),
                         [](const auto& info) { return std::to_string(info.param) + "Messages"; });

TEST_F(X11KeyboardTest, NoMemoryForTheNextChunkStopsTheRecordingAtOneHundred)
{
    PMSGCHUNK pFirst = StartRecording();
    std::vector<std::string> args{"key", "--delay", "8"};
    for (int i = 0; i < 49; i++)
        args.push_back(kUsKeys[i % 36]);
    ASSERT_EQ(Xdo(args), 0);
    ASSERT_EQ(Xdo({"keydown", "x"}), 0);
    ASSERT_TRUE(WaitForCount(99));
    testheap::FailNthCalloc(1, sizeof(MSGCHUNK));
    ASSERT_EQ(Xdo({"keyup", "x"}), 0);
    ASSERT_TRUE(WaitForCount(100));
    testheap::Disarm();
    EXPECT_TRUE(testheap::Failed());
    ASSERT_EQ(Xdo({"key", "c"}), 0); // still sounds, no longer recorded
    ASSERT_TRUE(WaitForCount(102));
    testsupport::Flush();
    EXPECT_EQ(Received().recordingDone, (std::vector<ULONG>{100}));
    EXPECT_EQ(baseseam::TakeBeeps().size(), 2u);
    Chain chain = WalkChain(pFirst);
    EXPECT_EQ(chain.lengths, (std::vector<ULONG>{100}));
    EXPECT_EQ(chain.msgs.back().ulMessage, Packed(0x80, 50, 64));
}

// Tab moves the focus away while z is held: the note ends as the focus
// leaves, and the release, which now reaches the other window, adds nothing.
TEST_F(X11KeyboardTest, TabWhileAKeyIsHeldEndsItsNote)
{
    harness::SetTabMovesFocus(true);
    PMSGCHUNK pFirst = StartRecording();
    ASSERT_EQ(Xdo({"keydown", "z", "key", "Tab", "keyup", "z"}), 0);
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        for (const auto& c : Received().chars)
            if (c.hwnd == w.hwndOther && CHAR4FROMMP(MPFROMLONG(c.mp1)) == 0x2C &&
                (SHORT1FROMMP(MPFROMLONG(c.mp1)) & KC_KEYUP))
                return true;
        return false;
    }));
    testsupport::Flush();
    Collect();
    std::vector<ULONG> expected{Packed(0x90, 48, 64), Packed(0x80, 48, 64)};
    EXPECT_EQ(GotMessages(), expected);
    StopRecording();
    std::vector<ULONG> recorded;
    for (const auto& m : WalkChain(pFirst).msgs)
        recorded.push_back(m.ulMessage);
    EXPECT_EQ(recorded, expected);
}

TEST_F(X11KeyboardTest, LabelsOfTheUsLayout)
{
    fLayoutChanged = true;
    ASSERT_EQ(testsupport::RunWhilePumping({"setxkbmap", "us"}), 0);
    MakeWindow();
    ASSERT_NE(This()->pchMajorKeys, nullptr);
    ASSERT_NE(This()->pchMinorKeys, nullptr);
    EXPECT_STREQ(This()->pchMajorKeys, "zxcvbnm,./qwertyuiop[");
    EXPECT_STREQ(This()->pchMinorKeys, "sdghjl;2346790-");
}

// On a German layout the labels follow the layout (in code page 850) while
// the notes stay with the physical keys: z, on scan code 0x15, plays 74.
TEST_F(X11KeyboardTest, LabelsOfTheGermanLayoutWithTheNotesUnchanged)
{
    fLayoutChanged = true;
    ASSERT_EQ(testsupport::RunWhilePumping({"setxkbmap", "de"}), 0);
    MakeWindow();
    FocusOnScreen();
    ASSERT_NE(This()->pchMajorKeys, nullptr);
    ASSERT_NE(This()->pchMinorKeys, nullptr);
    EXPECT_STREQ(This()->pchMajorKeys, "yxcvbnm,.-qwertzuiop\x81");
    EXPECT_STREQ(This()->pchMinorKeys, "sdghjl\x94"
                                       "2346790\xE1");
    ASSERT_EQ(Xdo({"key", "z", "y"}), 0);
    ASSERT_TRUE(WaitForCount(4));
    EXPECT_EQ(GotMessages(), (std::vector<ULONG>{Packed(0x90, 74, 64), Packed(0x80, 74, 64), Packed(0x90, 48, 64),
                                                 Packed(0x80, 48, 64)}));
}

// How the notes of a held chord end.
enum class ChordEnd { Release, FocusLeaves, StopWhileRecording };

const char* NameOf(ChordEnd end)
{
    switch (end) {
    case ChordEnd::Release:
        return "Released";
    case ChordEnd::FocusLeaves:
        return "FocusLeaves";
    default:
        return "StopWhileRecording";
    }
}

void PrintTo(ChordEnd end, std::ostream* os)
{
    *os << NameOf(end);
}

class X11PressedKeys : public X11KeyboardTest, public ::testing::WithParamInterface<ChordEnd> {};

// A chord held on the real keyboard shows its keys pressed (their fill
// changed, outline and labels kept, every other pixel as at rest) until
// its notes end, whichever way they end; then the keys are as at rest.
TEST_P(X11PressedKeys, HeldKeysAreDrawnPressedUntilTheirNotesEnd)
{
    const ChordEnd end = GetParam();
    harness::SetTabMovesFocus(true);
    const winseam::Image rest = harness::Grab(w.hwndKeyboard);
    // C, E and G, and C sharp among them.
    const std::pair<const char*, UCHAR> chord[] = {{"z", 0x2C}, {"c", 0x2E}, {"b", 0x30}, {"s", 0x1F}};
    std::vector<KeyBox> keys;
    for (const auto& [name, scan] : chord)
        keys.push_back(KeyBoxOf(PianoKeys().at(scan)));
    if (end == ChordEnd::StopWhileRecording)
        StartRecording();

    std::vector<std::string> down{"keydown"}, up{"keyup"};
    for (const auto& [name, scan] : chord) {
        down.push_back(name);
        up.push_back(name);
    }
    ASSERT_EQ(Xdo(down), 0);
    ASSERT_TRUE(WaitForCount(4));
    testsupport::Flush();
    winseam::Image held = harness::Grab(w.hwndKeyboard);
    held.SavePng("midiwin-held-chord.png");
    for (size_t i = 0; i < keys.size(); i++) {
        SCOPED_TRACE(chord[i].first);
        ExpectPressed(held, rest, keys[i]);
    }
    EXPECT_EQ(DifferencesOffKeys(held, rest, keys, 0, 0, rest.width - 1, rest.height - 1), 0);

    switch (end) {
    case ChordEnd::Release:
        ASSERT_EQ(Xdo(up), 0);
        break;
    case ChordEnd::FocusLeaves:
        ASSERT_EQ(Xdo({"key", "Tab"}), 0);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !This()->fIsSelected; }));
        break;
    case ChordEnd::StopWhileRecording:
        StopRecording();
        break;
    }
    ASSERT_TRUE(WaitForCount(8));
    testsupport::Flush();
    winseam::Image after = harness::Grab(w.hwndKeyboard);
    // Only the border may differ: it follows the focus.
    EXPECT_EQ(DifferencesOffKeys(after, rest, {}, 2, 2, rest.width - 3, rest.height - 3), 0);
    if (end != ChordEnd::FocusLeaves) {
        EXPECT_EQ(DifferencesOffKeys(after, rest, {}, 0, 0, rest.width - 1, rest.height - 1), 0);
    }
    // The late releases send nothing.
    ASSERT_EQ(Xdo(up), 0);
    if (end != ChordEnd::FocusLeaves) {
        SyncWithMarker();
        EXPECT_EQ(got.size(), 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(Chord, X11PressedKeys,
                         ::testing::Values(ChordEnd::Release, ChordEnd::FocusLeaves, ChordEnd::StopWhileRecording),
                         [](const auto& info) { return std::string(NameOf(info.param)); });
