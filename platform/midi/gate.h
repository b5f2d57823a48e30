// A gate that the test seam can hold shut in front of slow work done on a
// thread of its own (loading the SoundFont, listing the JACK ports), so a
// test can see what the service does meanwhile. Open unless a test holds
// it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace midi {

class Gate {
public:
    void hold(bool held)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_held = held;
        }
        m_changed.notify_all();
    }

    // Waits while held, unless the worker is asked to give up.
    void pass(const std::atomic<bool>& giveUp)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_held || giveUp.load(); });
    }

    // Under the lock, so a worker between its look at giveUp and its wait
    // cannot miss the call.
    void wakeAll()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
};

} // namespace midi
