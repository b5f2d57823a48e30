// The synthesizer's audio played on the ALSA PCM device "default", which
// may stop between notes: drained when the renderer pauses, prepared again
// when it resumes. A period is rendered only when the device has room for
// it, so a message reaches the ear within about one period.
#include "audio.h"

#include "../backend.h"

#include <alsa/asoundlib.h>

#include <vector>

namespace midi {

namespace {

class AlsaPcmSink final : public AudioSink {
public:
    AlsaPcmSink(snd_pcm_t* pcm, const AudioFormat& format, bool floatSamples)
        : m_pcm(pcm), m_format(format), m_float(floatSamples)
    {
    }

    ~AlsaPcmSink() override
    {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
    }

    AudioFormat format() const override { return m_format; }

    Room waitForRoom() override
    {
        snd_pcm_sframes_t room = snd_pcm_avail_update(m_pcm);
        if (room >= m_format.periodFrames)
            return Room::Ready;
        int rc = room < 0 ? static_cast<int>(room) : snd_pcm_wait(m_pcm, 1000);
        if (rc < 0)
            return recover(rc) ? Room::NotYet : Room::Failed;
        // Woken with room, or a second without: look again.
        room = snd_pcm_avail_update(m_pcm);
        return room >= m_format.periodFrames ? Room::Ready : Room::NotYet;
    }

    void write(const float* frames, int count) override
    {
        const void* data = frames;
        if (!m_float) {
            m_s16.resize(size_t(count) * 2);
            for (size_t i = 0; i < m_s16.size(); ++i)
                m_s16[i] = ToS16(frames[i]);
            data = m_s16.data();
        }
        // After an underrun the period goes in again, once.
        snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, data, snd_pcm_uframes_t(count));
        if (written < 0 && recover(static_cast<int>(written)))
            snd_pcm_writei(m_pcm, data, snd_pcm_uframes_t(count));
    }

    void pause() override { snd_pcm_drain(m_pcm); }

    void resume() override { snd_pcm_prepare(m_pcm); }

private:
    bool recover(int error)
    {
        int rc = snd_pcm_recover(m_pcm, error, 1);
        if (rc < 0)
            SayOnce("synth:alsa:lost", std::string("synth: the audio device failed (") + snd_strerror(rc) + ")");
        return rc == 0;
    }

    snd_pcm_t* m_pcm;
    AudioFormat m_format;
    bool m_float;
    std::vector<int16_t> m_s16;
};

// The hardware and software parameters: the format asked for where the
// device allows, else the nearest; playback starts with the first period.
int Configure(snd_pcm_t* pcm, AudioFormat* format, bool* floatSamples)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int rc = snd_pcm_hw_params_any(pcm, hw);
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    *floatSamples = rc >= 0 && snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0;
    if (rc >= 0 && !*floatSamples)
        rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_channels(pcm, hw, 2);
    unsigned rate = unsigned(format->rate);
    snd_pcm_uframes_t period = snd_pcm_uframes_t(format->periodFrames);
    snd_pcm_uframes_t buffer = period * snd_pcm_uframes_t(format->periods);
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (rc >= 0)
        rc = snd_pcm_hw_params(pcm, hw);
    if (rc < 0)
        return rc;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    format->rate = int(rate);
    format->periodFrames = int(period);
    format->periods = int(buffer / period);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    rc = snd_pcm_sw_params_current(pcm, sw);
    if (rc >= 0)
        rc = snd_pcm_sw_params_set_start_threshold(pcm, sw, period);
    if (rc >= 0)
        rc = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (rc >= 0)
        rc = snd_pcm_sw_params(pcm, sw);
    return rc;
}

} // namespace

std::unique_ptr<AudioSink> OpenAlsaPcm(const AudioFormat& wanted, std::string* whyNot)
{
    QuietSoundLibraries();
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
        *whyNot = snd_strerror(rc);
        return nullptr;
    }
    AudioFormat format = wanted;
    bool floatSamples = false;
    rc = Configure(pcm, &format, &floatSamples);
    if (rc < 0) {
        *whyNot = std::string("cannot set it up: ") + snd_strerror(rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaPcmSink>(pcm, format, floatSamples);
}

} // namespace midi
