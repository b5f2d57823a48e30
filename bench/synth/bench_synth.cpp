// The built-in synthesizer's response, in the WAV file it renders in real
// time (MIDI_AUDIO=file:): the delay from a note's delivery (the return of
// MIDISendMessages, which delivers a message due now before it returns) to
// its first non-silent sample (4 steps of 16 bits or more), measured side by
// side in one file
//   while sounding  rendering runs (an inaudible voice is held: a note at
//                   channel volume and expression 0, exact silence in 16 bits);
//   after silence   rendering has paused, for 10 s, and the note wakes it;
// and the wake-ups of the render thread while it pauses. Before that, the
// time a Program Change takes while the SoundFont (--soundfont, or as the
// environment says) loads.
//
// Sample 0 of the file is when rendering began, just before the synth said
// it was ready; the benchmark takes the time WaitForOutputsReady returns as
// that origin, so the delays below are too long by the few microseconds in
// between (the same for both). Probe notes are cut by All Sound Off and
// 1.5 s apart, so the file is silent before each (reverb included). The
// delays include the time the SoundFont's piano sample takes to rise from
// nothing to four steps, the same in every case.
//
// Usage: bench_synth [--probes N] [--silences N] [--silence SECONDS] [--soundfont PATH] [--summary]
#include "midiconnect.h"
#include "summary.h"
#include "threadstats.h"

#include <midisvc.h>
#include <testing/midi_seam.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
const char* const kRenderThread = "synth render";
constexpr double kProbeSpacingMs = 1500;

using bench::Connect;
using bench::Connection;

// Sends one message due now and returns when it was delivered.
Clock::time_point Send(const Connection& c, BYTE status, BYTE data1, BYTE data2 = 0)
{
    MESSAGE m = {};
    m.ulSourceInstance = c.app;
    m.ulTime = MIDIReadTime(c.time);
    m.msg.abData[0] = status;
    m.msg.abData[1] = data1;
    m.msg.abData[2] = data2;
    MIDISendMessages(&m, 1, 0);
    return Clock::now();
}

void SleepMs(double ms)
{
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

uint64_t RenderWakeups()
{
    for (const auto& t : bench::SampleThreads(getpid()))
        if (t.name == kRenderThread)
            return t.runs;
    return 0;
}

bool HaveRenderThread()
{
    for (const auto& t : bench::SampleThreads(getpid()))
        if (t.name == kRenderThread)
            return true;
    return false;
}

// Waits until the render thread has not woken for 300 ms (at most 20 s).
bool WaitUntilRenderingSleeps()
{
    uint64_t last = RenderWakeups();
    for (int i = 0; i < 66; i++) {
        SleepMs(300);
        uint64_t now = RenderWakeups();
        if (now == last)
            return true;
        last = now;
    }
    return false;
}

// The first channel of the file's 16-bit samples.
std::vector<int16_t> ReadSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> left;
    for (size_t at = 44; at + 4 <= data.size(); at += 4)
        left.push_back(int16_t(uint16_t(uint8_t(data[at])) | uint16_t(uint8_t(data[at + 1])) << 8));
    return left;
}

// Four 16-bit steps (-78 dBFS): above dither, and above the sum of a
// reverb's last traces and a note's first that can cross a single step early.
constexpr int kAudible = 4;

size_t FirstSound(const std::vector<int16_t>& s, size_t from)
{
    for (size_t i = from; i < s.size(); i++)
        if (std::abs(s[i]) >= kAudible)
            return i;
    return s.size();
}

// A Program Change and a Channel Volume sent a few milliseconds after the
// synthesizer was enabled, while its SoundFont loads, as the program's
// window sends its first settings: how long each send takes, and when the
// SoundFont was in.
struct LoadingSends {
    double programUs = -1, volumeUs = -1, loadedMs = -1;
};

LoadingSends SendWhileLoading(const std::string& soundFont)
{
    const char* pszBefore = std::getenv("MIDI_SOUNDFONT");
    std::string before = pszBefore ? pszBefore : "";
    if (!soundFont.empty())
        setenv("MIDI_SOUNDFONT", soundFont.c_str(), 1);
    midiseam::Reset();
    LoadingSends r;
    Clock::time_point enabled = Clock::now();
    Connection c = Connect();
    SleepMs(5);
    Clock::time_point t0 = Clock::now();
    Clock::time_point t1 = Send(c, 0xC0, 40);
    Clock::time_point t2 = Send(c, 0xB0, 7, 100);
    r.programUs = std::chrono::duration<double, std::micro>(t1 - t0).count();
    r.volumeUs = std::chrono::duration<double, std::micro>(t2 - t1).count();
    if (midiseam::WaitForOutputsReady(60000))
        r.loadedMs = std::chrono::duration<double, std::milli>(Clock::now() - enabled).count();
    midiseam::Reset();
    if (pszBefore)
        setenv("MIDI_SOUNDFONT", before.c_str(), 1);
    else
        unsetenv("MIDI_SOUNDFONT");
    return r;
}

struct Probe {
    double sentS; // delivery, seconds after the file's origin
};

