// Replaces calloc for the whole test binary. It is built from malloc and a
// zero fill, both of which the sanitizers' runtimes still provide, so their
// bookkeeping of every block stays intact. This file is compiled with
// -fno-builtin, so the compiler does not fold malloc + memset back into a
// call to calloc, and without sanitizer instrumentation, because the C
// library calls calloc while it sets up a thread.
#include "failalloc.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Only allocations of the thread that armed the failure count, so a
// service or toolkit thread cannot take it away from the code under test.
std::atomic<bool> g_armed{false};
std::atomic<size_t> g_cbSize{0};
std::atomic<unsigned> g_remaining{0};
std::atomic<bool> g_failed{false};
std::atomic<pthread_t> g_thread{};

bool TakeFailure(size_t cb)
{
    if (!g_armed.load(std::memory_order_acquire) || cb != g_cbSize.load(std::memory_order_relaxed) ||
        !pthread_equal(pthread_self(), g_thread.load(std::memory_order_relaxed)))
        return false;
    if (g_remaining.fetch_sub(1, std::memory_order_relaxed) != 1)
        return false;
    g_armed.store(false, std::memory_order_release);
    g_failed.store(true, std::memory_order_release);
    return true;
}
} // namespace

namespace failalloc {

void FailNthOfSize(size_t cbSize, unsigned nth)
{
    g_armed.store(false, std::memory_order_release);
    g_thread.store(pthread_self(), std::memory_order_relaxed);
    g_cbSize.store(cbSize, std::memory_order_relaxed);
    g_remaining.store(nth, std::memory_order_relaxed);
    g_failed.store(false, std::memory_order_relaxed);
    g_armed.store(nth > 0, std::memory_order_release);
}

void Disarm()
{
    g_armed.store(false, std::memory_order_release);
}

bool Failed()
{
    return g_failed.load(std::memory_order_acquire);
}

} // namespace failalloc

extern "C" void* calloc(size_t cElements, size_t cbElement)
{
    size_t cb = 0;
    if (__builtin_mul_overflow(cElements, cbElement, &cb)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (TakeFailure(cb)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = malloc(cb);
    if (p)
        memset(p, 0, cb);
    return p;
}
