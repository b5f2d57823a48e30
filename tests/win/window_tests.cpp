// Classes, window words, creation and destruction.
#include "support.h"

#include <cstring>

namespace wintest {
namespace {

using WindowTest = WinTest;

// Each call has one bad argument and is otherwise valid, so a refusal can only come from that
// argument.
TEST_F(WindowTest, UnknownClassAndParentMakeNoWindow)
{
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "NoSuchClass", "", 0, 0, 0, 10, 10, NULLHANDLE, HWND_TOP, 1, nullptr,
                              nullptr),
              NULLHANDLE);
    // Here the class is the registered one and the parent handle is bad, the reverse of the call
    // above.
    EXPECT_EQ(WinCreateWindow(0x7777, kClass, "", 0, 0, 0, 10, 10, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr),
              NULLHANDLE);
    EXPECT_FALSE(WinRegisterClass(g_hab, "", RecordingProc, 0, 4));
    EXPECT_FALSE(WinRegisterClass(g_hab, "NoProc", nullptr, 0, 4));
}

TEST_F(WindowTest, WindowWordsHoldPointersPerWindow)
{
    HWND a = MakeWindow();
    HWND b = MakeWindow();
    int x = 0, y = 0;
    // A pointer above 4 GiB only survives in a pointer-sized word.
    auto* high = reinterpret_cast<void*>(uintptr_t{0x7fff12345678});
    // This has to run before the first WinSetWindowPtr, while the words still hold what creation
    // left in them.
    EXPECT_EQ(WinQueryWindowPtr(a, QWL_USER), nullptr) << "words start at zero";
    ASSERT_TRUE(WinSetWindowPtr(a, QWL_USER, &x));
    // The second window gets a different pointer at the same offset, so storage shared by the
    // class would show up when both are read back.
    ASSERT_TRUE(WinSetWindowPtr(b, QWL_USER, &y));
    ASSERT_TRUE(WinSetWindowPtr(a, 4, high));
    // Read only after offset 4 was written: where a pointer is wider than 4 bytes, storing it at
    // raw byte offsets would have overwritten part of this word.
    EXPECT_EQ(WinQueryWindowPtr(a, QWL_USER), &x);
    EXPECT_EQ(WinQueryWindowPtr(b, QWL_USER), &y);
    EXPECT_EQ(WinQueryWindowPtr(a, 4), high);
    // The class has 8 bytes: two words, nothing beyond, nothing between.
    EXPECT_FALSE(WinSetWindowPtr(a, 8, &x));
    // Offset 2 lies inside the 8 bytes but starts no word; only 0 and 4 do.
    EXPECT_FALSE(WinSetWindowPtr(a, 2, &x));
    EXPECT_EQ(WinQueryWindowPtr(a, 8), nullptr);
}

TEST_F(WindowTest, CreateSendsWmCreateWithTheWindowReady)
{
    ULONG wordOk = 0;
    RECTL rcl{};
    // The handler runs inside the create call, so it only stores what it sees in locals; the
    // checks follow once the call has returned. It holds references to those locals and must not
    // run after the test body ends.
    g_handlers[WM_CREATE] = [&](HWND hwnd, MPARAM, MPARAM) {
        int dummy;
        wordOk = WinSetWindowPtr(hwnd, QWL_USER, &dummy);
        WinQueryWindowRect(hwnd, &rcl);
        return MRFROMLONG(0);
    };
    HWND hwnd = MakeWindow(123, 45);
    ASSERT_NE(hwnd, NULLHANDLE);
    // Checked with ASSERT because the next line indexes the first element.
    ASSERT_EQ(Only(WM_CREATE).size(), 1u);
    EXPECT_EQ(Only(WM_CREATE)[0].hwnd, hwnd);
    EXPECT_TRUE(wordOk);
    // The rectangle is in the window's own coordinates, so it starts at 0,0 and its right and top
    // edges equal the requested size, 123 by 45.
    EXPECT_EQ(rcl.xLeft, 0);
    EXPECT_EQ(rcl.yBottom, 0);
    EXPECT_EQ(rcl.xRight, 123);
    EXPECT_EQ(rcl.yTop, 45);
    EXPECT_TRUE(WinIsWindowVisible(hwnd));
}

