// The program's own resources (module handle NULLHANDLE), embedded by
// pm_add_resources and registered before main runs.
#pragma once

#include "script.h"

#include <string_view>

namespace pmres {

// The program's parsed script; an empty script when the program has none
// (or, which the build prevents, it does not parse). Thread-safe.
const Script& ProgramScript();

// The bytes of an embedded image file; empty when unknown.
std::string_view FileData(const std::string& name);

} // namespace pmres
