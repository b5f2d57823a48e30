// The built-in synthesizer: FluidSynth with a General MIDI SoundFont.
//
// Opening only starts a loader thread, which makes the synth, loads the
// SoundFont (tens to hundreds of milliseconds; FluidSynth holds the synth's
// lock all the while) and opens the audio output. Until it is done,
// messages are held here without waiting, so a sender never waits for the
// SoundFont: everything that sets a channel's state goes to the synth in
// order once it is loaded; notes played meanwhile are silent.
//
// The audio: the default ALSA device or a WAV file are rendered by our own
// Renderer, which sleeps while nothing sounds; other drivers named in
// MIDI_AUDIO are FluidSynth's own, which render all the time. Either way
// the sound goes through the Limiter, so the gain can suit ordinary
// playing without full chords clipping.
#include "../backend.h"
#include "../gate.h"
#include "../midisettings.h"
#include "audio.h"
#include "limiter.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <startup.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <mutex>
#include <thread>
#include <vector>

namespace midi {

namespace {

const char* const kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";
const char* const kNoSound = "No sound from the synthesizer";
constexpr int kSampleRate = 48000;
// Two periods of 64 frames at 48 kHz: under 3 ms of buffering, so a key
// sounds as it goes down. FluidSynth's own default is far more.
constexpr int kPeriodSize = 64;
constexpr int kPeriods = 2;
// FluidSynth's own default (0.2) leaves a phrase at the default velocity
// at -38 dBFS (TimGM6mb) or -34 (FluidR3_GM); this puts it at -20 or -17,
// near where other keyboard programs play it. Full chords would then clip:
// the limiter keeps them below full scale.
constexpr double kGain = 1.5;
// Where the limiter cannot be put in (a FluidSynth driver that takes no
// rendering callback), the most that keeps a ten-note chord at velocity
// 127 clear of clipping with either of Debian's General MIDI SoundFonts.
constexpr double kGainWithoutLimiter = 0.5;
// How long making the synth and loading its SoundFont give way to the
// program's first window: far more than a window takes to show, little
// against a SoundFont's load.
constexpr std::chrono::milliseconds kFirstWindowWait{250};

std::mutex g_logMutex;
std::string g_lastFluidMessage;

// FluidSynth would print every warning; keep the last one so our own
// one-line report can name the reason.
void KeepFluidMessage(int, const char* message, void*)
{
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_lastFluidMessage = message ? message : "";
}

std::string LastFluidMessage()
{
    std::lock_guard<std::mutex> guard(g_logMutex);
    return g_lastFluidMessage;
}

void QuietFluidSynth()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, KeepFluidMessage, nullptr);
    });
}

std::string Text(int value)
{
    return std::to_string(value);
}

// As few digits as show the value (0.5, not 0.500000).
std::string Text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Getenv(const char* name, const char* fallback)
{
    std::string value = Setting(name);
    return !value.empty() ? value : fallback;
}

// A numeric setting from the environment, within FluidSynth's range for it;
// anything else is said once and the fallback used. True when the
// environment's value was taken.
template <typename T>
bool SetFromEnv(fluid_settings_t* settings, const char* key, const char* variable, T fallback)
{
    T value = fallback;
    bool taken = false;
    if (std::string setting = Setting(variable); !setting.empty()) {
        const char* text = setting.c_str();
        char* end = nullptr;
        double parsed = std::strtod(text, &end);
        T low{}, high{};
        if constexpr (std::is_integral_v<T>)
            fluid_settings_getint_range(settings, key, &low, &high);
        else
            fluid_settings_getnum_range(settings, key, &low, &high);
        bool whole = !std::is_integral_v<T> || parsed == std::floor(parsed);
        taken = *end == '\0' && whole && parsed >= low && parsed <= high;
        if (taken)
            value = static_cast<T>(parsed);
        else
            SayOnce(std::string("synth:") + variable, std::string("synth: ") + variable + "=" + text + " is not in " +
                                                          Text(low) + ".." + Text(high) + "; using " + Text(fallback));
    }
    if constexpr (std::is_integral_v<T>)
        fluid_settings_setint(settings, key, value);
    else
        fluid_settings_setnum(settings, key, value);
    return taken;
}

