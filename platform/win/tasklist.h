// The task list's entries, for the test seam.
#pragma once

#include <testing/ui_seam.h>

#include <vector>

namespace pmwin {

std::vector<uiseam::SwitchEntry> CurrentSwitchEntries();

} // namespace pmwin
