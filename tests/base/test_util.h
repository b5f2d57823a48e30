// Helpers shared by the base services' tests.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace basetest {

// Generous limit that only keeps a broken build from hanging the run.
constexpr auto kHangGuard = std::chrono::seconds(20);

// Polls until pred holds or the guard runs out; returns whether it held.
inline bool Eventually(const std::function<bool()>& pred)
{
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether a future finished before the guard ran out.
template <typename T>
bool Finishes(std::future<T>& f)
{
    return f.wait_for(kHangGuard) == std::future_status::ready;
}

} // namespace basetest

namespace basetest {

// Runs fn on a detached thread and hands back its result: a hung call then
// fails its test instead of blocking the destructor of the future.
template <typename Fn>
auto RunDetached(Fn fn) -> std::future<decltype(fn())>
{
    auto promise = std::make_shared<std::promise<decltype(fn())>>();
    auto future = promise->get_future();
    std::thread([promise, fn]() mutable { promise->set_value(fn()); }).detach();
    return future;
}

} // namespace basetest
