// The bounded end of the process: a watchdog thread, started once, waits
// for the bound of the latest end to pass and then ends the process if it
// is exiting by then. Everything here is leaked on purpose: the watchdog
// runs while the exit handlers destroy static objects.
#include "startup.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace startup {

namespace {

using Clock = std::chrono::steady_clock;

// The waits stop this long before the bound, so that the exit handlers
// after them (closing files, the rest of the teardown) still fit.
constexpr std::chrono::milliseconds kMarginForTheRest{20};

struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    bool fBegun = false;             // under mutex
    Clock::time_point bound;         // under mutex
    bool fWatching = false;          // under mutex
    std::atomic<bool> fExiting{false};
};

Ending& TheEnding()
{
    static auto* ending = new Ending;
    return *ending;
}

void Watch()
{
    Ending& e = TheEnding();
    std::unique_lock<std::mutex> lock(e.mutex);
    for (;;) {
        e.changed.wait(lock, [&] { return e.fBegun; });
        Clock::time_point bound = e.bound;
        if (e.changed.wait_until(lock, bound, [&] { return e.bound != bound; }))
            continue; // a later end moved the bound
        if (e.fExiting.load())
            _exit(0);
        e.fBegun = false;
    }
}

// The end's bound from now on; with e.mutex held.
void SetBound(Ending& e)
{
    e.fBegun = true;
    e.bound = Clock::now() + kEndBound;
    e.changed.notify_all();
}

// The exit has begun. When it begins only after the bound has passed (a
// slow machine, a sanitized build), the exit is bounded from now instead:
// it must never be left to hang.
void BeginExit()
{
    Ending& e = TheEnding();
    std::lock_guard<std::mutex> guard(e.mutex);
    e.fExiting.store(true);
    if (!e.fBegun)
        SetBound(e);
}

} // namespace

void BeginEnd()
{
    Ending& e = TheEnding();
    std::lock_guard<std::mutex> guard(e.mutex);
    SetBound(e);
    if (!e.fWatching) {
        e.fWatching = true;
        // Registered after the services' exit handlers, so it runs before
        // them: the exit has begun.
        std::atexit(BeginExit);
        std::thread(Watch).detach();
    }
}

std::chrono::milliseconds TimeLeftToEnd(std::chrono::milliseconds atMost)
{
    Ending& e = TheEnding();
    std::lock_guard<std::mutex> guard(e.mutex);
    if (!e.fBegun)
        return atMost;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(e.bound - kMarginForTheRest - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(atMost, left));
}

} // namespace startup
