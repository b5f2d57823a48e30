// Makes the test binary's calloc fail on purpose: the program's own code
// stays as it ships, and the failure reaches it through the ordinary heap.
#pragma once

#include <cstddef>

namespace failalloc {

// From now on, the nth (1 = next) zero-filled allocation of exactly cbSize
// bytes returns null; later ones succeed again.
void FailNthOfSize(size_t cbSize, unsigned nth);
// Drops any armed failure.
void Disarm();
// Whether the armed failure has happened.
bool Failed();

} // namespace failalloc
