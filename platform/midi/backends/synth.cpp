// The built-in synthesizer: FluidSynth with a General MIDI SoundFont, played
// through one of FluidSynth's audio drivers.
//
// The synth itself is made when the output opens, so channel settings sent
// right after (program, volume) are kept; the SoundFont and the audio driver
// follow on a loader thread, since loading takes tens to hundreds of
// milliseconds. Notes before the SoundFont is in are silent.
#include "../backend.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace midi {

namespace {

const char* const kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";
constexpr int kSampleRate = 48000;
// Two periods of 64 frames at 48 kHz: under 3 ms of buffering, so a key
// sounds as it goes down. FluidSynth's own default is far more.
constexpr int kPeriodSize = 64;
constexpr int kPeriods = 2;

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

std::string Getenv(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// An integer setting from the environment, within FluidSynth's range for it.
void SetIntFromEnv(fluid_settings_t* settings, const char* key, const char* variable, int fallback)
{
    int value = fallback;
    if (const char* text = std::getenv(variable); text && *text) {
        char* end = nullptr;
        long parsed = std::strtol(text, &end, 10);
        int low = 0, high = 0;
        fluid_settings_getint_range(settings, key, &low, &high);
        if (*end == '\0' && parsed >= low && parsed <= high)
            value = static_cast<int>(parsed);
        else
            SayOnce(std::string("synth:") + variable, std::string("synth: ") + variable + "=" + text + " is not in " +
                                                          std::to_string(low) + ".." + std::to_string(high) +
                                                          "; using " + std::to_string(fallback));
    }
    fluid_settings_setint(settings, key, value);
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

class SynthBackend final : public Backend {
public:
    ~SynthBackend() override { close(); }

    std::string name() const override { return "Synthesizer"; }

    void open() override
    {
        QuietFluidSynth();
        m_settings = new_fluid_settings();
        fluid_settings_setnum(m_settings, "synth.sample-rate", kSampleRate);
        SetIntFromEnv(m_settings, "audio.period-size", "MIDI_AUDIO_PERIOD_SIZE", kPeriodSize);
        SetIntFromEnv(m_settings, "audio.periods", "MIDI_AUDIO_PERIODS", kPeriods);
        std::string audio = Getenv("MIDI_AUDIO", "");
        if (audio.rfind("file:", 0) == 0) {
            fluid_settings_setstr(m_settings, "audio.driver", "file");
            fluid_settings_setstr(m_settings, "audio.file.name", audio.substr(5).c_str());
            fluid_settings_setstr(m_settings, "audio.file.type", "wav");
        } else if (!audio.empty()) {
            fluid_settings_setstr(m_settings, "audio.driver", audio.c_str());
        }
        fluid_settings_setint(m_settings, "audio.jack.autoconnect", 1);
        m_synth = new_fluid_synth(m_settings);
        if (!m_synth) {
            SayOnce("synth:create", "synth: FluidSynth failed to start: " + LastFluidMessage());
            markReady();
            return;
        }
        m_loader = std::thread([this, soundFont = Getenv("MIDI_SOUNDFONT", kDefaultSoundFont)] { load(soundFont); });
    }

    void deliver(const Delivery& d) override
    {
        if (!m_synth)
            return;
        int channel = d.message & 0x0F;
        int data1 = (d.message >> 8) & 0x7F;
        int data2 = (d.message >> 16) & 0x7F;
        switch (d.message & 0xF0) {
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
    }

    void close() override
    {
        if (m_loader.joinable())
            m_loader.join();
        // The driver goes first: its thread renders from the synth.
        if (m_driver)
            delete_fluid_audio_driver(m_driver);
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

private:
    // Runs on the loader thread; only m_driver is written here, and close()
    // reads it after joining.
    void load(const std::string& soundFont)
    {
        LoadOnThisThreadOnly();
        if (access(soundFont.c_str(), R_OK) != 0)
            SayOnce("synth:soundfont", "synth: no SoundFont at " + soundFont);
        else if (fluid_synth_sfload(m_synth, soundFont.c_str(), 1) == FLUID_FAILED)
            SayOnce("synth:soundfont", "synth: cannot load SoundFont " + soundFont + ": " + LastFluidMessage());
        m_driver = new_fluid_audio_driver(m_settings, m_synth);
        if (!m_driver) {
            char* driver = nullptr;
            fluid_settings_dupstr(m_settings, "audio.driver", &driver);
            std::string known;
            fluid_settings_foreach_option(m_settings, "audio.driver", &known, AddOption);
            SayOnce("synth:audio", std::string("synth: no audio output through driver \"") + (driver ? driver : "") +
                                       "\" (" + LastFluidMessage() + "; drivers: " + known + "); the synth is silent");
            fluid_free(driver);
        }
        markReady();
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
    fluid_audio_driver_t* m_driver = nullptr;
    std::thread m_loader;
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

} // namespace midi
