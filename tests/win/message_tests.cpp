// Sending, posting, the queue and default processing.
#include "support.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace wintest {
namespace {

using MessageTest = WinTest;

// Numbers above WM_USER belong to the application, so these messages have no system meaning that
// could disturb a test.
constexpr ULONG kFirst = WM_USER + 1;
constexpr ULONG kSecond = WM_USER + 2;
constexpr ULONG kThird = WM_USER + 3;

TEST_F(MessageTest, SendCallsTheProcedureAndReturnsItsResult)
{
    HWND hwnd = MakeWindow();
    g_handlers[kFirst] = [](HWND, MPARAM mp1, MPARAM mp2) { return MRFROMLONG(LONGFROMMP(mp1) + LONGFROMMP(mp2)); };
    g_received.clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwnd, kFirst, MPFROMLONG(40), MPFROMLONG(2))), 42u);
    // A single entry also shows that the procedure ran just once for the send.
    std::vector<Received> expected = {{hwnd, kFirst, 40, 2}};
    EXPECT_EQ(g_received, expected);
}

// A message posted while another is handled comes after that one has
// returned, and after messages sent meanwhile; posts keep their order.
TEST_F(MessageTest, PostedMessagesComeAfterTheCurrentMessageReturns)
{
    HWND hwnd = MakeWindow();
    g_handlers[kFirst] = [](HWND h, MPARAM, MPARAM) {
        WinPostMsg(h, kThird, MPFROMLONG(1), MPVOID);
        WinPostMsg(h, kThird, MPFROMLONG(2), MPVOID);
        WinSendMsg(h, kSecond, MPVOID, MPVOID);
        // 0xE9D is a marker no sender here passes, so this entry can't be mistaken for the arrival
        // of kFirst, logged with mp1 0.
        g_received.push_back({h, kFirst, 0xE9D, 0}); // end of handling
        return MRFROMLONG(0);
    };
    g_received.clear();
    WinSendMsg(hwnd, kFirst, MPVOID, MPVOID);
    std::vector<Received> beforeLoop = {{hwnd, kFirst, 0, 0}, {hwnd, kSecond, 0, 0}, {hwnd, kFirst, 0xE9D, 0}};
    EXPECT_EQ(g_received, beforeLoop) << "nothing posted runs inside the send";
    // Five is the three entries from the send plus the two posts.
    ASSERT_TRUE(winseam::ProcessEventsUntil([] { return g_received.size() == 5; }, 5000));
    std::vector<Received> expected = beforeLoop;
    expected.push_back({hwnd, kThird, 1, 0});
    expected.push_back({hwnd, kThird, 2, 0});
    EXPECT_EQ(g_received, expected);
}

TEST_F(MessageTest, PostsFromAnotherThreadArriveInOrder)
{
    HWND hwnd = MakeWindow();
    constexpr ULONG kCount = 200;
    // Atomic because the posting thread counts up while this one reads it in the wait below.
    std::atomic<ULONG> failed{0};
    g_received.clear();
    std::thread poster([&] {
        for (ULONG i = 0; i < kCount; ++i)
            if (!WinPostMsg(hwnd, kFirst, MPFROMLONG(i), MPVOID))
                ++failed;
    });
    // Failed posts count towards the total, so that a refused post ends the wait at once and shows
    // up in the check of failed, not as a timeout.
    ASSERT_TRUE(winseam::ProcessEventsUntil([&] { return g_received.size() + failed >= kCount; }, 10000));
    poster.join();
    EXPECT_EQ(failed, 0u);
    ASSERT_EQ(g_received.size(), kCount);
    for (ULONG i = 0; i < kCount; ++i)
        EXPECT_EQ(g_received[i].mp1, i);
}

TEST_F(MessageTest, PostToAWindowDestroyedBeforeDeliveryIsDropped)
{
    HWND hwnd = MakeWindow();
    HWND other = MakeWindow();
    ASSERT_TRUE(WinPostMsg(hwnd, kFirst, MPVOID, MPVOID));
    // Posted second as a marker: posts keep their order, so once this one arrives the turn of the
    // message to the destroyed window has passed.
    ASSERT_TRUE(WinPostMsg(other, kSecond, MPVOID, MPVOID));
    WinDestroyWindow(hwnd);
    g_received.clear();
    ASSERT_TRUE(winseam::ProcessEventsUntil([] { return !g_received.empty(); }, 5000));
    std::vector<Received> expected = {{other, kSecond, 0, 0}};
    EXPECT_EQ(g_received, expected);
}

// Keys a window passes on travel up the owner chain.
TEST_F(MessageTest, DefaultProcessingPassesWmCharToTheOwner)
{
    HWND dialog = MakeWindow();
    // The last argument is the owner, giving the chain inner, control, dialog.
    HWND control = MakeChild(dialog, 5, 0, 0, 10, 10, dialog);
    HWND inner = MakeChild(control, 6, 0, 0, 5, 5, control);
    // The two controls hand the key to default processing, while the dialog answers 0x55, a value
    // that can be recognised when it returns through both nested calls.
    g_handlers[WM_CHAR] = [dialog](HWND h, MPARAM mp1, MPARAM mp2) {
        return h == dialog ? MRFROMLONG(0x55) : WinDefWindowProc(h, WM_CHAR, mp1, mp2);
    };
    MPARAM mp1 = MPFROMSH2CH(KC_SCANCODE | KC_VIRTUALKEY, 1, 0x0F);
    MPARAM mp2 = MPFROM2SHORT(9, VK_TAB);
    g_received.clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(inner, WM_CHAR, mp1, mp2)), 0x55u) << "the dialog's result comes back";
    std::vector<Received> expected = {{inner, WM_CHAR, LONGFROMMP(mp1), LONGFROMMP(mp2)},
                                      {control, WM_CHAR, LONGFROMMP(mp1), LONGFROMMP(mp2)},
                                      {dialog, WM_CHAR, LONGFROMMP(mp1), LONGFROMMP(mp2)}};
    EXPECT_EQ(g_received, expected);
    // A window without an owner ends the chain: not handled.
    EXPECT_EQ(LONGFROMMR(WinDefWindowProc(dialog, WM_CHAR, mp1, mp2)), 0u);
}

