/*
 * Runs a client's close on a detached thread while the caller waits a limited time on a future,
 * and turns ThreadSanitizer off for the current thread around libjack calls.
 */
#include "jackclient.h"

#include "../backend.h"

#include <startup.h>

#include <chrono>
#include <future>
#include <thread>

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace midi {

JackCallScope::JackCallScope(bool jack) : m_active(jack)
{
#ifdef __SANITIZE_THREAD__
    if (m_active)
        __tsan_ignore_thread_begin();
#endif
}

JackCallScope::~JackCallScope()
{
#ifdef __SANITIZE_THREAD__
    if (m_active)
        __tsan_ignore_thread_end();
#endif
}

void CloseJackClient(std::function<void()> close)
{
    std::promise<void> done;
    std::future<void> closed = done.get_future();
    // The thread owns the close and the promise, because after a timeout it outlives this
    // function's locals.
    std::thread([close = std::move(close), done = std::move(done)]() mutable {
        {
            // Ends before set_value, so ThreadSanitizer still sees the hand-off to the waiting
            // caller.
            JackCallScope scope(true);
            close();
        }
        done.set_value();
    }).detach();
    if (closed.wait_for(startup::TimeLeftToEnd(std::chrono::seconds(2))) == std::future_status::timeout)
        SayOnce("jack:close", "jack: closing a JACK client hung; left behind");
}

} // namespace midi
