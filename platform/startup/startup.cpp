#include "startup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace startup {

namespace {

std::mutex g_mutex;
std::condition_variable g_ended;
bool g_onItsWay = false; // under g_mutex
std::chrono::steady_clock::time_point g_begun; // under g_mutex
// Whether a first window may still be on its way: lets every paint after the
// first one pass without the lock.
std::atomic<bool> g_pending{false};

} // namespace

void BeginFirstWindow()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_onItsWay = true;
    g_begun = std::chrono::steady_clock::now();
    g_pending.store(true, std::memory_order_release);
}

void EndFirstWindow()
{
    if (!g_pending.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_onItsWay = false;
        g_pending.store(false, std::memory_order_release);
    }
    g_ended.notify_all();
}

void WaitForFirstWindow(std::chrono::milliseconds maxWait)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_onItsWay)
        g_ended.wait_until(lock, g_begun + maxWait, [] { return !g_onItsWay; });
}

} // namespace startup
