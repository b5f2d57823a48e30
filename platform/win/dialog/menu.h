// The frame's menu, for the test seam.
#pragma once

#include "script.h"

#include <os2def.h>

#include <vector>

namespace pmwin {

// The id of a frame's menu window.
constexpr ULONG kFidMenu = 0x8005;

// The items the frame's menu was loaded with; empty without a menu.
std::vector<pmres::MenuItemTemplate> MenuTemplateOf(HWND hwndFrame);
// Triggers an enabled item of the frame's menu; false if there is none.
bool TriggerMenuItem(HWND hwndFrame, ULONG id);

} // namespace pmwin
