/*
 * Holds messages until their stamp falls due, then hands them to the callback. One thread sleeps
 * until the queue's head is due; callers holding the service lock push to, drain or clear the same
 * queue.
 */
#include "scheduler.h"

#include <pthread.h>

namespace midi {

Scheduler::Scheduler(std::mutex& lock, const Clock& clock, DeliverFn deliver)
    : m_lock(lock), m_clock(clock), m_deliver(std::move(deliver))
{
}

Scheduler::~Scheduler()
{
    shutdown();
}

void Scheduler::start()
{
    if (!m_thread.joinable() && !m_stopping)
        m_thread = std::thread([this] { run(); });
}

void Scheduler::push(const Pending& pending)
{
    // Only a new head shortens the thread's sleep: with stamp 80 at the head, 50 wakes it and 90
    // does not.
    bool earliest = m_queue.empty() || Later()(m_queue.top(), pending);
    m_queue.push(pending);
    if (earliest)
        m_wake.notify_one();
}

void Scheduler::deliverDue()
{
    while (!m_queue.empty() && m_clock.isDue(m_queue.top().stamp)) {
        Pending next = m_queue.top();
        m_queue.pop();
        m_deliver(next);
    }
}

void Scheduler::clear()
{
    m_queue = {};
}

void Scheduler::shutdown()
{
    {
        // Without the lock, run() could test the flag, miss the notify and sleep on; the join
        // comes after its release because run() must retake it.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void Scheduler::run()
{
    // Named so that per-thread figures (top -H, /proc/PID/task) say whose it is.
    pthread_setname_np(pthread_self(), "midi-scheduler");
    MakeTimely();
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        if (m_queue.empty()) {
            m_wake.wait(lock);
        } else if (!m_clock.isDue(m_queue.top().stamp)) {
            // Waits on CLOCK_MONOTONIC (steady_clock), woken early by an
            // earlier message or a clock change.
            m_wake.wait_until(lock, m_clock.deadline(m_queue.top().stamp));
        } else {
            deliverDue();
        }
    }
}

} // namespace midi
