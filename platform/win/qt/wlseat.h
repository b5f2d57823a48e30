// The keyboard of the Wayland seat, as the compositor describes it to this
// client: its keymap and the group in use, for the key labels. Qt reads
// the same events for itself and keeps them to itself.
#pragma once

#include <functional>

struct wl_display;

namespace pmwin {

// Listens on Qt's connection to the compositor with a keyboard of its own.
// The keymap the seat has now is handed to the keyboard device before it
// returns; later keymaps and group changes are too, each followed by
// changed(). Window thread, after the application is made.
void StartSeatKeyboard(wl_display* display, std::function<void()> changed);
// Before the connection closes.
void StopSeatKeyboard();

} // namespace pmwin