TEST_F(MessageTest, QueueHandsOutMessagesPostedToNoWindow)
{
    HWND hwnd = MakeWindow();
    HMQ hmq = WinCreateMsgQueue(g_hab, 0);
    ASSERT_NE(hmq, NULLHANDLE);
    // Default processing of WM_CLOSE ends the message loop.
    WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
    WinPostMsg(NULLHANDLE, kFirst, MPFROMLONG(3), MPVOID);
    QMSG qmsg;
    g_received.clear();
    // WM_CLOSE was posted first but belongs to a window, so this call dispatches it while waiting
    // and returns with kFirst. The quit that follows from WM_CLOSE is left for the next call,
    // which reports it by returning FALSE.
    ASSERT_TRUE(WinGetMsg(g_hab, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_EQ(qmsg.msg, kFirst);
    EXPECT_EQ(LONGFROMMP(qmsg.mp1), 3u);
    EXPECT_FALSE(WinGetMsg(g_hab, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_EQ(qmsg.msg, static_cast<ULONG>(WM_QUIT));
    std::vector<Received> expected = {{hwnd, WM_CLOSE, 0, 0}};
    EXPECT_EQ(g_received, expected) << "window messages were dispatched while waiting";
    EXPECT_TRUE(WinDestroyMsgQueue(hmq));
}

TEST_F(MessageTest, SendFromAnotherThreadIsNotDelivered)
{
    HWND hwnd = MakeWindow();
    g_received.clear();
    // Starts nonzero, so that a null afterwards proves the refused send returned it.
    MRESULT result = MRFROMLONG(1);
    // Joined at once, so result and the log are read after the thread has ended.
    std::thread([&] { result = WinSendMsg(hwnd, kFirst, MPVOID, MPVOID); }).join();
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(g_received.empty());
}

// The WM_TIMER messages of one window and timer.
size_t Ticks(HWND hwnd, ULONG idTimer)
{
    // Both window and id must match, because the tests run timer 7 on two windows at the same
    // time.
    std::vector<Received> ticks = Only(WM_TIMER);
    return size_t(std::count_if(ticks.begin(), ticks.end(),
                                [&](const Received& r) { return r.hwnd == hwnd && r.mp1 == idTimer; }));
}

TEST_F(MessageTest, TimersTickWithTheirIdsUntilStopped)
{
    HWND hwnd = MakeWindow();
    HWND other = MakeWindow();
    g_received.clear();
    ASSERT_EQ(WinStartTimer(g_hab, hwnd, 7, 10), 7u);
    ASSERT_EQ(WinStartTimer(g_hab, other, 7, 10), 7u);
    ASSERT_TRUE(winseam::ProcessEventsUntil([&] { return Ticks(hwnd, 7) >= 3 && Ticks(other, 7) >= 3; }, 5000));
    EXPECT_TRUE(WinStopTimer(g_hab, hwnd, 7));
    EXPECT_FALSE(WinStopTimer(g_hab, hwnd, 7)) << "already stopped";
    // Emptied after the stop, so any tick of hwnd counted below came too late.
    g_received.clear();
    ASSERT_TRUE(winseam::ProcessEventsUntil([&] { return Ticks(other, 7) >= 3; }, 5000));
    EXPECT_EQ(Ticks(hwnd, 7), 0u) << "the other window's timer of the same id goes on alone";
    EXPECT_EQ(Only(WM_TIMER).size(), Ticks(other, 7));
}

// Stopped from its own WM_TIMER, and its window destroyed while it runs:
// no tick comes after either.
TEST_F(MessageTest, TimersEndWhenStoppedWhileTickingAndWithTheirWindow)
{
    HWND stopping = MakeWindow();
    HWND doomed = MakeWindow();
    HWND witness = MakeWindow();
    g_handlers[WM_TIMER] = [stopping](HWND h, MPARAM mp1, MPARAM) {
        // Stops the timer within its first tick, hence exactly one tick is expected; the witness
        // is left running.
        if (h == stopping)
            WinStopTimer(g_hab, h, SHORT1FROMMP(mp1));
        return MRFROMLONG(0);
    };
    g_received.clear();
    ASSERT_NE(WinStartTimer(g_hab, stopping, 1, 5), 0u);
    ASSERT_NE(WinStartTimer(g_hab, doomed, 2, 5), 0u);
    ASSERT_NE(WinStartTimer(g_hab, witness, 3, 5), 0u);
    // Destroyed before any events are processed, so not even a first tick may arrive.
    ASSERT_TRUE(WinDestroyWindow(doomed));
    // The witness has the same 5 ms interval; its ten ticks give the other two timers ample time
    // to fire wrongly.
    ASSERT_TRUE(winseam::ProcessEventsUntil([&] { return Ticks(witness, 3) >= 10; }, 5000));
    EXPECT_EQ(Ticks(stopping, 1), 1u);
    EXPECT_EQ(Ticks(doomed, 2), 0u);
    EXPECT_EQ(WinStartTimer(g_hab, doomed, 2, 5), 0u) << "no timer for a window that is gone";
    EXPECT_EQ(WinStartTimer(g_hab, witness, 0, 5), 0u) << "0 is no timer id";
}

} // namespace
} // namespace wintest
