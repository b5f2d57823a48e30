/*
 * Brings up the PM window system for the tests, loads the main dialog and records messages that
 * its windows receive. The window procedures append to one process-wide log, from which Logged
 * copies out a single kind. InitWindowSystem has to succeed before the dialog is loaded, because
 * it registers the "MidiWin" class that the dialog's template names. SetUp keeps that order and
 * clears the log last, so a test starts without the messages of loading and showing.
 */
#include "fixture.h"

#include "pump.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace fixture {
namespace {

MRESULT KeyboardStandInProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        Log().push_back({hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
        // The default procedure hands an unused key on to the owner, which is how a Tab or Escape
        // typed here reaches the dialog.
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1CLICK:
        WinSetFocus(HWND_DESKTOP, hwnd);
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

bool Interesting(ULONG msg)
{
    switch (msg) {
    case WM_INITDLG:
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_CHAR:
    case WM_CLOSE:
    case WM_SYSCOMMAND:
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<Msg>& Log()
{
    static std::vector<Msg> log;
    return log;
}

std::vector<Msg> Logged(ULONG msg)
{
    std::vector<Msg> out;
    for (const Msg& m : Log())
        if (m.msg == msg)
            out.push_back(m);
    return out;
}

void ClearLog()
{
    Log().clear();
}

bool InitWindowSystem()
{
    // The lambda runs at the first call and its result is kept, failure included, so a failed
    // start is reported to later callers and not tried again.
    static bool ready = [] {
        HAB hab = WinInitialize(0);
        if (!hab || !WinCreateMsgQueue(hab, 0))
            return false;
        return WinRegisterClass(hab, "MidiWin", KeyboardStandInProc, 0, 4) != FALSE;
    }();
    return ready;
}

MRESULT LoggingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (Interesting(msg))
        Log().push_back({hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT MainLikeDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (Interesting(msg))
        Log().push_back({hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
    switch (msg) {
    case WM_COMMAND:
        return MRFROMLONG(0);
    case WM_CLOSE:
        WinDismissDlg(hwnd, 77);
        return MRFROMLONG(0);
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

QWidget* Widget(HWND hwndDlg, ULONG id)
{
    return uiseam::HostWidget(WinWindowFromID(hwndDlg, id));
}

HWND LoadMain(bool show)
{
    HWND hwnd = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, MainLikeDlgProc, NULLHANDLE, 1, nullptr);
    if (hwnd && show) {
        WinShowWindow(hwnd, TRUE);
        winseam::ActivateWindow(hwnd);
        testsupport::Flush();
    }
    return hwnd;
}

uiseam::Rect RectOf(HWND hwnd)
{
    uiseam::Rect r;
    uiseam::WindowRect(hwnd, &r);
    return r;
}

void MainDialogTest::SetUp()
{
    ASSERT_TRUE(InitWindowSystem());
    uiseam::Reset();
    m_hwnd = LoadMain();
    ASSERT_NE(m_hwnd, NULLHANDLE);
    ClearLog();
}

void MainDialogTest::TearDown()
{
    WinDestroyWindow(m_hwnd);
    testsupport::Flush();
}

} // namespace fixture
