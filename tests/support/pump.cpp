/*
 * Passes event handling and running programs on to winseam, and adds Flush, which posts a marker
 * to a small window made for it and pumps until MarkerProc has counted it.
 */
#include "pump.h"

#include <os2.h>

#include <testing/win_seam.h>

namespace testsupport {

namespace {

// Numbers from WM_USER up are left to applications, so no system message is mistaken for the
// marker.
constexpr ULONG WM_TESTMARKER = WM_USER + 0x777;

int g_cMarkers = 0; // markers handled, on the window thread

MRESULT MarkerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_TESTMARKER) {
        g_cMarkers++;
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Made on first use: the window system is up by then.
HWND MarkerWindow()
{
    static HWND hwnd = NULLHANDLE;
    if (hwnd == NULLHANDLE && WinRegisterClass(NULLHANDLE, "QuorvelTestMarker", MarkerProc, 0, 4))
        hwnd = WinCreateWindow(HWND_DESKTOP, "QuorvelTestMarker", "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 0,
                               nullptr, nullptr);
    return hwnd;
}

} // namespace

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    return winseam::ProcessEventsUntil(done, timeoutMs);
}

void PumpFor(int ms)
{
    winseam::ProcessEvents(ms);
}

bool Flush()
{
    // Read before the post: with 4 markers handled so far, the wait is for the count to reach 5. A
    // failed post or PumpUntil's default time limit gives false.
    int target = g_cMarkers + 1;
    if (!WinPostMsg(MarkerWindow(), WM_TESTMARKER, MPVOID, MPVOID))
        return false;
    return PumpUntil([target] { return g_cMarkers >= target; });
}

int RunWhilePumping(const std::vector<std::string>& argv, int timeoutMs)
{
    return winseam::RunCommand(argv, timeoutMs);
}

} // namespace testsupport
