// The built-in synthesizer's sound, rendered into WAV files (in real time,
// as a sound card plays) and into an ALSA device without hardware: pitch,
// note endings, levels, failures said once, rendering that sleeps while
// nothing sounds, and channel settings sent while the SoundFont loads.
#include "childprocess.h"
#include "jackpeer.h"
#include "support.h"
#include "wav.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace miditest;

namespace {

constexpr int kTimeoutMs = 20000; // only against hangs
// Named, so that no level depends on which SoundFont the system's
// default-GM.sf2 stands for.
const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string NameOf(const MIDIINSTANCEINFO& info)
{
    return info.szmInstanceName;
}

// How often a thread of this process, found by name, has been scheduled
// in so far: its wakeups. -1 when there is no such thread.
long long TimesScheduled(const std::string& threadName)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != threadName)
            continue;
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long running = 0, waiting = 0, scheduled = 0;
        if (schedstat >> running >> waiting >> scheduled)
            return (long long)scheduled;
    }
    return -1;
}

// Waits until the renderer has stopped for at least 300 ms (no wakeup in
// that time), at most kTimeoutMs; whether it did.
bool WaitUntilRenderingSleeps()
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    long long last = TimesScheduled("synth render");
    while (std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long long now = TimesScheduled("synth render");
        if (now == last && now >= 0)
            return true;
        last = now;
    }
    return false;
}

class SynthTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        midiseam::HoldSynthLoading(false);
        midiseam::Reset();
    }

    // Plays through the synthesizer into a WAV file (rendered in real time)
    // and returns what it recorded. whileLoading runs as soon as the output
    // is enabled, play once it has loaded, both with the clock going.
    Wav Render(const std::function<void(const Connection&)>& play,
               const std::function<void(const Connection&)>& whileLoading = {})
    {
        std::string path = RenderFile("synth.wav", play, whileLoading);
        Wav wav = ReadWav(path);
        std::remove(path.c_str());
        return wav;
    }

    // The same into the file `name`, left for the caller to look at and
    // remove.
    std::string RenderFile(const std::string& name, const std::function<void(const Connection&)>& play,
                           const std::function<void(const Connection&)>& whileLoading = {})
    {
        std::string path = TempPath(name);
        ScopedEnv output("MIDI_OUTPUT", "synth");
        ScopedEnv audio("MIDI_AUDIO", ("file:" + path).c_str());
        midiseam::Reset();
        Connection c = Connect();
        EXPECT_EQ(NameOf(Instances()[0]), "Synthesizer");
        if (whileLoading)
            whileLoading(c);
        EXPECT_TRUE(midiseam::WaitForOutputsReady(kTimeoutMs));
        play(c);
        // Closing the synthesizer completes the file.
        midiseam::Reset();
        return path;
    }

    static void Note(const Connection& c, BYTE status, BYTE note, BYTE velocity)
    {
        ASSERT_EQ(Send(Message(c.app, Now(c), status, note, velocity)), MIDI_SUCCESS);
    }
};

TEST_F(SynthTest, NoteA4SoundsAt440Hz)
{
    Wav wav = Render([](const Connection& c) {
        Note(c, 0xC0, 0, 0);
        Note(c, 0x90, 69, 100);
        TimerSleep(600, 0);
        Note(c, 0x80, 69, 64);
        TimerSleep(100, 0);
    });
    ASSERT_EQ(wav.rate, 48000);
    size_t onset = Onset(wav.samples);
    size_t window = size_t(wav.rate) / 4;
    size_t from = onset + size_t(wav.rate) / 20;
    ASSERT_LE(from + window, wav.samples.size()) << "too little audio after the note began";

    EXPECT_GT(Rms(wav.samples, from, window), 0.001) << "not audible";
    if (onset > size_t(wav.rate) / 100) {
        EXPECT_GT(Rms(wav.samples, from, window), 20 * Rms(wav.samples, 0, onset)) << "no louder than before the note";
    }

    EXPECT_NEAR(StrongestFrequency(wav.samples, from, window, wav.rate), 440, 8);
}

TEST_F(SynthTest, MissingSoundFontIsSaidOnceAndLeavesTheSynthSilent)
{
    std::string missing = TempPath("missing.sf2");
    ScopedEnv soundFont("MIDI_SOUNDFONT", missing.c_str());
    ::testing::internal::CaptureStderr();
    Wav wav = Render([](const Connection& c) {
        Note(c, 0x90, 69, 100);
        TimerSleep(300, 0);
    });
    // A second start says nothing new.
    Render([](const Connection&) {});
    std::string said = ::testing::internal::GetCapturedStderr();

    std::string line = "midi: synth: no SoundFont at " + missing + "\n";
    size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once: " << said;
    ASSERT_GT(wav.samples.size(), size_t(wav.rate) / 10);
    EXPECT_LT(Rms(wav.samples, 0, wav.samples.size()), 0.001);
}

