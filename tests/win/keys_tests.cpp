// Key events from the host become WM_CHAR.
#include "support.h"

#include "window.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

#include <functional>
#include <utility>

namespace wintest {
namespace {

// Checks how key strokes given to winseam::PressKey and ReleaseKey turn into WM_CHAR, and above
// all how the keys already down affect the result. Single strokes are compared field by field,
// whole sequences by their press, repeat and release kinds, and a last test breaks a hold by
// taking the focus away. Which keys are down carries over from one stroke to the next, so the
// cases in a table must leave their keys released, and the log is emptied before each case.
class KeysTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        m_hwnd = MakeWindow();
        WinSetFocus(HWND_DESKTOP, m_hwnd);
        g_handlers[WM_CHAR] = [](HWND, MPARAM, MPARAM) { return MRFROMLONG(TRUE); };
        g_received.clear();
    }
    HWND m_hwnd = NULLHANDLE;
};

// The stroke to send comes first, then the fields expected back: flags and scan from mp1, ch and
// vk from mp2.
struct KeyCase {
    const char* what;
    winseam::Key key;
    bool release;
    USHORT flags;
    UCHAR scan;
    USHORT ch;
    USHORT vk;
};

// The "repeat" row sends a marked press with no press before it: the host's mark alone must give
// KC_PREVDOWN. In the "release" row the key is already up again, and the message must still come.
const KeyCase kKeyCases[] = {
    {"letter", {.scan = 0x2C, .text = "z"}, false, KC_SCANCODE | KC_CHAR, 0x2C, 'z', 0},
    {"release", {.scan = 0x2C, .text = "z"}, true, KC_SCANCODE | KC_CHAR | KC_KEYUP, 0x2C, 'z', 0},
    {"repeat", {.scan = 0x10, .text = "q", .autoRepeat = true}, false, KC_SCANCODE | KC_CHAR | KC_PREVDOWN, 0x10,
     'q', 0},
    {"shift", {.scan = 0x2C, .modifiers = KC_SHIFT, .text = "Z"}, false, KC_SCANCODE | KC_CHAR | KC_SHIFT, 0x2C,
     'Z', 0},
    {"ctrl keeps the letter", {.scan = 0x2C, .modifiers = KC_CTRL, .text = "\x1a"}, false,
     KC_SCANCODE | KC_CHAR | KC_CTRL, 0x2C, 'z', 0},
    {"alt", {.scan = 0x21, .modifiers = KC_ALT, .text = "f"}, false, KC_SCANCODE | KC_CHAR | KC_ALT, 0x21, 'f', 0},
    {"code page 850", {.scan = 0x1A, .text = "\xc3\xbc"}, false, KC_SCANCODE | KC_CHAR, 0x1A, 0x81, 0},
    {"tab", {.scan = 0x0F, .vk = VK_TAB, .text = "\t"}, false, KC_SCANCODE | KC_CHAR | KC_VIRTUALKEY, 0x0F, 9,
     VK_TAB},
    {"back tab", {.scan = 0x0F, .vk = VK_BACKTAB, .modifiers = KC_SHIFT}, false,
     KC_SCANCODE | KC_VIRTUALKEY | KC_SHIFT, 0x0F, 0, VK_BACKTAB},
    {"enter", {.scan = 0x1C, .vk = VK_NEWLINE, .text = "\r"}, false, KC_SCANCODE | KC_CHAR | KC_VIRTUALKEY, 0x1C,
     13, VK_NEWLINE},
    {"escape", {.scan = 0x01, .vk = VK_ESC, .text = "\x1b"}, false, KC_SCANCODE | KC_CHAR | KC_VIRTUALKEY, 0x01,
     0x1B, VK_ESC},
    {"F10", {.scan = 0x44, .vk = VK_F10}, false, KC_SCANCODE | KC_VIRTUALKEY, 0x44, 0, VK_F10},
    // The state after the key: pressing Shift is already shifted.
    {"shift key", {.scan = 0x2A, .vk = VK_SHIFT}, false, KC_SCANCODE | KC_VIRTUALKEY | KC_SHIFT, 0x2A, 0, VK_SHIFT},
    {"no scan code", {.text = "x"}, false, KC_CHAR, 0, 'x', 0},
};

TEST_F(KeysTest, KeyEventsBecomeWmChar)
{
    for (const KeyCase& c : kKeyCases) {
        g_received.clear();
        ASSERT_TRUE(c.release ? winseam::ReleaseKey(c.key) : winseam::PressKey(c.key)) << c.what;
        std::vector<Received> chars = Only(WM_CHAR);
        ASSERT_EQ(chars.size(), 1u) << c.what;
        EXPECT_EQ(chars[0].hwnd, m_hwnd) << c.what;
        MPARAM mp1 = MPFROMLONG(chars[0].mp1), mp2 = MPFROMLONG(chars[0].mp2);
        EXPECT_EQ(SHORT1FROMMP(mp1), c.flags) << c.what;
        EXPECT_EQ(CHAR3FROMMP(mp1), 1) << c.what << ": repeat count";
        EXPECT_EQ(CHAR4FROMMP(mp1), c.scan) << c.what;
        EXPECT_EQ(SHORT1FROMMP(mp2), c.ch) << c.what;
        EXPECT_EQ(SHORT2FROMMP(mp2), c.vk) << c.what;
        // Each case starts with every key up.
        winseam::Key up = c.key;
        // The mark has to go, since a release marked as a repeat is taken as part of a hold and
        // gives no message. Without a real release the "ctrl keeps the letter" row, which presses
        // scan 0x2C just after "shift" did, would look like a repeat and gain KC_PREVDOWN.
        up.autoRepeat = false;
        if (!c.release)
            winseam::ReleaseKey(up);
    }
}

