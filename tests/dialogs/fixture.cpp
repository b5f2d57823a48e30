/*
 * Brings the window system up once for the dialog tests and gives them helpers to load a dialog,
 * pump events and look at the result. The window procedures append the messages of interest to one
 * shared log, which tests filter with Logged or empty with ClearLog. InitWindowSystem has to
 * succeed before Flush is used, because it creates the marker window that Flush posts to.
 */
#include "fixture.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace fixture {
namespace {

constexpr ULONG kMarker = WM_USER + 0x777;
HWND g_marker = NULLHANDLE;
int g_markersSeen = 0;

// Logs keys only, then passes them on so that default handling still happens. A click takes the
// focus, so the keys that follow arrive here.
MRESULT KeyboardStandInProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        Log().push_back({hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1CLICK:
        WinSetFocus(HWND_DESKTOP, hwnd);
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT MarkerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == kMarker) {
        ++g_markersSeen;
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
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

// Returns copies in order of arrival, so a later ClearLog leaves them intact.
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
    // The initializer runs once per process; a failure is remembered and not retried.
    static bool ready = [] {
        HAB hab = WinInitialize(0);
        if (!hab || !WinCreateMsgQueue(hab, 0))
            return false;
        WinRegisterClass(hab, "MidiWin", KeyboardStandInProc, 0, 4);
        WinRegisterClass(hab, "DialogTestMarker", MarkerProc, 0, 4);
        g_marker = WinCreateWindow(HWND_DESKTOP, "DialogTestMarker", "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 0,
                                   nullptr, nullptr);
        return g_marker != NULLHANDLE;
    }();
    return ready;
}

MRESULT LoggingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (Interesting(msg))
        Log().push_back({hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Swallows WM_COMMAND, since the default procedure would dismiss the dialog on it. WM_CLOSE ends
// the dialog with result 77.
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

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    return winseam::ProcessEventsUntil(done, timeoutMs);
}

void Pump(int ms)
{
    winseam::ProcessEvents(ms);
}

// Relies on posted messages being taken in order: once MarkerProc has counted the marker, those
// posted before it have been handled. False if the post fails or the wait times out.
bool Flush()
{
    // With 3 markers seen so far, the wait ends at 4.
    int target = g_markersSeen + 1;
    if (!WinPostMsg(g_marker, kMarker, MPVOID, MPVOID))
        return false;
    return PumpUntil([&] { return g_markersSeen >= target; });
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
        Flush();
    }
    return hwnd;
}

uiseam::Rect RectOf(HWND hwnd)
{
    uiseam::Rect r;
    uiseam::WindowRect(hwnd, &r);
    return r;
}

bool OnX11()
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    const char* display = getenv("DISPLAY");
    // An unset platform counts as X11 if DISPLAY is not empty; "offscreen" does not.
    return (!platform || strncmp(platform, "xcb", 3) == 0) && display && *display;
}

int RunWhilePumping(const std::vector<std::string>& argv)
{
    return winseam::RunCommand(argv, 20000);
}

void MainDialogTest::SetUp()
{
    ASSERT_TRUE(InitWindowSystem());
    uiseam::Reset();
    m_hwnd = LoadMain();
    ASSERT_NE(m_hwnd, NULLHANDLE);
    // Drops what loading and showing logged, so a test sees only messages it caused.
    ClearLog();
}

void MainDialogTest::TearDown()
{
    WinDestroyWindow(m_hwnd);
    // Handles what the destruction left queued before the next test starts.
    Flush();
}

} // namespace fixture