// Audio outputs that cannot open: the synthesizer says why, stays silent
// but takes messages, and closes without waiting (a FIFO nobody reads
// would block an ordinary open for ever).
struct FailingAudio {
    const char* what;
    const char* audio; // MIDI_AUDIO; "@" stands for a path in the test's folder
    bool fifo;         // that path is a FIFO nobody reads
    const char* said;  // on standard error, "@" again for the path
};

void PrintTo(const FailingAudio& f, std::ostream* os)
{
    *os << f.what;
}

std::string WithPath(std::string text, const std::string& path)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, path);
    return text;
}

class FailingAudioTest : public SynthTest, public ::testing::WithParamInterface<FailingAudio> {};

TEST_P(FailingAudioTest, IsSaidAndLeavesTheSynthSilentButWorking)
{
    const FailingAudio& f = GetParam();
    std::string path = TempPath("audio");
    if (f.fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    ScopedEnv output("MIDI_OUTPUT", "synth");
    ScopedEnv audio("MIDI_AUDIO", WithPath(f.audio, path).c_str());
    ScopedEnv jack("JACK_DEFAULT_SERVER", "midi-tests-no-such-server");
    ::testing::internal::CaptureStderr();
    midiseam::Reset();
    Connection c = Connect();
    EXPECT_TRUE(midiseam::WaitForOutputsReady(kTimeoutMs));
    EXPECT_EQ(Send(Message(c.app, Now(c), 0x90, 69, 100)), MIDI_SUCCESS);
    EXPECT_EQ(Send(Message(c.app, Now(c) + 5, 0x80, 69, 0)), MIDI_SUCCESS);
    midiseam::Reset();
    std::string said = ::testing::internal::GetCapturedStderr();
    std::remove(path.c_str());
    EXPECT_NE(said.find(WithPath(f.said, path)), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailingAudioTest,
    ::testing::Values(
        FailingAudio{"UnknownDriver", "no-such-driver", false,
                     "midi: synth: no audio output through driver \"no-such-driver\""},
        FailingAudio{"JackWithoutServer", "jack", false, "midi: synth: no JACK server is running; the synth is silent"},
        FailingAudio{"FifoWithoutReader", "file:@", true, "midi: synth: cannot write @: No such device or address"},
        FailingAudio{"MissingFolder", "file:@/missing/out.wav", false,
                     "midi: synth: cannot write @/missing/out.wav: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.what); });

// A note ended by a Note Off, or by a Note On of velocity 0, has died away
// half a second later; one never ended still sounds.
struct Ending {
    const char* what;
    BYTE status;    // 0: no ending
    BYTE velocity;
    bool silentLater;
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.what;
}

class NoteEndTest : public SynthTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(NoteEndTest, NoteEndsAsMidiSays)
{
    const Ending ending = GetParam();
    Wav wav = Render([&](const Connection& c) {
        Note(c, 0x90, 69, 100);
        TimerSleep(300, 0);
        if (ending.status)
            Note(c, ending.status, 69, ending.velocity);
        TimerSleep(900, 0);
    });
    size_t onset = Onset(wav.samples);
    size_t tenth = size_t(wav.rate) / 10;
    ASSERT_LE(onset + 9 * tenth, wav.samples.size());
    double early = Rms(wav.samples, onset + tenth, tenth);
    double late = Rms(wav.samples, onset + 8 * tenth, tenth);
    if (ending.silentLater)
        EXPECT_LT(late, early / 20);
    else
        EXPECT_GT(late, early / 20);
}

INSTANTIATE_TEST_SUITE_P(Endings, NoteEndTest,
                         ::testing::Values(Ending{"NoteOff", 0x80, 64, true}, Ending{"NoteOnVelocity0", 0x90, 0, true},
                                           Ending{"None", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(SynthTest, RenderingSleepsThroughSilenceAndTheFileKeepsItsTimeline)
{
    using Steady = std::chrono::steady_clock;
    Steady::time_point first, second;
    long long idleWakeups = -1;
    bool slept = false;
    Wav wav = Render([&](const Connection& c) {
        first = Steady::now();
        Note(c, 0x90, 69, 100);
        TimerSleep(200, 0);
        Note(c, 0x80, 69, 0);
        slept = WaitUntilRenderingSleeps();
        long long before = TimesScheduled("synth render");
        TimerSleep(1000, 0);
        idleWakeups = before < 0 ? -1 : TimesScheduled("synth render") - before;
        second = Steady::now();
        Note(c, 0x90, 69, 100);
        TimerSleep(200, 0);
        Note(c, 0x80, 69, 0);
        TimerSleep(300, 0);
    });
    EXPECT_TRUE(slept) << "the renderer went on waking while nothing sounded";
    EXPECT_GE(idleWakeups, 0) << "no thread named \"synth render\"";
    EXPECT_LE(idleWakeups, 2) << "wakeups of the renderer in a second of silence";

    ASSERT_EQ(wav.rate, 48000);
    size_t rate = size_t(wav.rate);
    size_t onset1 = Onset(wav.samples);
    double spacing = std::chrono::duration<double>(second - first).count();
    ASSERT_GT(spacing, 1.0);
    size_t onset2 = Onset(wav.samples, onset1 + rate);
    ASSERT_LT(onset2, wav.samples.size()) << "the second note is not in the file";
    // The file holds the silence of the pause: the notes are as far apart
    // in it as they were played, within a period and the wakeup's delay.
    EXPECT_NEAR(double(onset2 - onset1) / double(rate), spacing, 0.005);
    // Paused only once the sound had died away, so the silence before the
    // second note is exact: no step in it, no click.
    double loudest = 0;
    for (size_t i = onset2 - rate / 2; i + 64 < onset2; ++i)
        loudest = std::max(loudest, std::fabs(wav.samples[i]));
    EXPECT_LE(loudest, 1.0 / 32768) << "sound in the pause before the second note";
    // And the second note sounds as the first did.
    EXPECT_NEAR(StrongestFrequency(wav.samples, onset2 + rate / 20, rate / 4, wav.rate), 440, 8);
}

// An ALSA PCM device that needs no hardware, as libasound's own plugins
// make it: the file plugin records what is played, over the null plugin
// (which takes every period at once: rendering has no real-time pace here).
class AlsaRecordingDevice {
public:
    AlsaRecordingDevice() : m_config(TempPath("asound.conf")), m_recording(TempPath("alsa.raw"))
    {
        std::ofstream(m_config) << "pcm.!default {\n  type file\n  slave.pcm \"nowhere\"\n  file \"" << m_recording
                                << "\"\n  format \"raw\"\n}\npcm.nowhere { type null }\n";
    }
    ~AlsaRecordingDevice()
    {
        std::remove(m_config.c_str());
        std::remove(m_recording.c_str());
    }
    const std::string& config() const { return m_config; }
    const std::string& recording() const { return m_recording; }
    uintmax_t size() const
    {
        std::error_code error;
        uintmax_t bytes = std::filesystem::file_size(m_recording, error);
        return error ? 0 : bytes;
    }

private:
    std::string m_config;
    std::string m_recording;
};

TEST_F(SynthTest, AlsaDeviceStopsWhileSilentAndPlaysTheNextNote)
{
    AlsaRecordingDevice device;
    ScopedEnv alsa("ALSA_CONFIG_PATH", device.config().c_str());
    ScopedEnv output("MIDI_OUTPUT", "synth");
    ScopedEnv audio("MIDI_AUDIO", nullptr);
    ::testing::internal::CaptureStderr();
    midiseam::Reset();
    Connection c = Connect();
    ASSERT_TRUE(midiseam::WaitForOutputsReady(kTimeoutMs));

    Note(c, 0x90, 69, 100);
    TimerSleep(200, 0);
    Note(c, 0x80, 69, 0);
    ASSERT_TRUE(WaitUntilRenderingSleeps());
    uintmax_t firstNote = device.size();
    long long before = TimesScheduled("synth render");
    TimerSleep(500, 0);
    EXPECT_LE(TimesScheduled("synth render") - before, 2) << "wakeups of the renderer while silent";
    EXPECT_EQ(device.size(), firstNote) << "the device was written to while nothing sounded";

    Note(c, 0x90, 72, 100);
    TimerSleep(200, 0);
    Note(c, 0x80, 72, 0);
    ASSERT_TRUE(WaitUntilRenderingSleeps());
    midiseam::Reset();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("synth:"), std::string::npos) << said;

    Wav played = ReadRawFloatStereo(device.recording(), 48000);
    size_t split = size_t(firstNote / 8);
    ASSERT_GT(split, 0u) << "nothing was played";
    ASSERT_GT(played.samples.size(), split) << "nothing was played after the pause";
    size_t window = 48000 / 4;
    size_t onset1 = Onset(played.samples);
    size_t onset2 = Onset(played.samples, split);
    ASSERT_LE(onset2 + 48000 / 20 + window, played.samples.size());
    EXPECT_NEAR(StrongestFrequency(played.samples, onset1 + 48000 / 20, window, 48000), 440, 8);
    EXPECT_NEAR(StrongestFrequency(played.samples, onset2 + 48000 / 20, window, 48000), 523.3, 10);
    // The device resumed from silence.
    EXPECT_LE(std::fabs(played.samples[split]), 1.0 / 32768);
}

TEST_F(SynthTest, ChannelStateSentWhileTheSoundFontLoadsTakesEffectInOrder)
{
    struct Sent {
        BYTE status, data1, data2;
    };
    // Channel 0: violin, volume 0 and then 110, bent up; channel 1: organ,
    // volume 120 and then 0. A note meanwhile may be lost, nothing else.
    const Sent sent[] = {{0xC0, 40, 0},   {0xB0, 7, 0},    {0xB0, 7, 110}, {0xE0, 0x00, 0x60}, {0xC1, 19, 0},
                         {0xB1, 7, 120},  {0xB1, 7, 0},    {0x91, 60, 90}, {0x81, 60, 0}};
    midiseam::HoldSynthLoading(true);
    auto whileLoading = [&](const Connection& c) {
        auto sending = std::async(std::launch::async, [&] {
            for (const auto& s : sent)
                if (Send(Message(c.app, Now(c), s.status, s.data1, s.data2)) != MIDI_SUCCESS)
                    return false;
            return true;
        });
        EXPECT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "sending waited for the SoundFont";
        EXPECT_FALSE(midiseam::WaitForOutputsReady(0)) << "loaded while held";
        midiseam::HoldSynthLoading(false);
        EXPECT_TRUE(sending.get());
    };
    midiseam::ChannelState violin{}, organ{};
    bool queried = false;
    Wav wav = Render(
        [&](const Connection& c) {
            queried = midiseam::QueryChannelState(0, &violin) && midiseam::QueryChannelState(1, &organ);
            Note(c, 0x91, 69, 100);
            TimerSleep(300, 0);
            Note(c, 0x81, 69, 0);
            TimerSleep(200, 0);
            Note(c, 0x90, 69, 100);
            TimerSleep(300, 0);
            Note(c, 0x80, 69, 0);
        },
        whileLoading);
    ASSERT_TRUE(queried);
    EXPECT_EQ(violin.program, 40);
    EXPECT_EQ(violin.volume, 110);
    EXPECT_EQ(violin.pitchBend, 0x3000);
    EXPECT_EQ(organ.program, 19);
    EXPECT_EQ(organ.volume, 0);
    // Heard too: channel 1's note at volume 0 is silent, channel 0's sounds.
    size_t onset = Onset(wav.samples);
    ASSERT_LT(onset, wav.samples.size());
    size_t rate = size_t(wav.rate);
    ASSERT_GT(onset, rate / 2) << "channel 1 sounded";
    EXPECT_LT(Rms(wav.samples, onset - rate / 2, rate / 4), 0.0001);
    EXPECT_GT(Rms(wav.samples, onset + rate / 20, rate / 10), 0.001);
}

// The loudest sample of a WAV file as sox measures it, in dBFS.
double SoxPeakDb(const std::string& wav)
{
    std::string out, said;
    EXPECT_EQ(testsupport::RunTool({"sox", wav, "-n", "stats"}, &out, 60000, &said), 0) << said;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        double overall = 0;
        if (std::sscanf(line.c_str(), "Pk lev dB %lf", &overall) == 1)
            return overall;
    }
    ADD_FAILURE() << "no \"Pk lev dB\" from sox stats: " << said;
    return 0;
}

// How sharp the sharpest edge of a sound is against its loudest sample: the
// largest second difference over the peak. A step, such as a click, is
// sharper than any waveform a synthesizer plays.
double Sharpness(const Wav& wav)
{
    double sharpest = 0;
    for (size_t i = 2; i < wav.samples.size(); ++i)
        sharpest = std::max(sharpest, std::fabs(wav.samples[i] - 2 * wav.samples[i - 1] + wav.samples[i - 2]));
    return wav.peak > 0 ? sharpest / wav.peak : 0;
}

// Ten-note chords at velocity 127, one after the other: the highest of the
// keyboard's white keys, and chords whose peaks rise fastest from one
// period to the next in the test's SoundFont.
void PlayFullChords(const Connection& c)
{
    static const std::vector<std::vector<BYTE>> chords = {{67, 69, 71, 72, 74, 76, 77, 79, 81, 83},
                                                          {49, 57, 61, 64, 65, 66, 71, 73, 75, 79},
                                                          {49, 50, 52, 61, 63, 70, 74, 77, 79, 82},
                                                          {50, 52, 53, 54, 57, 61, 67, 75, 79, 80}};
    for (const auto& chord : chords) {
        std::vector<MESSAGE> on, off;
        for (BYTE note : chord) {
            on.push_back(Message(c.app, Now(c), 0x90, note, 127));
            off.push_back(Message(c.app, Now(c), 0x80, note, 0));
        }
        // All at once, as one chord.
        ASSERT_EQ(MIDISendMessages(on.data(), ULONG(on.size()), 0), MIDI_SUCCESS);
        TimerSleep(500, 0);
        for (auto& m : off)
            m.ulTime = Now(c);
        ASSERT_EQ(MIDISendMessages(off.data(), ULONG(off.size()), 0), MIDI_SUCCESS);
        TimerSleep(200, 0);
    }
}

// Levels at the default gain with the test's SoundFont, measured by sox: a
// phrase at the program's default Attack (64) near the -18 dBFS at which
// other keyboard programs play it, and full chords at velocity 127, which
// the limiter keeps below full scale without a click (no edge sharper than
// the same chords played softly have), after which rendering still
// sleeps.
TEST_F(SynthTest, DefaultGainPlaysAtAUsualLevelAndFullChordsDoNotClip)
{
    ScopedEnv soundFont("MIDI_SOUNDFONT", kTimGM6mb);
    std::string phrase, loud, soft;
    {
        ScopedEnv gain("MIDI_GAIN", nullptr);
        phrase = RenderFile("phrase.wav", [](const Connection& c) {
            for (BYTE note : {60, 64, 67, 72, 69, 77, 65, 62}) {
                Note(c, 0x90, note, 64);
                TimerSleep(200, 0);
                Note(c, 0x80, note, 0);
                TimerSleep(50, 0);
            }
        });
        bool slept = false;
        loud = RenderFile("loud.wav", [&](const Connection& c) {
            PlayFullChords(c);
            slept = WaitUntilRenderingSleeps();
        });
        EXPECT_TRUE(slept) << "rendering went on after the limited chords had died away";
    }
    {
        // Soft enough that the limiter does nothing.
        ScopedEnv gain("MIDI_GAIN", "0.3");
        soft = RenderFile("soft.wav", PlayFullChords);
    }
    EXPECT_GE(SoxPeakDb(phrase), -21) << "dBFS";
    EXPECT_LE(SoxPeakDb(phrase), -16) << "dBFS";
    EXPECT_LE(SoxPeakDb(loud), -0.3) << "dBFS";
    EXPECT_LE(SoxPeakDb(soft), -3) << "dBFS";
    Wav limited = ReadWav(loud), unlimited = ReadWav(soft);
    EXPECT_EQ(limited.clipped, 0u) << "samples at full scale";
    EXPECT_GT(Decibels(limited.peak), -4) << "dBFS: reduced more than needed";
    EXPECT_LT(Sharpness(limited), 2 * Sharpness(unlimited));
    for (const auto& path : {phrase, loud, soft})
        std::remove(path.c_str());
}

// The synthesizer at its default gain with the test's SoundFont, playing
// to a FluidSynth driver, loaded.
struct DefaultSynth {
    explicit DefaultSynth(const char* driver) : audio("MIDI_AUDIO", driver)
    {
        midiseam::Reset();
        c = Connect();
        ready = midiseam::WaitForOutputsReady(kTimeoutMs);
    }
    ScopedEnv soundFont{"MIDI_SOUNDFONT", kTimGM6mb};
    ScopedEnv gain{"MIDI_GAIN", nullptr};
    ScopedEnv output{"MIDI_OUTPUT", "synth"};
    ScopedEnv audio;
    Connection c;
    bool ready = false;
};

// FluidSynth's own file driver (MIDI_AUDIO=file, without a path: it writes
// fluidsynth.wav in the working folder) takes no rendering callback, so the
// limiter cannot be put in: the synthesizer then plays at the gain that
// keeps full chords below full scale by itself.
TEST_F(SynthTest, DriverWithoutTheLimiterPlaysAtAGainThatDoesNotClip)
{
    std::string folder = TempPath("fluid-file");
    std::filesystem::create_directory(folder);
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    {
        DefaultSynth synth("file");
        EXPECT_TRUE(synth.ready);
        PlayFullChords(synth.c);
        midiseam::Reset();
    }
    std::filesystem::current_path(before);
    Wav wav = ReadWav(folder + "/fluidsynth.wav");
    std::filesystem::remove_all(folder);
    ASSERT_GT(wav.samples.size(), size_t(wav.rate)) << "FluidSynth's file driver wrote no sound";
    EXPECT_EQ(wav.clipped, 0u) << "samples at full scale";
    EXPECT_LT(Decibels(wav.peak), -1) << "dBFS";
    EXPECT_GT(Decibels(wav.peak), -12) << "dBFS";
}

// The audio ports of FluidSynth's JACK client, in the order listed.
std::vector<std::string> FluidSynthJackPorts()
{
    std::string listed;
    testsupport::RunTool({"jack_lsp"}, &listed);
    std::vector<std::string> ports;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("fluidsynth", 0) == 0)
            ports.push_back(line);
    return ports;
}

// FluidSynth's own drivers render through the limiter too: full chords at
// the default gain, recorded from the JACK driver's ports by jack_rec,
// are held below full scale.
TEST_F(SynthTest, JackDriverIsLimitedToo)
{
    QUORVEL_NEED(testsupport::MissingJackServer());
    DefaultSynth synth("jack");
    ASSERT_TRUE(synth.ready);
    std::vector<std::string> ports = FluidSynthJackPorts();
    ASSERT_EQ(ports.size(), 2u) << "FluidSynth's JACK client has no stereo pair";

    std::string path = TempPath("jack.wav");
    testsupport::Process recorder({"jack_rec", "-f", path, "-d", "4", "-b", "16", ports[0], ports[1]});
    ASSERT_TRUE(recorder.Started());
    TimerSleep(300, 0);
    PlayFullChords(synth.c);
    ASSERT_EQ(recorder.Wait(kTimeoutMs), 0) << "jack_rec";
    midiseam::Reset();

    Wav recorded = ReadWav(path);
    ASSERT_GT(recorded.samples.size(), 0u);
    EXPECT_EQ(recorded.clipped, 0u) << "samples at full scale";
    EXPECT_LE(SoxPeakDb(path), -0.3) << "dBFS";
    EXPECT_GT(SoxPeakDb(path), -4) << "dBFS: reduced more than needed";
    std::remove(path.c_str());
}

struct GainSetting {
    const char* value;
    double level; // against the default gain; a note at velocity 100 is
                  // below the limiter's threshold at each
    bool said;    // refused, with a line on standard error
};

void PrintTo(const GainSetting& g, std::ostream* os)
{
    *os << "MIDI_GAIN=" << g.value;
}

class GainTest : public SynthTest, public ::testing::WithParamInterface<GainSetting> {};

TEST_P(GainTest, MidiGainScalesTheLevel)
{
    auto note = [](const Connection& c) {
        Note(c, 0x90, 69, 100);
        TimerSleep(300, 0);
    };
    ScopedEnv soundFont("MIDI_SOUNDFONT", kTimGM6mb);
    Wav standard;
    {
        ScopedEnv gain("MIDI_GAIN", nullptr);
        standard = Render(note);
    }
    ScopedEnv gain("MIDI_GAIN", GetParam().value);
    ::testing::internal::CaptureStderr();
    Wav set = Render(note);
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_GT(standard.peak, 0);
    EXPECT_NEAR(set.peak / standard.peak, GetParam().level, GetParam().level * 0.05);
    std::string line = std::string("midi: synth: MIDI_GAIN=") + GetParam().value + " is not in ";
    EXPECT_EQ(said.find(line) != std::string::npos, GetParam().said) << said;
}

INSTANTIATE_TEST_SUITE_P(Settings, GainTest,
                         ::testing::Values(GainSetting{"0.75", 0.5, false}, GainSetting{"3", 2.0, false},
                                           GainSetting{"loud", 1.0, true}, GainSetting{"-0.5", 1.0, true},
                                           GainSetting{"11", 1.0, true}, GainSetting{"0.5x", 1.0, true}),
                         [](const auto& info) {
                             std::string name = info.param.value;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
