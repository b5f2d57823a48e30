// The service clock: milliseconds since MIDITimer started it. There is no
// ticker: a reader computes the current millisecond from the monotonic
// clock when it reads (ReadClock), and each reading is committed to one
// shared word, so that readings never go back, across threads and across a
// stop.
//
// Threads: the member functions run under the service lock; ReadClock runs
// on any thread, without it.
#pragma once

#include <midisvc.h>

#include <chrono>
#include <cstdint>

namespace midi {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    Clock();
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // The address MIDISetup hands out; it stays the same for the life of the
    // process. It names the clock: MIDIReadTime computes the time for it.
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
    SteadyTime m_start;
    bool m_running = false;
};

// The current time of the counter: the milliseconds since the last start
// while the timer runs, the value at the stop while it stands.
ULONG ReadClock();

// The counter's value at a moment of the steady clock that has passed (when
// a message arrived): the current reading for a moment not yet passed, and
// 0 for one before the start.
ULONG ReadClockAt(SteadyTime when);

// Makes the calling service thread wake on time: minimal timer slack and,
// where the system permits, a real-time scheduling class.
void MakeTimely();

} // namespace midi
