// Messages accepted for a later time wait here until they fall due. The
// queue is guarded by the service lock, which the scheduler thread holds
// whenever it is not waiting; deliveries happen under that lock, so they
// never overlap and keep their order across threads.
#pragma once

#include "clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace midi {

struct Pending {
    ULONG stamp;
    uint64_t sequence; // order of sending, breaks ties between equal stamps
    MINSTANCE source;
    ULONG message;
};

class Scheduler {
public:
    using DeliverFn = std::function<void(const Pending&)>;

    // lock: the service lock; deliver is called with it held.
    Scheduler(std::mutex& lock, const Clock& clock, DeliverFn deliver);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The following need the service lock held.
    void start();
    void push(const Pending& pending);
    // Delivers, on the calling thread, every queued message whose time has
    // come, earliest first.
    void deliverDue();
    // The clock started or stopped: deadlines moved.
    void clockChanged() { m_wake.notify_one(); }
    void clear();
    size_t size() const { return m_queue.size(); }

    // Ends the thread; called without the service lock.
    void shutdown();

private:
    struct Later {
        bool operator()(const Pending& a, const Pending& b) const
        {
            return a.stamp != b.stamp ? a.stamp > b.stamp : a.sequence > b.sequence;
        }
    };

    void run();

    std::mutex& m_lock;
    const Clock& m_clock;
    DeliverFn m_deliver;
    std::priority_queue<Pending, std::vector<Pending>, Later> m_queue;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace midi
