#include "harness.h"

#include "pump.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace harness {

namespace {

constexpr ULONG ID_OTHER = 200;

HAB g_hab;
bool g_fTabMovesFocus;
HWND g_hwndLastOther; // where the frame's Tab moves the focus

// The frame plays the program's main window: it records what reaches it
// and, like a dialog, takes Tab to move the focus on.
MRESULT FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR: {
        Received().chars.push_back({hwnd, LONGFROMMP(mp1), LONGFROMMP(mp2)});
        USHORT fs = SHORT1FROMMP(mp1);
        if (g_fTabMovesFocus && CHAR4FROMMP(mp1) == 15 && !(fs & KC_KEYUP))
            WinSetFocus(HWND_DESKTOP, g_hwndLastOther);
        return MRFROMLONG(TRUE);
    }
    case MWM_RECORDINGDONE:
        Received().recordingDone.push_back(LONGFROMMP(mp1));
        return MRFROMLONG(0);
    case WM_PAINT: {
        RECTL rcl;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &rcl);
        WinQueryWindowRect(hwnd, &rcl);
        WinFillRect(hps, &rcl, SYSCLR_DIALOGBACKGROUND);
        WinEndPaint(hps);
        return MRFROMLONG(0);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// A window that can hold the focus and records the keys it gets, such as
// the release of a key pressed while the keyboard had the focus.
MRESULT OtherProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CHAR) {
        Received().chars.push_back({hwnd, LONGFROMMP(mp1), LONGFROMMP(mp2)});
        return MRFROMLONG(TRUE);
    }
    // Painting is shared with the frame; WM_CHAR never gets this far, so Tab typed here does not
    // move the focus.
    return FrameProc(hwnd, msg, mp1, mp2);
}

} // namespace

Log& Received()
{
    static Log log;
    return log;
}

bool InitWindowSystem()
{
    static bool fDone = false;
    if (fDone)
        return g_hab != NULLHANDLE;
    fDone = true;
    g_hab = WinInitialize(0);
    if (g_hab == NULLHANDLE)
        return false;
    hmq = WinCreateMsgQueue(g_hab, 0);
    WinRegisterClass(g_hab, "MidiWin", MidiWndProc, 0, 4);
    WinRegisterClass(g_hab, "MidiTestFrame", FrameProc, 0, 4);
    WinRegisterClass(g_hab, "MidiTestOther", OtherProc, 0, 4);
    return hmq != NULLHANDLE;
}

void SetTabMovesFocus(bool fMoves)
{
    g_fTabMovesFocus = fMoves;
}

TestWindow CreateTestWindow(PCSZ pszTitle, LONG cx, LONG cy)
{
    TestWindow w;
    w.hwndFrame = WinCreateWindow(HWND_DESKTOP, "MidiTestFrame", pszTitle, WS_VISIBLE, 100, 100, cx + 80,
                                  cy + 20, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    if (w.hwndFrame == NULLHANDLE)
        return w;
    w.hwndKeyboard = WinCreateWindow(w.hwndFrame, "MidiWin", "", WS_VISIBLE, 10, 10, cx, cy, w.hwndFrame,
                                     HWND_TOP, ID_KEYBOARD, nullptr, nullptr);
    w.hwndOther = WinCreateWindow(w.hwndFrame, "MidiTestOther", "", WS_VISIBLE, cx + 20, 10, 40, 40, w.hwndFrame,
                                  HWND_TOP, ID_OTHER, nullptr, nullptr);
    g_hwndLastOther = w.hwndOther;
    testsupport::Flush();
    return w;
}

void DestroyTestWindow(TestWindow& w)
{
    if (w.hwndFrame != NULLHANDLE)
        WinDestroyWindow(w.hwndFrame);
    w = TestWindow{};
    testsupport::Flush();
}

winseam::Image Grab(HWND hwnd)
{
    return winseam::WindowImage(hwnd);
}

} // namespace harness
