// DosBeep on the ALSA PCM "default".
//
// Each beep opens the device, plays and closes it again: when "default" is
// a bare hardware device, keeping it open would lock the synthesizer's audio
// out. Beeps from several threads are not serialised; each has its own PCM.

#include "internal.h"
#include "tone.h"

#include <bsedos.h>
#include <testing/base_seam.h>

#include <alsa/asoundlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace base {
namespace {

constexpr ULONG kMinFrequency = 37;
constexpr ULONG kMaxFrequency = 32767;
constexpr unsigned kSampleRate = 48000;
constexpr unsigned kLatencyUs = 50000;
constexpr size_t kChunkFrames = 1024;

std::mutex g_beepsMutex;
std::vector<baseseam::Beep> g_beeps;
std::atomic<bool> g_instant{false};
std::atomic<bool> g_saidNoOutput{false};

// libasound reports every failure on stderr by itself ("cannot find card"
// and the like); one plain line from us says enough.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

PcmPtr OpenOutput()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    snd_pcm_t* raw = nullptr;
    // Non-blocking open: a device held by another program fails at once
    // instead of stalling the beep; writes then block as usual.
    int err = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        SayOnce(g_saidNoOutput, "DosBeep: cannot open audio output \"default\" (%s); beeps are silent",
                snd_strerror(err));
        return nullptr;
    }
    PcmPtr pcm(raw);
    snd_pcm_nonblock(pcm.get(), 0);
    err = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                             kLatencyUs);
    if (err < 0) {
        SayOnce(g_saidNoOutput, "DosBeep: audio output \"default\" refuses 16-bit mono at %u Hz (%s); beeps are silent",
                kSampleRate, snd_strerror(err));
        return nullptr;
    }
    return pcm;
}

void PlayTone(ULONG ulFrequency, ULONG ulDuration)
{
    PcmPtr pcm = OpenOutput();
    if (!pcm)
        return;
    ToneGenerator tone(ulFrequency, ulDuration, kSampleRate);
    int16_t buffer[kChunkFrames];
    while (size_t frames = tone.Fill(buffer, kChunkFrames)) {
        const int16_t* next = buffer;
        while (frames > 0) {
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm.get(), next, frames);
            if (written < 0) {
                // An underrun or a suspend can be recovered from; anything
                // else ends the tone, and the caller still waits its length.
                if (snd_pcm_recover(pcm.get(), static_cast<int>(written), 1) < 0)
                    return;
                continue;
            }
            next += written;
            frames -= static_cast<size_t>(written);
        }
    }
    snd_pcm_drain(pcm.get());
}

} // namespace
} // namespace base

APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration)
{
    if (ulFrequency < base::kMinFrequency || ulFrequency > base::kMaxFrequency)
        return ERROR_INVALID_FREQUENCY;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulDuration);
    try {
        std::lock_guard lock(base::g_beepsMutex);
        base::g_beeps.push_back({ulFrequency, ulDuration});
    } catch (const std::bad_alloc&) {
        // Only the record for tests is lost; the beep still sounds.
    }
    if (base::g_instant.load())
        return NO_ERROR;
    if (ulDuration > 0)
        base::PlayTone(ulFrequency, ulDuration);
    // Also the whole wait when there is no sound, and a floor for outputs
    // that take samples faster than they play them.
    std::this_thread::sleep_until(end);
    return NO_ERROR;
}

namespace baseseam {

std::vector<Beep> TakeBeeps()
{
    std::lock_guard lock(base::g_beepsMutex);
    return std::exchange(base::g_beeps, {});
}

void SetBeepsInstant(bool fInstant)
{
    base::g_instant.store(fInstant);
}

} // namespace baseseam
