// The log that the test seam's capture outputs write into.
#pragma once

#include <testing/midi_seam.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace midi {

class CaptureLog {
public:
    static CaptureLog& get();

    void add(const midiseam::Delivery& delivery);
    std::vector<midiseam::Delivery> take();
    bool waitFor(size_t count, int timeoutMs);
    void clear();

private:
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<midiseam::Delivery> m_log;
};

} // namespace midi
