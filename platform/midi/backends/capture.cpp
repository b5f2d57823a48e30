// Capture output of the test seam: what a real output would have received,
// with its times, kept for the test to take.
#include "capture.h"

#include "../backend.h"

#include <chrono>
#include <utility>

namespace midi {

CaptureLog& CaptureLog::get()
{
    // Allocated on first use and never deleted, so the log outlives every capture output.
    static CaptureLog* log = new CaptureLog();
    return *log;
}

void CaptureLog::add(const midiseam::Delivery& delivery)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_log.push_back(delivery);
    }
    // Notified after the lock is released, so a woken waiter need not block on it.
    m_added.notify_all();
}

std::vector<midiseam::Delivery> CaptureLog::take()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Leaves the log empty, so a later waitFor counts only from what arrives after this.
    return std::exchange(m_log, {});
}

bool CaptureLog::waitFor(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is checked before sleeping, so entries already there return true at once; a
    // timeout returns false. The entries stay in the log.
    return m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= count; });
}

void CaptureLog::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_log.clear();
}

namespace {

class CaptureBackend final : public Backend {
public:
    explicit CaptureBackend(std::string name) : m_name(std::move(name)) {}
    std::string name() const override { return m_name; }
    void open() override {}
    void deliver(const Delivery& d) override
    {
        // Filled by position: the seam's struct takes the target first and the message last,
        // unlike Delivery.
        CaptureLog::get().add({d.target, d.source, d.stamp, d.usDelivered, d.message});
    }
    void close() override {}

private:
    std::string m_name;
};

} // namespace

std::unique_ptr<Backend> MakeCapture(const std::string& name)
{
    return std::make_unique<CaptureBackend>(name);
}

} // namespace midi