TEST_F(WindowTest, CreateResultOneAbandonsTheWindow)
{
    HWND seen = NULLHANDLE;
    HWND child = NULLHANDLE;
    int calls = 0;
    g_handlers[WM_CREATE] = [&](HWND hwnd, MPARAM, MPARAM) {
        // The child has the same class, so creating it enters this handler again. The first call
        // sees 0 and goes on; the nested one sees 1 and returns here, without which the handler
        // would create children endlessly.
        if (calls++ > 0)
            return MRFROMLONG(0); // the child is created normally
        // Creation will return NULLHANDLE, so this is the only place to learn the handle of the
        // refused window.
        seen = hwnd;
        child = WinCreateWindow(hwnd, kClass, "", WS_VISIBLE, 0, 0, 5, 5, NULLHANDLE, HWND_TOP, 7, nullptr, nullptr);
        return MRFROMLONG(1);
    };
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, kClass, "", WS_VISIBLE, 0, 0, 50, 50, NULLHANDLE, HWND_TOP, 1, nullptr,
                                nullptr);
    EXPECT_EQ(hwnd, NULLHANDLE);
    ASSERT_NE(seen, NULLHANDLE);
    ASSERT_NE(child, NULLHANDLE);
    EXPECT_FALSE(WinIsWindow(g_hab, seen));
    EXPECT_FALSE(WinIsWindow(g_hab, child)) << "what the refused window made goes with it";
    // The refused window never existed for its procedure: no WM_DESTROY;
    // its child did.
    std::vector<Received> destroys = Only(WM_DESTROY);
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0].hwnd, child);
}

TEST_F(WindowTest, DestroySendsWmDestroyParentFirstAndKillsTheHandles)
{
    HWND top = WinCreateWindow(HWND_DESKTOP, kClass, "", WS_VISIBLE, 0, 0, 50, 50, NULLHANDLE, HWND_TOP, 1, nullptr,
                               nullptr);
    HWND child = MakeChild(top, 2, 0, 0, 10, 10);
    HWND grandchild = MakeChild(child, 3, 0, 0, 5, 5);
    // Drops the creation messages, since the whole recording is compared below and one extra
    // message would fail it.
    g_received.clear();
    ASSERT_TRUE(WinDestroyWindow(top));
    std::vector<Received> expected = {{top, WM_DESTROY, 0, 0}, {child, WM_DESTROY, 0, 0},
                                      {grandchild, WM_DESTROY, 0, 0}};
    EXPECT_EQ(g_received, expected);
    for (HWND h : {top, child, grandchild})
        EXPECT_FALSE(WinIsWindow(g_hab, h));
    // A new window never gets a handle that was in use.
    HWND next = MakeWindow();
    EXPECT_NE(next, top);
    EXPECT_NE(next, child);
    EXPECT_NE(next, grandchild);
}

// Each entry calls the API on a handle that is no longer a window.
TEST_F(WindowTest, DeadHandlesFailSoftly)
{
    HWND hwnd = MakeWindow();
    ASSERT_TRUE(WinDestroyWindow(hwnd));
    // The handle is already dead, so it is taken off the fixture's list of windows.
    m_windows.clear();
    RECTL rcl{1, 2, 3, 4};
    char text[8] = "x";
    int dummy;
    // The calls report failure in different ways (FALSE, nullptr, NULLHANDLE or 0), so each lambda
    // turns its own into true, and the name tells which one broke.
    struct Case {
        const char* what;
        std::function<bool()> fails;
    };
    const Case cases[] = {
        {"WinDestroyWindow", [&] { return !WinDestroyWindow(hwnd); }},
        {"WinSetWindowPtr", [&] { return !WinSetWindowPtr(hwnd, QWL_USER, &dummy); }},
        {"WinQueryWindowPtr", [&] { return WinQueryWindowPtr(hwnd, QWL_USER) == nullptr; }},
        {"WinQueryWindow", [&] { return WinQueryWindow(hwnd, QW_PARENT) == NULLHANDLE; }},
        {"WinQueryWindowRect", [&] { return !WinQueryWindowRect(hwnd, &rcl); }},
        {"WinSendMsg", [&] { return WinSendMsg(hwnd, WM_USER, MPVOID, MPVOID) == nullptr; }},
        {"WinPostMsg", [&] { return !WinPostMsg(hwnd, WM_USER, MPVOID, MPVOID); }},
        {"WinSetFocus", [&] { return !WinSetFocus(HWND_DESKTOP, hwnd); }},
        {"WinGetPS", [&] { return WinGetPS(hwnd) == NULLHANDLE; }},
        {"WinBeginPaint", [&] { return WinBeginPaint(hwnd, NULLHANDLE, &rcl) == NULLHANDLE; }},
        {"WinQueryWindowText", [&] { return WinQueryWindowText(hwnd, sizeof text, text) == 0; }},
        {"WinShowWindow", [&] { return !WinShowWindow(hwnd, TRUE); }},
        {"WinDefWindowProc", [&] { return WinDefWindowProc(hwnd, WM_CHAR, MPVOID, MPVOID) == nullptr; }},
    };
    g_received.clear();
    for (const Case& c : cases)
        EXPECT_TRUE(c.fails()) << c.what;
    // Not even WinSendMsg may reach the window procedure through a dead handle.
    EXPECT_TRUE(g_received.empty());
}

