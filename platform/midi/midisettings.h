// The service's settings: the environment variables it reads, or, where one
// is not set, what the settings file (quorvel.conf) says.
#pragma once

#include <string>

namespace midi {

// Reads the settings file again; the service does so as it reads its
// environment (on its first use, and after the test seam's reset).
void LoadSettings();

// A setting's value, empty when neither the environment nor a file sets it.
// From any thread.
std::string Setting(const char* name);

} // namespace midi
