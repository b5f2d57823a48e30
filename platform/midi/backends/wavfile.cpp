// The synthesizer's audio as a WAV file (MIDI_AUDIO=file:PATH), written in
// real time as a sound card would play it, so that the time of a sample in
// the file is the time it would have been heard: periods are rendered as
// their moment comes, and the silence of a pause is written as zeros when
// sound resumes or the file is closed.
#include "audio.h"

#include "../backend.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace midi {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * 2;
constexpr size_t kHeaderBytes = 44;

void PutLe(unsigned char* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The canonical 44-byte header of 16-bit PCM; sizes as far as known.
void MakeHeader(unsigned char (&h)[kHeaderBytes], int rate, uint64_t frames)
{
    uint64_t data = std::min<uint64_t>(frames * kBytesPerFrame, UINT32_MAX - 36);
    std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
    PutLe(h + 4, static_cast<uint32_t>(data + 36), 4);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, 1, 2); // PCM
    PutLe(h + 22, kChannels, 2);
    PutLe(h + 24, static_cast<uint32_t>(rate), 4);
    PutLe(h + 28, static_cast<uint32_t>(rate * kBytesPerFrame), 4);
    PutLe(h + 32, kBytesPerFrame, 2);
    PutLe(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    PutLe(h + 40, static_cast<uint32_t>(data), 4);
}

class WavFileSink final : public AudioSink {
public:
    WavFileSink(FILE* file, std::string path, const AudioFormat& format)
        : m_file(file), m_path(std::move(path)), m_format(format)
    {
        unsigned char header[kHeaderBytes];
        MakeHeader(header, m_format.rate, 0);
        put(header, sizeof header);
    }

    // Completes the timeline up to now and the header's sizes.
    ~WavFileSink() override
    {
        padTo(framesAt(SteadyClock::now()));
        unsigned char header[kHeaderBytes];
        MakeHeader(header, m_format.rate, m_written);
        // A pipe or /dev/null cannot seek: their header keeps the sizes unknown.
        if (std::fseek(m_file, 0, SEEK_SET) == 0)
            put(header, sizeof header);
        std::fclose(m_file);
    }

    AudioFormat format() const override { return m_format; }

    // The timeline starts here, as the synth becomes ready (the file is
    // opened before its SoundFont loads).
    void start() override
    {
        m_origin = SteadyClock::now();
        m_started = true;
    }

    Room waitForRoom() override
    {
        uint64_t rate = uint64_t(m_format.rate);
        auto due = m_origin + std::chrono::seconds(m_written / rate) +
                   std::chrono::nanoseconds((m_written % rate) * 1000000000 / rate);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // steady_clock is CLOCK_MONOTONIC: an absolute deadline does not drift.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        return Room::Ready;
    }

    void write(const float* frames, int count) override
    {
        size_t n = size_t(count) * kChannels;
        m_samples.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_samples[i] = ToS16(frames[i]);
        put(m_samples.data(), n * sizeof(int16_t));
        m_written += uint64_t(count);
    }

    // Readers of a growing file (tests waiting for the synthesizer) see
    // everything rendered before the pause.
    void pause() override { std::fflush(m_file); }

    void resume() override { padTo(framesAt(SteadyClock::now())); }

private:
    uint64_t framesAt(SteadyClock::time_point t) const
    {
        if (!m_started)
            return 0;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - m_origin).count();
        if (ns <= 0)
            return 0;
        uint64_t rate = uint64_t(m_format.rate);
        return uint64_t(ns) / 1000000000 * rate + uint64_t(ns) % 1000000000 * rate / 1000000000;
    }

    void padTo(uint64_t frame)
    {
        static const int16_t zeros[4096 * kChannels] = {};
        while (m_written < frame) {
            uint64_t count = std::min<uint64_t>(frame - m_written, 4096);
            put(zeros, size_t(count) * kBytesPerFrame);
            m_written += count;
        }
    }

    // A failed write (a full disk) is said once; the timeline goes on, so
    // the synthesizer keeps its pace, but nothing more is written.
    void put(const void* bytes, size_t size)
    {
        if (m_failed || std::fwrite(bytes, 1, size, m_file) == size)
            return;
        m_failed = true;
        SayOnce("synth:file:" + m_path, "synth: cannot write " + m_path + ": " + std::strerror(errno));
    }

    FILE* m_file;
    std::string m_path;
    AudioFormat m_format;
    SteadyClock::time_point m_origin;
    bool m_started = false;
    uint64_t m_written = 0; // frames, silence included
    std::vector<int16_t> m_samples;
    bool m_failed = false;
};

} // namespace

std::unique_ptr<AudioSink> OpenWavFile(const std::string& path, const AudioFormat& format, std::string* whyNot)
{
    // Opened without waiting: a FIFO nobody reads would otherwise block here
    // for ever (it fails with ENXIO instead).
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *whyNot = std::strerror(errno);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        *whyNot = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<WavFileSink>(file, path, format);
}

} // namespace midi
