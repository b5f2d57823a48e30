// Test seam of the base services. The program never includes this header.
#pragma once

#include <os2def.h>

#include <vector>

namespace baseseam {

struct Beep {
    ULONG ulFrequency;
    ULONG ulDuration;
};

// Every DosBeep since the last call, in order; clears the record.
std::vector<Beep> TakeBeeps();
// While set, DosBeep records its tone and returns at once without sound,
// so tests full of beeps stay fast. Off by default.
void SetBeepsInstant(bool fInstant);

// Threads started by _beginthread that have not ended yet.
size_t LiveThreadCount();
// Waits until every thread started by _beginthread has ended, at most
// timeoutMs; returns whether they all did.
bool WaitForAllThreads(int timeoutMs);

} // namespace baseseam
