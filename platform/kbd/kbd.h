// The keyboard device "KBD$" (DosOpen, DosDevIOCtl, DosClose) as the rest
// of the stand-in sees it: where its layout comes from. Not part of the
// platform's API.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstddef>

namespace pmkbd {

// Test seam: read the layout from this configuration file instead of the
// display or the system (null: back to normal).
void SetConfigOverride(const char* path);

// On Wayland the compositor gives the keyboard's keymap to each client
// itself: the window system hands it on here (xkb text, as the seat's
// keyboard sent it), and from then on the device uses it instead of an X
// display's (which, under XWayland, is not the keyboard in use) or the
// system's. The layout is the group the seat's keyboard is in. Any thread;
// false when the text is no keymap (the one before stays).
// Until the first keymap comes (a seat without a keyboard yet) the
// system's layout stands in.
void UseSeatKeymaps();
bool SetSeatKeymap(const char* text, size_t length);
void SetSeatLayout(xkb_layout_index_t layout);
// Back to the display's or the system's keymap (the window system ends).
void ForgetSeatKeymaps();

} // namespace pmkbd