// FluidSynth loads a SoundFont's samples as OpenMP tasks. On one thread it
// takes no longer with these SoundFonts, leaves the cores to the starting
// program, and keeps the loading on a thread whose synchronisation
// ThreadSanitizer can follow (it cannot see inside libgomp's). The setting
// is per thread; libgomp comes with FluidSynth, so it is looked up, not linked.
void LoadOnThisThreadOnly()
{
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
        set(1);
}

void AddOption(void* data, const char*, const char* option)
{
    auto* list = static_cast<std::string*>(data);
    if (!list->empty())
        *list += ", ";
    *list += option;
}

// The test seam's gate in front of the SoundFont.
Gate& LoadGate()
{
    static auto* gate = new Gate;
    return *gate;
}

// What the environment asks for, read when the output opens (on the
// enabling thread: the environment is not for other threads to read).
struct SynthConfig {
    std::string soundFont;
    std::string audio; // MIDI_AUDIO as given
};

// The audio output that MIDI_AUDIO asks for.
enum class AudioKind { AlsaDevice, WavFile, FluidDriver };

AudioKind KindOf(const std::string& audio)
{
    if (audio.empty() || audio == "alsa")
        return AudioKind::AlsaDevice;
    if (audio.rfind("file:", 0) == 0)
        return AudioKind::WavFile;
    return AudioKind::FluidDriver;
}

// Messages that carry no channel state: while the SoundFont loads they
// would only sound late, so they are dropped.
bool IsNote(ULONG message)
{
    ULONG kind = message & 0xF0;
    return kind == 0x80 || kind == 0x90 || kind == 0xA0;
}

// What FluidSynth's own drivers render with, so that their sound goes
// through the limiter too. Used on the driver's audio thread only.
struct DriverRendering {
    DriverRendering(fluid_synth_t* synth, int rate) : synth(synth), limiter(rate) {}
    fluid_synth_t* synth;
    Limiter limiter;
};

int RenderForDriver(void* data, int frames, int, float*[], int outputs, float* out[])
{
    auto* rendering = static_cast<DriverRendering*>(data);
    if (outputs < 2)
        return FLUID_FAILED;
    // Reverb and chorus into the same stereo pair, which the limiter then
    // sees whole (the buffers come zeroed).
    float* mix[4] = {out[0], out[1], out[0], out[1]};
    int rc = fluid_synth_process(rendering->synth, frames, 4, mix, 2, out);
    rendering->limiter.process(out[0], out[1], frames, 1);
    return rc;
}

class SynthBackend final : public Backend {
public:
    ~SynthBackend() override { close(); }

    std::string name() const override { return "Synthesizer"; }

    void open() override
    {
        QuietFluidSynth();
        m_settings = new_fluid_settings();
        fluid_settings_setnum(m_settings, "synth.sample-rate", kSampleRate);
        SetFromEnv(m_settings, "audio.period-size", "MIDI_AUDIO_PERIOD_SIZE", kPeriodSize);
        SetFromEnv(m_settings, "audio.periods", "MIDI_AUDIO_PERIODS", kPeriods);
        m_gainChosen = SetFromEnv(m_settings, "synth.gain", "MIDI_GAIN", kGain);
        SynthConfig config{Getenv("MIDI_SOUNDFONT", kDefaultSoundFont), Getenv("MIDI_AUDIO", "")};
        m_loader = std::thread([this, config] { load(config); });
    }

    // Called under the output's lock, so never twice at once; the loader
    // thread may be draining the held messages meanwhile.
    void deliver(const Delivery& d) override
    {
        if (!m_live.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(m_heldMutex);
            if (!m_liveHeld) {
                if (!IsNote(d.message))
                    m_held.push_back(d.message);
                return;
            }
        }
        play(d.message);
    }

    void close() override
    {
        m_closing = true;
        LoadGate().wakeAll();
        if (m_loader.joinable())
            m_loader.join();
        // The renderer or the driver goes first: its thread renders from
        // the synth.
        m_renderer.reset();
        if (m_driver)
            delete_fluid_audio_driver(m_driver);
        m_driverRendering.reset();
        if (m_synth)
            delete_fluid_synth(m_synth);
        if (m_settings)
            delete_fluid_settings(m_settings);
        m_driver = nullptr;
        m_synth = nullptr;
        m_settings = nullptr;
    }

