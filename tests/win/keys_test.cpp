// Key events from the host become WM_CHAR.
#include "support.h"

namespace wintest {
namespace {

// Feeds key strokes to the focused window through winseam::PressKey and ReleaseKey and checks the
// WM_CHAR messages that result. The fixture makes a window, gives it the focus and empties the
// log; messages then gather in g_received, which the tests read back through Only(WM_CHAR). One
// test runs a table of single strokes and compares the unpacked message fields; the other sends a
// whole held-key sequence and compares the order of press, repeats and release.
class KeysTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        m_hwnd = MakeWindow();
        WinSetFocus(HWND_DESKTOP, m_hwnd);
        g_handlers[WM_CHAR] = [](HWND, MPARAM, MPARAM) { return MRFROMLONG(TRUE); };
        // Cleared last, so that anything logged while the window was made and focused is gone
        // before a test starts.
        g_received.clear();
    }
    HWND m_hwnd = NULLHANDLE;
};

// key and release are the input; flags and scan are expected in mp1, ch and vk in mp2.
struct KeyCase {
    const char* what;
    winseam::Key key;
    bool release;
    USHORT flags;
    UCHAR scan;
    USHORT ch;
    USHORT vk;
};

// In these rows KC_CHAR goes with text, KC_VIRTUALKEY with a vk and KC_SCANCODE with a nonzero
// scan. Text can differ from the character expected: with Ctrl the host's 0x1A must come out as
// 'z', and the UTF-8 pair C3 BC as the single byte 0x81.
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
        // Fatal on a mismatch, because chars[0] is read next.
        ASSERT_EQ(chars.size(), 1u) << c.what;
        EXPECT_EQ(chars[0].hwnd, m_hwnd) << c.what;
        MPARAM mp1 = MPFROMLONG(chars[0].mp1), mp2 = MPFROMLONG(chars[0].mp2);
        EXPECT_EQ(SHORT1FROMMP(mp1), c.flags) << c.what;
        EXPECT_EQ(CHAR3FROMMP(mp1), 1) << c.what << ": repeat count";
        EXPECT_EQ(CHAR4FROMMP(mp1), c.scan) << c.what;
        EXPECT_EQ(SHORT1FROMMP(mp2), c.ch) << c.what;
        EXPECT_EQ(SHORT2FROMMP(mp2), c.vk) << c.what;
    }
}

// A held key: the host sends release+press pairs marked as repeats; the
// window sees one press, repeats marked as already down, one release.
TEST_F(KeysTest, AutoRepeatIsPressesWithoutReleases)
{
    winseam::Key z{.scan = 0x2C, .text = "z"};
    winseam::Key repeat = z;
    repeat.autoRepeat = true;
    winseam::PressKey(z);
    // Six marked events must add just three messages: the marked releases vanish, the marked
    // presses carry KC_PREVDOWN.
    for (int i = 0; i < 3; ++i) {
        winseam::ReleaseKey(repeat);
        winseam::PressKey(repeat);
    }
    winseam::ReleaseKey(z);
    std::vector<USHORT> kinds;
    for (const Received& r : Only(WM_CHAR))
        kinds.push_back(SHORT1FROMMP(MPFROMLONG(r.mp1)) & (KC_KEYUP | KC_PREVDOWN));
    std::vector<USHORT> expected = {0, KC_PREVDOWN, KC_PREVDOWN, KC_PREVDOWN, KC_KEYUP};
    EXPECT_EQ(kinds, expected);
}

} // namespace
} // namespace wintest
