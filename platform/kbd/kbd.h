// The keyboard device's layout lookup, apart from the device calls.
#pragma once

#include <os2.h>

#include <xkbcommon/xkbcommon.h>

namespace pmkbd {

// The level-one character of the key with this PC scan code (keycode
// scan + 8), dead keys as their accent; 0 when there is none.
char32_t KeyCharacter(xkb_keymap* keymap, xkb_layout_index_t layout, unsigned scan);

// Test seam: read the layout from this configuration file instead of the
// display or the system (null: back to normal).
void SetConfigOverride(const char* path);

} // namespace pmkbd
