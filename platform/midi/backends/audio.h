// Audio the built-in synthesizer renders itself, so that it can stop while
// nothing sounds: into the ALSA PCM device or into a WAV file. FluidSynth's
// own drivers render without pause; they serve the settings that name them.
#pragma once

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace midi {

struct AudioFormat {
    int rate;         // frames per second
    int periodFrames; // frames rendered at a time
    int periods;      // periods a device buffers
};

// A float sample as 16 bits, clipped at full scale.
inline int16_t ToS16(float sample)
{
    return static_cast<int16_t>(std::clamp(std::nearbyint(sample * 32768.0f), -32768.0f, 32767.0f));
}

// Where rendered periods of interleaved stereo go. Used by the renderer's
// thread alone once it runs.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // The format in effect (a device may give another rate or period).
    virtual AudioFormat format() const = 0;
    // Rendering begins (called on the thread that makes the renderer).
    virtual void start() {}
    enum class Room { Ready, NotYet, Failed };
    // Blocks until the next period should be rendered: room in a device's
    // buffer, or for a file the moment the period begins. NotYet after a
    // second without room (a stalled device), so the renderer can stop;
    // Failed when the sink has failed for good.
    virtual Room waitForRoom() = 0;
    virtual void write(const float* frames, int count) = 0;
    // Nothing sounds: what was written plays out, and nothing is written
    // until resume().
    virtual void pause() = 0;
    virtual void resume() = 0;
};

// The ALSA PCM device "default" (a sound card, or PulseAudio or PipeWire
// through their ALSA plugins). Null, with the reason in whyNot, when it
// cannot be opened.
std::unique_ptr<AudioSink> OpenAlsaPcm(const AudioFormat& wanted, std::string* whyNot);

// A 16-bit stereo WAV file on a real-time timeline: sample n is n frames
// after rendering began (once the synth is ready), also across pauses (their silence is written
// when sound resumes, or when the file is closed).
std::unique_ptr<AudioSink> OpenWavFile(const std::string& path, const AudioFormat& format, std::string* whyNot);

// Renders a synth into a sink on a thread of its own, and sleeps while the
// synth is silent: no active voice, and its output (reverb and chorus tails
// included) below a 16-bit step for a while. Any message to the synth wakes
// it. The synth must outlive the renderer.
class Renderer {
public:
    Renderer(fluid_synth_t* synth, std::unique_ptr<AudioSink> sink);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // A message has gone to the synth (any thread).
    void wake();

private:
    void run();
    // Pauses the sink and waits for wake(); false when stopping instead.
    bool sleepUntilWoken();

    fluid_synth_t* m_synth;
    std::unique_ptr<AudioSink> m_sink;
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_wakeAsked = false; // under m_mutex
    bool m_asleep = false;    // under m_mutex
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace midi
