// News of a keyboard layout switch while the program runs: the windows of
// the program's classes get WM_KBDLAYOUTCHANGED, once per switch.
#pragma once

namespace pmwin {

// Watches the display's keyboard (X11: XKB notifications of a new keymap
// and of a change of group; Wayland: the seat's keymap and group). On
// Wayland the seat's keymap is with the keyboard device before it returns.
// WinInitialize, after the application is made.
void StartLayoutWatch();
// WinTerminate, before the application goes.
void StopLayoutWatch();

} // namespace pmwin
