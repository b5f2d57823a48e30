// Opens the far side of a FIFO if nobody has by a generous time limit, so
// that an open that waits for a writer (or a reader) is let go and the test
// ends — and remembers that it had to: then the code under test waited.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoGuard {
public:
    // flOpen: O_WRONLY to let a waiting reader go, O_RDONLY a waiting writer.
    FifoGuard(const std::string& path, int flOpen) : m_thread([this, path, flOpen] { Watch(path, flOpen); }) {}
    ~FifoGuard() { Done(); }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    // Ends the watch; true when the guard had to open the FIFO.
    bool Done()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fDone = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fOpened;
    }

private:
    void Watch(const std::string& path, int flOpen)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_fDone; }))
            return;
        m_fOpened = true;
        int fd = open(path.c_str(), flOpen | O_NONBLOCK);
        if (fd >= 0) {
            // Long enough for the waiting side to see the open.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            close(fd);
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_fDone = false;
    std::atomic<bool> m_fOpened{false};
    std::thread m_thread;
};
