#include "clock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>

namespace midi {

namespace {

// The one word every reader commits to: the latest value read (low 32
// bits), whether the timer runs (bit 32) and how many starts there were
// (the bits above, so that a reading begun before a stop and a new start
// cannot be committed after them). A reading is committed only while the
// word is as it was when the reading began; a stop commits its final value
// the same way, so no reading handed out is ever above the frozen value.
std::atomic<uint64_t> g_word{0};
// The steady clock at the last start, in nanoseconds. Written by start()
// before the word that announces the start (release), so a reader that saw
// that word also sees this value (acquire).
std::atomic<int64_t> g_originNs{0};
// Only its address is used: programs hand it to MIDIReadTime.
alignas(alignof(ULONG)) ULONG g_counter = 0;

constexpr uint64_t kRunning = uint64_t(1) << 32;
constexpr uint64_t kFirstStart = uint64_t(1) << 33;

ULONG ValueOf(uint64_t word)
{
    return static_cast<ULONG>(word);
}

bool IsRunning(uint64_t word)
{
    return (word & kRunning) != 0;
}

uint64_t WithValue(uint64_t word, ULONG value)
{
    return (word & ~uint64_t(0xFFFFFFFF)) | value;
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The counter wraps after 49.7 days as a 32-bit count of milliseconds does.
ULONG MsSinceOrigin()
{
    return static_cast<ULONG>((NowNs() - g_originNs.load(std::memory_order_relaxed)) / 1000000);
}

// The later of two readings of one run, across a wrap of the counter.
ULONG Later(ULONG a, ULONG b)
{
    return ULONG(b - a) < 0x80000000u ? b : a;
}

// Catches the word up with the monotonic clock and returns the committed
// value; stopping (final) leaves the word stopped at that value.
ULONG CatchUp(bool final)
{
    uint64_t word = g_word.load(std::memory_order_acquire);
    for (;;) {
        if (!IsRunning(word))
            return ValueOf(word);
        ULONG value = Later(ValueOf(word), MsSinceOrigin());
        uint64_t next = WithValue(word, value) & ~(final ? kRunning : 0);
        if (next == word) {
            // Nothing to commit, but the origin read must belong to this
            // run: no stop or start came in between.
            uint64_t again = g_word.load(std::memory_order_acquire);
            if (again == word)
                return value;
            word = again;
            continue;
        }
        if (g_word.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire))
            return value;
    }
}

} // namespace

ULONG ReadClock()
{
    return CatchUp(false);
}

ULONG ReadClockAt(SteadyTime when)
{
    ULONG now = ReadClock();
    if (!IsRunning(g_word.load(std::memory_order_acquire)))
        return now;
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() -
                 g_originNs.load(std::memory_order_relaxed);
    if (ns < 0)
        return 0;
    ULONG at = static_cast<ULONG>(ns / 1000000);
    return Later(at, now) == now ? at : now;
}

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
    g_originNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(m_start.time_since_epoch()).count(),
                     std::memory_order_relaxed);
    // Readers do not commit to a stopped word, so nothing races this store.
    uint64_t word = g_word.load(std::memory_order_relaxed);
    g_word.store((word & ~uint64_t(0xFFFFFFFF) & ~kRunning) + kFirstStart + kRunning, std::memory_order_release);
    m_running = true;
}

void Clock::stop()
{
    if (!m_running)
        return;
    CatchUp(true);
    m_running = false;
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
