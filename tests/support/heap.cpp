// This file is compiled with -fno-builtin, so that the compiler does not
// fold malloc and a zero fill back into a call to calloc, and without
// sanitizer instrumentation, because the C library calls calloc while it
// sets up a thread, before a sanitizer's runtime can follow that thread.
// calloc is built from malloc and a zero fill, which the sanitizers'
// runtimes still provide, so their bookkeeping of every block stays intact.
// QUORVEL_HEAP_COUNTS (the plain build) also counts every block through
// glibc's own entry points.
#include "heap.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<size_t> g_cbSize{0};
std::atomic<unsigned> g_remaining{0};
std::atomic<bool> g_failed{false};
std::atomic<pthread_t> g_thread{};

bool TakeFailure(size_t cb)
{
    if (!g_armed.load(std::memory_order_acquire) || !pthread_equal(pthread_self(), g_thread.load(std::memory_order_relaxed)))
        return false;
    size_t cbWanted = g_cbSize.load(std::memory_order_relaxed);
    if (cbWanted != testheap::kAnySize && cb != cbWanted)
        return false;
    if (g_remaining.fetch_sub(1, std::memory_order_relaxed) != 1)
        return false;
    g_armed.store(false, std::memory_order_release);
    g_failed.store(true, std::memory_order_release);
    return true;
}

// Counted from the start of the process; the counters can wrap below their
// start, only differences are used.
std::atomic<size_t> g_cLive{0};
std::atomic<size_t> g_cbLive{0};
std::atomic<size_t> g_cbPeak{0};

} // namespace

namespace testheap {

void FailNthCalloc(unsigned nth, size_t cbSize)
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

bool Counted()
{
    return QUORVEL_HEAP_COUNTS;
}

size_t LiveBlocks()
{
    return g_cLive.load();
}

size_t StartPeak()
{
    g_cbPeak = g_cbLive.load();
    return g_cbLive.load();
}

size_t PeakBytes()
{
    return g_cbPeak.load();
}

} // namespace testheap

extern "C" void* calloc(size_t cElements, size_t cbElement)
{
    size_t cb = 0;
    if (__builtin_mul_overflow(cElements, cbElement, &cb) || TakeFailure(cb)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = malloc(cb);
    if (p)
        memset(p, 0, cb);
    return p;
}

#if QUORVEL_HEAP_COUNTS
extern "C" void* __libc_malloc(size_t cb);
extern "C" void* __libc_realloc(void* pv, size_t cb);
extern "C" void __libc_free(void* pv);

namespace {

void Took(void* pv)
{
    if (!pv)
        return;
    g_cLive++;
    size_t cbLive = g_cbLive += malloc_usable_size(pv);
    size_t cbPeak = g_cbPeak.load();
    while (cbLive > cbPeak && !g_cbPeak.compare_exchange_weak(cbPeak, cbLive)) {
    }
}

} // namespace

extern "C" void* malloc(size_t cb)
{
    void* pv = __libc_malloc(cb);
    Took(pv);
    return pv;
}

extern "C" void* realloc(void* pv, size_t cb)
{
    size_t cbOld = pv ? malloc_usable_size(pv) : 0;
    void* pvNew = __libc_realloc(pv, cb);
    if (pv && (pvNew || cb == 0)) {
        // The old block is gone; the new one, if any, counts as fresh.
        g_cLive--;
        g_cbLive -= cbOld;
    }
    Took(pvNew);
    return pvNew;
}

extern "C" void free(void* pv)
{
    if (pv) {
        g_cLive--;
        g_cbLive -= malloc_usable_size(pv);
    }
    __libc_free(pv);
}
#endif