// The WM_CHAR kinds (KC_KEYUP, KC_PREVDOWN) and scan codes received.
std::vector<std::pair<USHORT, UCHAR>> KeyKinds()
{
    std::vector<std::pair<USHORT, UCHAR>> out;
    for (const Received& r : Only(WM_CHAR)) {
        MPARAM mp1 = MPFROMLONG(r.mp1);
        // The cast is needed because & yields an int, which would narrow inside the braces.
        out.push_back({static_cast<USHORT>(SHORT1FROMMP(mp1) & (KC_KEYUP | KC_PREVDOWN)), CHAR4FROMMP(mp1)});
    }
    return out;
}

// One host event; entries that give two values are unmarked.
struct Stroke {
    bool release;
    ULONG scan;
    bool autoRepeat = false;
};

// strokes and expected can differ in length: the first row sends six strokes but expects four
// messages, as its two marked releases are swallowed.
struct StreamCase {
    const char* what;
    std::vector<Stroke> strokes;
    std::vector<std::pair<USHORT, UCHAR>> expected;
};

constexpr UCHAR kZ = 0x2C, kQ = 0x10;
constexpr USHORT kUp = KC_KEYUP, kRepeat = KC_PREVDOWN;

// How the host may report held keys; the window always sees one press,
// presses marked as already down, one release.
const StreamCase kStreamCases[] = {
    {"repeats as release-press pairs Qt marks",
     {{false, kZ}, {true, kZ, true}, {false, kZ, true}, {true, kZ, true}, {false, kZ, true}, {true, kZ}},
     {{0, kZ}, {kRepeat, kZ}, {kRepeat, kZ}, {kUp, kZ}}},
    {"repeats as presses alone, unmarked",
     {{false, kZ}, {false, kZ}, {false, kZ}, {true, kZ}},
     {{0, kZ}, {kRepeat, kZ}, {kRepeat, kZ}, {kUp, kZ}}},
    {"a press after the release is new", {{false, kZ}, {true, kZ}, {false, kZ}, {true, kZ}},
     {{0, kZ}, {kUp, kZ}, {0, kZ}, {kUp, kZ}}},
    {"a release never seen pressed", {{true, kZ}}, {{kUp, kZ}}},
    {"two keys held at once",
     {{false, kZ}, {false, kQ}, {false, kZ}, {true, kZ}, {false, kQ}, {false, kZ}, {true, kQ}, {true, kZ}},
     {{0, kZ}, {0, kQ}, {kRepeat, kZ}, {kUp, kZ}, {kRepeat, kQ}, {0, kZ}, {kUp, kQ}, {kUp, kZ}}},
};

// Keys are tracked by scan code, not as one "last key". In the two-key row z is released while q
// stays down, so the next q is still a repeat but the next z is a new press.
TEST_F(KeysTest, HeldKeysArePressesMarkedAsAlreadyDown)
{
    for (const StreamCase& c : kStreamCases) {
        g_received.clear();
        for (const Stroke& s : c.strokes) {
            winseam::Key key{.scan = s.scan, .autoRepeat = s.autoRepeat};
            // Success is required even for a marked release that gives the window no message.
            ASSERT_TRUE(s.release ? winseam::ReleaseKey(key) : winseam::PressKey(key)) << c.what;
        }
        EXPECT_EQ(KeyKinds(), c.expected) << c.what;
    }
}

// The keys a window had down are forgotten when it loses the focus: their
// releases go elsewhere, and the next press must not look like a repeat.
TEST_F(KeysTest, LosingTheFocusForgetsTheKeysDown)
{
    HWND other = MakeWindow();
    winseam::Key z{.scan = kZ};
    using Leave = std::function<void()>;
    const std::pair<const char*, Leave> ways[] = {
        {"focus to another window and back",
         [&] {
             WinSetFocus(HWND_DESKTOP, other);
             WinSetFocus(HWND_DESKTOP, m_hwnd);
         }},
        // What Qt sends the focus widget when a popup takes the keyboard.
        {"Qt's focus lost to a popup",
         [&] {
             // sendEvent delivers at once and leaves ownership with the caller, so an event on the
             // stack will do.
             QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
             QApplication::sendEvent(pmwin::FromHandle(m_hwnd)->host, &out);
         }},
    };
    for (const auto& [what, leave] : ways) {
        winseam::PressKey(z);
        leave();
        // Drops the first press and whatever leaving caused. z has had no release so far, so a
        // remembered key would make the next press kRepeat instead of 0.
        g_received.clear();
        winseam::PressKey(z);
        winseam::ReleaseKey(z);
        std::vector<std::pair<USHORT, UCHAR>> expected = {{0, kZ}, {kUp, kZ}};
        EXPECT_EQ(KeyKinds(), expected) << what;
    }
}

} // namespace
} // namespace wintest
