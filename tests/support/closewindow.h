// Asking a program's window on the test display to close.
#pragma once

namespace testsupport {

// Asks a top-level window to close the way a window manager's close button
// and the system menu's Close do: WM_DELETE_WINDOW. The window is on the
// display named (":N"), or on DISPLAY's when null. False when the display
// cannot be opened.
bool SendDeleteWindow(unsigned long windowId, const char* pszDisplay = nullptr);

} // namespace testsupport