    bool waitReady(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_readyMutex);
        return m_readyChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ready; });
    }

    bool channelState(int channel, midiseam::ChannelState* state) override
    {
        if (!m_live.load(std::memory_order_acquire) || !m_synth)
            return false;
        int font = 0;
        fluid_synth_get_program(m_synth, channel, &font, &state->bank, &state->program);
        fluid_synth_get_cc(m_synth, channel, 7, &state->volume);
        fluid_synth_get_pitch_bend(m_synth, channel, &state->pitchBend);
        return true;
    }

private:
    void play(ULONG message)
    {
        if (!m_synth)
            return;
        int channel = message & 0x0F;
        int data1 = (message >> 8) & 0x7F;
        int data2 = (message >> 16) & 0x7F;
        switch (message & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(m_synth, channel, data1);
            break;
        case 0x90:
            // Velocity 0 is a Note Off in MIDI.
            if (data2 == 0)
                fluid_synth_noteoff(m_synth, channel, data1);
            else
                fluid_synth_noteon(m_synth, channel, data1, data2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(m_synth, channel, data1, data2);
            break;
        case 0xB0:
            fluid_synth_cc(m_synth, channel, data1, data2);
            break;
        case 0xC0:
            fluid_synth_program_change(m_synth, channel, data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(m_synth, channel, data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(m_synth, channel, data1 | (data2 << 7));
            break;
        }
        if (m_renderer)
            m_renderer->wake();
    }

    // The loader thread. m_synth, m_renderer and m_driver are written here
    // only, before m_live is set (release); deliver() reads them after it
    // has seen m_live, close() after joining.
    void load(const SynthConfig& config)
    {
        pthread_setname_np(pthread_self(), "synth load");
        startup::WaitForFirstWindow(kFirstWindowWait);
        // The device first: the synth renders at the rate it gives.
        AudioKind kind = KindOf(config.audio);
        std::unique_ptr<AudioSink> sink = kind == AudioKind::FluidDriver ? nullptr : openSink(kind, config.audio);
        if (sink)
            fluid_settings_setnum(m_settings, "synth.sample-rate", sink->format().rate);
        m_synth = new_fluid_synth(m_settings);
        if (!m_synth) {
            SayOnce("synth:create", "synth: FluidSynth failed to start: " + LastFluidMessage());
        } else {
            LoadGate().pass(m_closing);
            loadSoundFont(config.soundFont);
            if (sink)
                m_renderer = std::make_unique<Renderer>(m_synth, std::move(sink));
            else if (kind == AudioKind::FluidDriver)
                openFluidDriver(config.audio);
        }
        goLive();
        markReady();
    }

    void loadSoundFont(const std::string& soundFont)
    {
        LoadOnThisThreadOnly();
        if (access(soundFont.c_str(), R_OK) != 0)
            WarnUser("synth:soundfont", kNoSound, "synth: no SoundFont at " + soundFont,
                     "Install the package timgm6mb-soundfont or fluid-soundfont-gm, or set MIDI_SOUNDFONT to a "
                     "SoundFont file (.sf2).");
        else if (fluid_synth_sfload(m_synth, soundFont.c_str(), 1) == FLUID_FAILED)
            WarnUser("synth:soundfont", kNoSound,
                     "synth: cannot load SoundFont " + soundFont + ": " + LastFluidMessage(),
                     "Set MIDI_SOUNDFONT to a General MIDI SoundFont file (.sf2), or unset it to use the default.");
    }

    std::unique_ptr<AudioSink> openSink(AudioKind kind, const std::string& audio)
    {
        int periodSize = kPeriodSize, periods = kPeriods;
        fluid_settings_getint(m_settings, "audio.period-size", &periodSize);
        fluid_settings_getint(m_settings, "audio.periods", &periods);
        AudioFormat format{kSampleRate, periodSize, periods};
        std::string whyNot;
        std::unique_ptr<AudioSink> sink;
        if (kind == AudioKind::AlsaDevice) {
            sink = OpenAlsaPcm(format, &whyNot);
            if (!sink)
                WarnUser("synth:audio", kNoSound,
                         "synth: no audio device (ALSA \"default\": " + whyNot + "); the synth is silent",
                         "Check that a sound card or the desktop's sound server is there, or set "
                         "MIDI_AUDIO=pulseaudio (PulseAudio, PipeWire), or MIDI_AUDIO=jack with a JACK server "
                         "running.");
        } else {
            std::string path = audio.substr(5);
            sink = OpenWavFile(path, format, &whyNot);
            if (!sink)
                WarnUser("synth:audio", kNoSound, "synth: cannot write " + path + ": " + whyNot,
                         "Set MIDI_AUDIO=file: to a file that can be written, or unset MIDI_AUDIO.");
        }
        return sink;
    }

    void openFluidDriver(const std::string& driverName)
    {
        fluid_settings_setstr(m_settings, "audio.driver", driverName.c_str());
        fluid_settings_setint(m_settings, "audio.jack.autoconnect", 1);
        double rate = kSampleRate;
        fluid_settings_getnum(m_settings, "synth.sample-rate", &rate);
        m_driverRendering = std::make_unique<DriverRendering>(m_synth, int(rate));
        m_driver = new_fluid_audio_driver2(m_settings, RenderForDriver, m_driverRendering.get());
        if (m_driver)
            return;
        // A driver that takes no callback (sdl2, FluidSynth's own file)
        // renders by itself, without the limiter, so at a gain that does
        // not clip.
        m_driver = new_fluid_audio_driver(m_settings, m_synth);
        if (m_driver) {
            if (!m_gainChosen)
                fluid_synth_set_gain(m_synth, float(kGainWithoutLimiter));
            return;
        }
        if (driverName == "jack" && !JackServerRunning()) {
            WarnUser("synth:audio", kNoSound, "synth: no JACK server is running; the synth is silent",
                     "Start the JACK server (for example with qjackctl), or unset MIDI_AUDIO to play through "
                     "ALSA.");
            return;
        }
        std::string known;
        fluid_settings_foreach_option(m_settings, "audio.driver", &known, AddOption);
        WarnUser("synth:audio", kNoSound,
                 "synth: no audio output through driver \"" + driverName + "\" (" + LastFluidMessage() +
                     "); the synth is silent",
                 "Set MIDI_AUDIO to one of FluidSynth's drivers (" + known + ") or file:PATH, or unset it to play "
                 "through ALSA.");
    }

    // Hands the held messages to the synth in order, including any that
    // arrive meanwhile, and then lets deliver() play directly.
    void goLive()
    {
        for (;;) {
            std::vector<ULONG> batch;
            {
                std::lock_guard<std::mutex> guard(m_heldMutex);
                if (m_held.empty()) {
                    m_liveHeld = true;
                    m_live.store(true, std::memory_order_release);
                    return;
                }
                batch.swap(m_held);
            }
            for (ULONG message : batch)
                play(message);
        }
    }

    void markReady()
    {
        {
            std::lock_guard<std::mutex> guard(m_readyMutex);
            m_ready = true;
        }
        m_readyChanged.notify_all();
    }

    fluid_settings_t* m_settings = nullptr;
    fluid_synth_t* m_synth = nullptr;
    std::unique_ptr<Renderer> m_renderer;
    fluid_audio_driver_t* m_driver = nullptr;
    std::unique_ptr<DriverRendering> m_driverRendering; // outlives m_driver
    bool m_gainChosen = false; // MIDI_GAIN was set
    std::thread m_loader;
    std::atomic<bool> m_closing{false};

    std::atomic<bool> m_live{false};
    std::mutex m_heldMutex;
    bool m_liveHeld = false;     // m_live as seen under m_heldMutex
    std::vector<ULONG> m_held;   // under m_heldMutex

    std::mutex m_readyMutex;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
};

} // namespace

BackendList ListSynth(const std::string&)
{
    BackendList list;
    list.push_back(std::make_unique<SynthBackend>());
    return list;
}

void HoldSynthLoading(bool hold)
{
    LoadGate().hold(hold);
}

} // namespace midi
