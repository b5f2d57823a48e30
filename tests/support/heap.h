// The test binary's heap, watched and made to fail on purpose: the code
// under test stays as it ships, and the failure reaches it through the
// ordinary allocator. Linked in, this replaces calloc for the whole binary
// (and, in the plain build, malloc, realloc and free, to count blocks).
#pragma once

#include <cstddef>

namespace testheap {

constexpr size_t kAnySize = 0;

// From now on, the nth (1 = next) zero-filled allocation (calloc) of
// exactly cbSize bytes, or of any size, made by this thread returns null;
// later ones succeed again. Other threads' allocations never count, so a
// service or toolkit thread cannot take the failure away from the code
// under test.
void FailNthCalloc(unsigned nth, size_t cbSize = kAnySize);
// Drops any armed failure.
void Disarm();
// Whether the armed failure has happened.
bool Failed();

// Whether the blocks are counted: in the plain build. Under the sanitizers,
// whose allocators must keep every block, the counts stay 0 and their leak
// check takes over.
bool Counted();
// Heap blocks handed out and not given back; only differences mean
// anything.
size_t LiveBlocks();
// Starts watching the heap's high-water mark; returns the bytes in use now.
size_t StartPeak();
// The most bytes in use at once since StartPeak.
size_t PeakBytes();

} // namespace testheap
