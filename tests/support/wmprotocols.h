// The window manager's messages to a program's window on an X display
// (WM_PROTOCOLS), sent as a window manager sends them. The window is on the
// display named (":N"), or on DISPLAY's when null.
#pragma once

namespace testsupport {

// Asks a top-level window to close the way a window manager's close button
// and the system menu's Close do: WM_DELETE_WINDOW. False when the display
// cannot be opened.
bool SendDeleteWindow(unsigned long windowId, const char* pszDisplay = nullptr);

// Pings the window (_NET_WM_PING) and waits for the program's answer, which
// its event loop gives once it has handled everything that came before:
// what the program did by then (a box it opened) the server has carried
// out. False when no answer came within timeoutMs.
bool PingWindow(unsigned long windowId, int timeoutMs, const char* pszDisplay = nullptr);

} // namespace testsupport
