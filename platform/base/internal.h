// Pieces shared by the base services' own files; not part of the API.
#pragma once

#include <bsedos.h>

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>

namespace base {

// What is needed to change one thread's scheduling, and the class and level
// it was last given (PRTYC_* and 0 to 31).
struct SchedTarget {
    pthread_t handle{};
    pid_t kernelTid = 0;
    ULONG ulClass = PRTYC_REGULAR;
    ULONG ulLevel = 0;
};

// Runs fn on the scheduling target of thread tid (0: the calling thread,
// whether or not _beginthread started it) with the thread registry locked,
// so the thread cannot end meanwhile. ERROR_INVALID_THREADID when tid is not
// a running thread.
APIRET WithThreadTarget(TID tid, const std::function<APIRET(SchedTarget&)>& fn);

// Tells the user about a problem of the host system the first time it
// happens; later occurrences stay quiet. The text starts with the call it
// comes from.
inline void SayOnce(std::atomic<bool>& said, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void SayOnce(std::atomic<bool>& said, const char* format, ...)
{
    if (said.exchange(true))
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // namespace base