TEST_F(WindowTest, ParentOwnerAndIds)
{
    HWND owner = MakeWindow();
    HWND top = MakeWindow(200, 100, owner);
    // The owner is neither the parent nor a sibling, so mixing up the two relations would be
    // noticed.
    HWND a = MakeChild(top, 10, 0, 0, 10, 10, owner);
    HWND b = MakeChild(top, 11, 20, 0, 10, 10);
    EXPECT_EQ(WinQueryWindow(top, QW_PARENT), HWND_DESKTOP);
    EXPECT_EQ(WinQueryWindow(a, QW_PARENT), top);
    EXPECT_EQ(WinQueryWindow(a, QW_OWNER), owner);
    EXPECT_EQ(WinQueryWindow(b, QW_OWNER), NULLHANDLE);
    EXPECT_EQ(WinQueryWindow(top, QW_OWNER), owner);
    EXPECT_EQ(WinQueryWindowUShort(b, QWS_ID), 11);
    // These three queries describe one sibling order, a then b, seen from each child and from the
    // parent.
    EXPECT_EQ(WinQueryWindow(a, QW_NEXT), b);
    EXPECT_EQ(WinQueryWindow(b, QW_PREV), a);
    EXPECT_EQ(WinQueryWindow(top, QW_TOP), a);
}

TEST_F(WindowTest, TextIsKeptAsGiven)
{
    HWND hwnd = MakeWindow();
    EXPECT_EQ(WinQueryWindowTextLength(hwnd), 4); // "test"
    // The literal is split because a hex escape takes in every hex digit after it, and the letter
    // e is one. The text is 5 bytes long.
    ASSERT_TRUE(WinSetWindowText(hwnd, "Gr\x81\xE1" "e"));
    char buffer[4];
    // Four bytes hold three characters and the terminating zero, and the result counts only the
    // characters.
    EXPECT_EQ(WinQueryWindowText(hwnd, sizeof buffer, buffer), 3);
    EXPECT_STREQ(buffer, "Gr\x81");
    // The short read cut only the copy; the window still has all 5 bytes.
    EXPECT_EQ(WinQueryWindowTextLength(hwnd), 5);
}

TEST_F(WindowTest, ShowAndHideFollowTheParent)
{
    // Created directly with no style bits, because MakeWindow gives a visible window; it is then
    // added to the fixture's list by hand.
    HWND top = WinCreateWindow(HWND_DESKTOP, kClass, "", 0, 0, 0, 50, 50, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    m_windows.push_back(top);
    HWND child = MakeChild(top, 2, 0, 0, 10, 10);
    EXPECT_FALSE(WinIsWindowVisible(top));
    EXPECT_FALSE(WinIsWindowVisible(child)) << "a visible child of a hidden parent is not seen";
    // Only the parent is shown, yet the child becomes visible too: its own visible state was kept
    // while the parent was hidden.
    WinShowWindow(top, TRUE);
    EXPECT_TRUE(WinIsWindowVisible(child));
    WinShowWindow(child, FALSE);
    EXPECT_FALSE(WinIsWindowVisible(child));
}

} // namespace
} // namespace wintest
