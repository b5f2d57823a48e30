// The service clock: milliseconds since MIDITimer started it, published in a
// 32-bit counter that a ticker thread keeps current while the timer runs.
//
// Threads: every member function runs under the service lock, except that
// the counter is read by anyone (atomically, through MIDIReadTime) and
// written by the ticker thread alone while the timer runs.
#pragma once

#include <midisvc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace midi {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    Clock();
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // The counter's address stays the same for the life of the process.
    static ULONG* counter();

    void start();
    void stop();
    bool running() const { return m_running; }

    // Microseconds since the last start (since the service began, before the
    // first start); keeps counting while the timer is stopped.
    uint64_t elapsedUs() const;
    // A message stamped at this time may be delivered: always while the
    // timer is stopped.
    bool isDue(ULONG stamp) const;
    // When a message stamped at this time falls due.
    SteadyTime deadline(ULONG stamp) const;

private:
    void tick(SteadyTime start);

    SteadyTime m_start;
    bool m_running = false;
    std::atomic<bool> m_stopTicker{false};
    std::thread m_ticker;
};

// Makes the calling service thread wake on time: minimal timer slack and,
// where the system permits, a real-time scheduling class.
void MakeTimely();

} // namespace midi
