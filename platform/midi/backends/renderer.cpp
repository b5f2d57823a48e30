// The render loop of the built-in synthesizer, which sleeps while silent.
//
// It pauses only when the output has been below half a 16-bit step for a
// while with no voice left, so the pause itself is inaudible, and it
// resumes from that same near-silence with the note that woke it: neither
// end clicks. Every period goes through the limiter before the sink.
#include "audio.h"
#include "limiter.h"

#include "../clock.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace midi {

namespace {

constexpr float kQuietLevel = 1.0f / 65536;
// Long enough to see that a reverb or chorus tail has died away, not just
// crossed zero.
constexpr int kQuietMs = 50;

float Peak(const std::vector<float>& samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

} // namespace

Renderer::Renderer(fluid_synth_t* synth, std::unique_ptr<AudioSink> sink) : m_synth(synth), m_sink(std::move(sink))
{
    m_sink->start();
    m_thread = std::thread([this] { run(); });
}

Renderer::~Renderer()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_woken.notify_one();
    m_thread.join();
}

void Renderer::wake()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_wakeAsked = true;
    if (m_asleep)
        m_woken.notify_one();
}

void Renderer::run()
{
    // Named for those who count a process's wakeups per thread.
    pthread_setname_np(pthread_self(), "synth render");
    // Rendering late is heard as a gap: the same treatment as the scheduler.
    MakeTimely();
    const AudioFormat format = m_sink->format();
    std::vector<float> buffer(size_t(format.periodFrames) * 2);
    Limiter limiter(format.rate);
    const int quietPeriods = std::max(1, format.rate / 1000 * kQuietMs / format.periodFrames);
    int quietFor = 0;
    while (!m_stopping.load(std::memory_order_relaxed)) {
        AudioSink::Room room = m_sink->waitForRoom();
        if (room == AudioSink::Room::Failed)
            break;
        if (room == AudioSink::Room::NotYet)
            continue;
        fluid_synth_write_float(m_synth, format.periodFrames, buffer.data(), 0, 2, buffer.data(), 1, 2);
        limiter.process(buffer.data(), buffer.data() + 1, format.periodFrames, 2);
        m_sink->write(buffer.data(), format.periodFrames);
        if (fluid_synth_get_active_voice_count(m_synth) > 0 || Peak(buffer) >= kQuietLevel) {
            quietFor = 0;
            continue;
        }
        if (++quietFor < quietPeriods)
            continue;
        quietFor = 0;
        if (!sleepUntilWoken())
            break;
        // What is left of a reduction would soften the next note; in this
        // silence the gain can go back to unity unheard.
        limiter.reset();
    }
}

bool Renderer::sleepUntilWoken()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A message since the last look may have started a voice that the
    // count above did not see yet: look again before sleeping.
    if (m_wakeAsked || m_stopping) {
        m_wakeAsked = false;
        return !m_stopping;
    }
    lock.unlock();
    m_sink->pause();
    lock.lock();
    m_asleep = true;
    m_woken.wait(lock, [this] { return m_wakeAsked || m_stopping.load(); });
    m_asleep = false;
    m_wakeAsked = false;
    if (m_stopping)
        return false;
    lock.unlock();
    m_sink->resume();
    return true;
}

} // namespace midi
