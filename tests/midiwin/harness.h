// A test window around a "MidiWin" control, acting as the program's main
// window: it owns and parents the keyboard window, sees the key messages
// the keyboard passes on, and collects MWM_RECORDINGDONE.
#pragma once

#include <os2.h>

#include "midiwin.h"

#include <testing/win_seam.h>

#include "pump.h"

#include <string>
#include <vector>

namespace harness {

struct CharMsg {
    HWND hwnd;  // window whose procedure received it
    ULONG mp1;
    ULONG mp2;
};

// What the test windows received.
struct Log {
    std::vector<CharMsg> chars;      // WM_CHAR at the frame and the other window
    std::vector<ULONG> recordingDone; // mp1 of each MWM_RECORDINGDONE at the frame
};
Log& Received();

// Once per process: the window system, the queue (the global hmq) and the
// classes "MidiWin", the frame's and the other window's.
bool InitWindowSystem();

// The frame's Tab moves the focus to the other window, as a dialog would.
void SetTabMovesFocus(bool fMoves);

struct TestWindow {
    HWND hwndFrame = NULLHANDLE;
    HWND hwndKeyboard = NULLHANDLE;
    HWND hwndOther = NULLHANDLE; // a second child that can take the focus
};
// A visible frame titled pszTitle holding a keyboard window of cx by cy at
// (10, 10) and another focusable child beside it.
TestWindow CreateTestWindow(PCSZ pszTitle, LONG cx, LONG cy);
void DestroyTestWindow(TestWindow& w);

// The window's backing image, after any paint it has pending.
winseam::Image Grab(HWND hwnd);
// The colour 0xRRGGBB at PM coordinates (y from the bottom).
inline ULONG PixelAt(const winseam::Image& image, LONG x, LONG y)
{
    return image.Pixel(static_cast<int>(x), static_cast<int>(y));
}

} // namespace harness