// A probe's note only counts if the file is silent for this long before it.
constexpr double kQuietBeforeS = 0.1;

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    int cProbes = 12, cSilences = 3;
    double sSilence = 10;
    std::string soundFont; // for the sends while loading; empty: as the environment says
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--probes") == 0)
            cProbes = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--silences") == 0)
            cSilences = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--silence") == 0)
            sSilence = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--soundfont") == 0)
            soundFont = argv[i + 1];
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string wav = "/tmp/bench_synth_" + std::to_string(getpid()) + ".wav";
    setenv("MIDI_OUTPUT", "synth", 1);
    setenv("MIDI_AUDIO", ("file:" + wav).c_str(), 1);

    LoadingSends loading = SendWhileLoading(soundFont);
    std::printf("sent 5 ms after enabling, while the SoundFont%s loads: Program Change %.1f us, Channel Volume %.1f "
                "us (loaded %.0f ms after enabling)\n",
                soundFont.empty() ? "" : (" " + soundFont).c_str(), loading.programUs, loading.volumeUs,
                loading.loadedMs);
    std::string loadingKey = soundFont.empty() ? "" : ", big SoundFont";
    benchsummary::Figure(("synth Program Change while loading" + loadingKey).c_str(), loading.programUs, "us",
                         "< 20");

    midiseam::Reset();
    Connection c = Connect();
    if (!midiseam::WaitForOutputsReady(60000)) {
        std::fprintf(stderr, "bench_synth: the synthesizer did not get ready\n");
        return 1;
    }
    Clock::time_point origin = Clock::now();
    auto since = [&](Clock::time_point t) { return std::chrono::duration<double>(t - origin).count(); };
    bool fSleeps = HaveRenderThread();

    std::mt19937 random(12345);
    std::uniform_real_distribution<double> phase(0, 3);
    auto probe = [&](std::vector<Probe>& probes) {
        Clock::time_point sent = Send(c, 0x90, 69, 100);
        probes.push_back({since(sent)});
        SleepMs(40);
        Send(c, 0xB0, 120, 0); // All Sound Off: only the reverb's tail is left
        Send(c, 0x80, 69, 0);
    };

    std::vector<Probe> sounding, silent;
    // Channel volume and expression 0: each attenuates by 96 dB.
    Send(c, 0xB1, 7, 0);
    Send(c, 0xB1, 11, 0);
    Send(c, 0x91, 60, 100);
    for (int i = 0; i < cProbes; i++) {
        // The reverb's tail of the last probe has died away by then.
        SleepMs(kProbeSpacingMs + phase(random));
        probe(sounding);
    }
    Send(c, 0xB1, 120, 0);
    Send(c, 0x81, 60, 0);

    std::vector<double> idleWakeups;
    for (int i = 0; i < cSilences; i++) {
        if (fSleeps && !WaitUntilRenderingSleeps())
            std::fprintf(stderr, "bench_synth: rendering did not pause\n");
        uint64_t before = RenderWakeups();
        SleepMs(sSilence * 1000);
        idleWakeups.push_back(double(RenderWakeups() - before) / sSilence);
        probe(silent);
    }
    midiseam::Reset();

    std::vector<int16_t> samples = ReadSamples(wav);
    if (!std::getenv("BENCH_KEEP")) std::remove(wav.c_str());
    // From a little before the delivery (a note cannot be heard before
    // it, but an origin taken late would show it so), in silence.
    int cNoisy = 0;
    auto delays = [&](const std::vector<Probe>& probes) {
        std::vector<double> ms;
        for (const Probe& p : probes) {
            size_t quietFrom = size_t(std::max(0.0, p.sentS - kQuietBeforeS) * kRate);
            size_t at = FirstSound(samples, quietFrom);
            if (at >= samples.size())
                continue;
            if (double(at) / kRate < p.sentS - 0.005) {
                cNoisy++;
                continue;
            }
            ms.push_back((double(at) / kRate - p.sentS) * 1000);
        }
        return ms;
    };
    std::vector<double> whileSounding = delays(sounding), afterSilence = delays(silent);
    if (whileSounding.empty() || afterSilence.empty()) {
        std::fprintf(stderr, "bench_synth: notes not found in the file (%d with sound before them)\n", cNoisy);
        return 1;
    }
    if (cNoisy)
        std::printf("(%d notes left out: the file was not silent before them)\n", cNoisy);

    using benchsummary::Percentile;
    std::printf("synthesizer, delivery to first non-silent sample in the WAV file (ms):\n");
    std::printf("  %-34s %6s %8s %8s %8s\n", "", "notes", "min", "median", "max");
    std::printf("  %-34s %6zu %8.3f %8.3f %8.3f\n", "while sounding", whileSounding.size(), Percentile(whileSounding, 0),
                Percentile(whileSounding, 50), Percentile(whileSounding, 100));
    std::string label = "after " + std::to_string(int(sSilence)) + " s of silence";
    std::printf("  %-34s %6zu %8.3f %8.3f %8.3f\n", label.c_str(), afterSilence.size(), Percentile(afterSilence, 0),
                Percentile(afterSilence, 50), Percentile(afterSilence, 100));
    if (fSleeps)
        std::printf("  render thread while paused: %.2f wakeups/s (median of %zu silences)\n",
                    Percentile(idleWakeups, 50), idleWakeups.size());
    else
        std::printf("  (no \"%s\" thread: rendering never pauses)\n", kRenderThread);
    benchsummary::Figure("synth first-sample delay while sounding, median", Percentile(whileSounding, 50), "ms");
    benchsummary::Figure("synth first-sample delay while sounding, max", Percentile(whileSounding, 100), "ms");
    benchsummary::Figure(("synth first-sample delay " + label + ", median").c_str(), Percentile(afterSilence, 50),
                         "ms");
    // Heard within one period (64 frames) of the delay while sounding.
    benchsummary::Figure("synth first-sample delay, after silence - while sounding", 
                         Percentile(afterSilence, 50) - Percentile(whileSounding, 50), "ms", "< 1.33");
    if (fSleeps)
        benchsummary::Figure("synth render thread wakeups/s while silent", Percentile(idleWakeups, 50), "per s", "0");
    return 0;
}
