#include "clock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

namespace midi {

namespace {

// Written only by the ticker thread and by start() before the ticker runs;
// aligned so that the atomic builtins of MIDIReadTime apply.
alignas(alignof(ULONG)) ULONG g_counter = 0;

void Publish(ULONG ms)
{
    __atomic_store_n(&g_counter, ms, __ATOMIC_RELEASE);
}

timespec ToTimespec(SteadyTime t)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

} // namespace

void MakeTimely()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = 20;
    // Refused without the privilege; the thread then keeps its normal class.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

Clock::Clock() : m_start(std::chrono::steady_clock::now()) {}

Clock::~Clock()
{
    stop();
}

ULONG* Clock::counter()
{
    return &g_counter;
}

void Clock::start()
{
    if (m_running)
        return;
    m_start = std::chrono::steady_clock::now();
    Publish(0);
    m_running = true;
    m_stopTicker = false;
    m_ticker = std::thread([this, start = m_start] { tick(start); });
}

void Clock::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_stopTicker = true;
    m_ticker.join();
}

// steady_clock is CLOCK_MONOTONIC on Linux, so its time points serve as
// absolute deadlines for clock_nanosleep. Sleeping to the next millisecond
// boundary (not for a millisecond) keeps the counter from drifting.
void Clock::tick(SteadyTime start)
{
    MakeTimely();
    using std::chrono::milliseconds;
    SteadyTime next = start + milliseconds(1);
    while (!m_stopTicker.load(std::memory_order_relaxed)) {
        timespec ts = ToTimespec(next);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
        Publish(static_cast<ULONG>(ms));
        next = start + milliseconds(ms + 1);
    }
}

uint64_t Clock::elapsedUs() const
{
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
    return static_cast<uint64_t>(us.count());
}

bool Clock::isDue(ULONG stamp) const
{
    return !m_running || uint64_t(stamp) * 1000 <= elapsedUs();
}

SteadyTime Clock::deadline(ULONG stamp) const
{
    return m_start + std::chrono::milliseconds(stamp);
}

} // namespace midi
