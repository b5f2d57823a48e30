// Keeps every core busy while it lives, for the figures measured under
// load; each thread spins until the object goes.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace bench {

class BusyCores {
public:
    BusyCores() : m_threads(std::max(1u, std::thread::hardware_concurrency()))
    {
        for (auto& t : m_threads)
            t = std::jthread([](std::stop_token stop) {
                while (!stop.stop_requested()) {
                }
            });
    }
    size_t Count() const { return m_threads.size(); }

private:
    std::vector<std::jthread> m_threads;
};

} // namespace bench
