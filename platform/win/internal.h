// Core state shared by the core's own sources (not by dialog code: that
// uses window.h).
#pragma once

#include "window.h"

#include <mutex>

#include <QRegion>

class QApplication;
class QObject;

namespace pmwin {

// Set while the window system is up (between WinInitialize and
// WinTerminate); only the window thread changes it.
QApplication* App();
bool OnWindowThread();

// Guards the handle table and the queue's posting target, which WinPostMsg
// reads from any thread.
std::mutex& TableLock();

// Posts a message for later dispatch; callable from any thread. FALSE when
// the window system is down or the handle is unknown.
BOOL PostMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Set up and tear down the message dispatcher (window thread).
void StartDispatcher();
void StopDispatcher();

// The end signals and the desktop session manager, turned into
// WM_SAVEAPPLICATION (WinInitialize and WinTerminate).
void StartSessionTracking();
void StopSessionTracking();

// Destroys every remaining window (WinTerminate).
void DestroyAllWindows();

// Focus bookkeeping for a window that goes away: no messages are sent.
void ForgetFocus(HWND hwnd);
void StartFocusTracking();

// The presentation spaces of a window that goes away become invalid.
void ReleaseWindowSpaces(HWND hwnd);

// Marks an area of the window for a WM_PAINT at the next paint of its host:
// a rectangle in its units from its lower-left corner (upper and right
// edges excluded), or the whole window when null. Areas add up until the
// paint.
void InvalidateWindow(Window& window, const RECTL* prcl = nullptr);
// Sends the pending WM_PAINT of a generic host now; true if one was sent.
bool PaintNow(Window& window);
// Shows changes of the backing image on screen: the whole window, or only
// the area given in units from its lower-left corner.
void UpdateHost(Window& window, const QRegion* pArea = nullptr);
// Called by WinBeginPaint: the window's contents are valid again. The area
// that was invalid, in units from the lower-left corner, within the window.
QRegion ValidateWindow(Window& window);

} // namespace pmwin
