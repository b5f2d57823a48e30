/*
 * Records the messages that reach the test windows and gives tests a fixture to make such windows.
 * RecordingProc appends to g_received first, then lets an entry in g_handlers answer, or else
 * WinDefWindowProc. Both globals outlive a test, so SetUp empties them. KeyLabels stands apart
 * from this and talks to the keyboard device directly.
 */
#include "support.h"

#include <algorithm>
#include <ostream>

namespace wintest {

std::vector<Received> g_received;
std::map<ULONG, std::function<MRESULT(HWND, MPARAM, MPARAM)>> g_handlers;
HAB g_hab = NULLHANDLE;

void PrintTo(const Received& r, std::ostream* os)
{
    *os << std::hex << "{hwnd 0x" << r.hwnd << ", msg 0x" << r.msg << ", mp1 0x" << r.mp1 << ", mp2 0x" << r.mp2
        << "}" << std::dec;
}

std::vector<Received> Only(ULONG msg)
{
    std::vector<Received> out;
    std::copy_if(g_received.begin(), g_received.end(), std::back_inserter(out),
                 [msg](const Received& r) { return r.msg == msg; });
    return out;
}

MRESULT RecordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Recording comes before the handler runs, so messages sent from inside a handler are listed
    // after the one that caused them.
    if (msg != WM_PAINT && msg != WM_SIZE)
        g_received.push_back({hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
    if (auto it = g_handlers.find(msg); it != g_handlers.end())
        return it->second(hwnd, mp1, mp2);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// What the keyboard window asks for: each scan code's character.
std::string KeyLabels(const std::vector<UCHAR>& scans, USHORT codePage)
{
    HFILE hf = NULLHANDLE;
    ULONG action = 0;
    if (DosOpen("KBD$", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return "(no device)";
    CPID cpid{codePage, 0};
    ULONG cbParm = sizeof cpid;
    KBDXLATSTRUCT xlat{};
    xlat.kbdkeyInfo.fbStatus = 0x10;
    xlat.kbdkeyInfo.fsState = 0x0020;
    std::string out;
    for (UCHAR scan : scans) {
        // The struct is reused for every scan code; presetting the character keeps a call that
        // leaves it untouched from repeating the previous key's result.
        xlat.kbdkeyInfo.chChar = 0xEE;
        xlat.kbdkeyInfo.chScan = scan;
        ULONG cbData = sizeof xlat;
        EXPECT_EQ(DosDevIOCtl(hf, IOCTL_KEYBOARD, KBD_XLATESCAN, &cpid, sizeof cpid, &cbParm, &xlat, sizeof xlat,
                              &cbData),
                  NO_ERROR);
        out += static_cast<char>(xlat.kbdkeyInfo.chChar);
    }
    EXPECT_EQ(DosClose(hf), NO_ERROR);
    return out;
}

void WinTest::SetUp()
{
    ASSERT_NE(g_hab, NULLHANDLE) << "the window system did not start";
    ASSERT_TRUE(WinRegisterClass(g_hab, kClass, RecordingProc, 0, 8));
    g_received.clear();
    g_handlers.clear();
}

void WinTest::TearDown()
{
    // Handlers often capture a test's locals by reference, and those are gone by now. They must go
    // before WinDestroyWindow, which sends WM_DESTROY through RecordingProc.
    g_handlers.clear();
    for (HWND hwnd : m_windows)
        WinDestroyWindow(hwnd);
    winseam::ProcessEvents(0);
}

HWND WinTest::MakeWindow(LONG cx, LONG cy, HWND owner)
{
    HWND hwnd = WinCreateWindow(HWND_DESKTOP, kClass, "test", WS_VISIBLE, 100, 100, cx, cy, owner, HWND_TOP, 1,
                                nullptr, nullptr);
    EXPECT_NE(hwnd, NULLHANDLE);
    // Hands the window to TearDown. A test that destroys it itself has to take it out of the list.
    m_windows.push_back(hwnd);
    return hwnd;
}

HWND WinTest::MakeChild(HWND parent, ULONG id, LONG x, LONG y, LONG cx, LONG cy, HWND owner)
{
    // Not added to m_windows, because destroying the parent destroys the child too.
    HWND hwnd = WinCreateWindow(parent, kClass, "", WS_VISIBLE, x, y, cx, cy, owner, HWND_TOP, id, nullptr, nullptr);
    EXPECT_NE(hwnd, NULLHANDLE);
    return hwnd;
}

} // namespace wintest
