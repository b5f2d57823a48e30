// The input focus and where keys go.
#include "support.h"

namespace wintest {
namespace {

using FocusTest = WinTest;

// Follows the input focus through the messages windows receive. Each test builds a parent with
// children, moves the focus or sends input, and then reads g_received, which is cleared after the
// setup wherever only the later messages count. Handlers put in g_handlers let a window react,
// which is how the focus is moved again while a change is still under way.
TEST_F(FocusTest, ChangeTellsTheLoserThenTheGainer)
{
    HWND top = MakeWindow();
    HWND a = MakeChild(top, 1, 0, 0, 10, 10);
    HWND b = MakeChild(top, 2, 20, 0, 10, 10);
    ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, a));
    ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, b));
    std::vector<Received> expected = {
        {a, WM_SETFOCUS, 0, TRUE},        // a gains, from no window
        {a, WM_SETFOCUS, ULONG(b), FALSE}, // a loses to b
        {b, WM_SETFOCUS, ULONG(a), TRUE},  // b gains from a
    };
    EXPECT_EQ(Only(WM_SETFOCUS), expected);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);

    g_received.clear();
    WinSetFocus(HWND_DESKTOP, b);
    EXPECT_TRUE(Only(WM_SETFOCUS).empty()) << "focus that does not move sends nothing";
}

TEST_F(FocusTest, FocusTakenInsideWmSetFocusWins)
{
    HWND top = MakeWindow();
    HWND a = MakeChild(top, 1, 0, 0, 10, 10);
    HWND b = MakeChild(top, 2, 20, 0, 10, 10);
    HWND c = MakeChild(top, 3, 40, 0, 10, 10);
    WinSetFocus(HWND_DESKTOP, a);
    // a hands the focus on to c when it loses it to b: b never hears of it.
    g_handlers[WM_SETFOCUS] = [a, c](HWND h, MPARAM, MPARAM mp2) {
        // A zero low word in mp2 means the window is losing the focus. The inner WinSetFocus runs
        // before the outer call for b has returned, and the inner one must prevail.
        if (h == a && !SHORT1FROMMP(mp2))
            WinSetFocus(HWND_DESKTOP, c);
        return MRFROMLONG(0);
    };
    g_received.clear();
    WinSetFocus(HWND_DESKTOP, b);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), c);
    for (const Received& r : Only(WM_SETFOCUS))
        EXPECT_FALSE(r.hwnd == b && r.mp2) << "b was told it has the focus";
}

TEST_F(FocusTest, DestroyedFocusWindowLeavesNoFocus)
{
    HWND top = MakeWindow();
    HWND a = MakeChild(top, 1, 0, 0, 10, 10);
    WinSetFocus(HWND_DESKTOP, a);
    WinDestroyWindow(a);
    // The focus does not pass to the parent or stay on the dead handle.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), NULLHANDLE);
}

TEST_F(FocusTest, KeysGoToTheFocusWindow)
{
    HWND top = MakeWindow();
    HWND a = MakeChild(top, 1, 0, 0, 10, 10);
    HWND b = MakeChild(top, 2, 20, 0, 10, 10);
    g_handlers[WM_CHAR] = [](HWND, MPARAM, MPARAM) { return MRFROMLONG(TRUE); };
    // Two targets in turn show that the key follows the focus and not the order in which the
    // children were made.
    for (HWND target : {a, b}) {
        WinSetFocus(HWND_DESKTOP, target);
        g_received.clear();
        ASSERT_TRUE(winseam::PressKey({.scan = 0x2C, .text = "z"}));
        std::vector<Received> chars = Only(WM_CHAR);
        ASSERT_EQ(chars.size(), 1u);
        EXPECT_EQ(chars[0].hwnd, target);
    }
}

TEST_F(FocusTest, ClickIsDownUpClickAndDoesNotMoveTheFocus)
{
    HWND top = MakeWindow();
    HWND a = MakeChild(top, 1, 0, 0, 10, 10);
    HWND b = MakeChild(top, 2, 20, 0, 30, 20);
    WinSetFocus(HWND_DESKTOP, a);
    g_received.clear();
    ASSERT_TRUE(winseam::ClickWindow(b, 5, 3));
    std::vector<Received> expected = {{b, WM_BUTTON1DOWN, MAKEULONG(5, 3), 0},
                                      {b, WM_BUTTON1UP, MAKEULONG(5, 3), 0},
                                      {b, WM_BUTTON1CLICK, MAKEULONG(5, 3), 0}};
    // Compares everything received, not just the button messages, so a stray WM_SETFOCUS would
    // fail here too. The position is packed with x in the low word: 5, 3 is 0x00030005.
    EXPECT_EQ(g_received, expected);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a) << "the window's procedure decides whether a click takes the focus";
}

} // namespace
} // namespace wintest
