// Test seam of the base services. The program never includes this header.
#pragma once

#include <os2def.h>

#include <vector>

namespace baseseam {

struct Beep {
    ULONG ulFrequency;
    ULONG ulDuration;
    bool operator==(const Beep&) const = default;
};

// Every DosBeep since the last call, in order; clears the record.
std::vector<Beep> TakeBeeps();
// While set, DosBeep records its tone and returns at once without sound,
// so tests full of beeps stay fast. Off by default.
void SetBeepsInstant(bool fInstant);

// Threads started by _beginthread that have not ended yet.
size_t LiveThreadCount();
// Threads _beginthread has started since the process began, ended or not.
size_t StartedThreadCount();
// Waits until every thread started by _beginthread has ended, at most
// timeoutMs (negative: no limit); returns whether they all did.
bool WaitForAllThreads(int timeoutMs);

// Threads blocked in DosWaitEventSem on hev right now (0 for an unknown
// handle), so that a test can post only once its waiters really wait.
size_t EventSemWaiters(HEV hev);

} // namespace baseseam
