// Timing of the MIDI service, measured side by side idle and with every core
// busy:
//  - a live send (due now) to the dump output: the cost of the call;
//  - scheduled delivery: delivered minus stamped time, for messages handed
//    over ahead of time the way a playback thread does (up to 100 ms ahead,
//    sleeping until 50 ms before).
//  - reading the time: one MIDIReadTime of the running clock, which
//    computes the current millisecond from the monotonic clock.
// Aims: live send under 20 us at the 99th percentile; scheduled delivery
// error under 0.5 ms at the 99th percentile on an idle machine.
#include "busycores.h"
#include "midiconnect.h"
#include "summary.h"

#include <midisvc.h>
#include <testing/midi_seam.h>

#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::Connect;
using bench::Connection;

MESSAGE Note(const Connection& c, ULONG time, int n)
{
    MESSAGE m = {};
    m.ulSourceInstance = c.app;
    m.ulTime = time;
    m.msg.abData[0] = BYTE(n & 1 ? 0x80 : 0x90);
    m.msg.abData[1] = BYTE(48 + n % 36);
    m.msg.abData[2] = 100;
    return m;
}

struct Stats {
    double median, p99, max;
};

Stats Summarise(const std::vector<double>& v)
{
    return {benchsummary::Percentile(v, 50), benchsummary::Percentile(v, 99), benchsummary::Percentile(v, 100)};
}

Stats LiveSend(const std::string& dumpPath, int count)
{
    setenv("MIDI_OUTPUT", ("dump:" + dumpPath).c_str(), 1);
    midiseam::Reset();
    Connection c = Connect();
    std::vector<double> us;
    us.reserve(size_t(count));
    for (int n = 0; n < count + 1000; ++n) {
        MESSAGE m = Note(c, MIDIReadTime(c.time), n);
        auto start = Clock::now();
        MIDISendMessages(&m, 1, 0);
        auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (n >= 1000) // the first ones warm the caches and the file
            us.push_back(took);
    }
    midiseam::Reset();
    return Summarise(us);
}

Stats Scheduled(int count, int spacingMs)
{
    midiseam::UseCaptureOutput();
    Connection c = Connect();
    ULONG start = MIDIReadTime(c.time) + 200;
    for (int n = 0; n < count; ++n) {
        MESSAGE m = Note(c, start + ULONG(n * spacingMs), n);
        ULONG now = MIDIReadTime(c.time);
        if (m.ulTime > now + 100)
            TimerSleep(m.ulTime - MIDIReadTime(c.time) - 50, 0);
        MIDISendMessages(&m, 1, 0);
    }
    midiseam::WaitForDeliveries(size_t(count), 60000);
    std::vector<double> errorMs;
    for (const auto& d : midiseam::TakeDelivered())
        errorMs.push_back((double(d.usDelivered) - double(d.ulStamp) * 1000.0) / 1000.0);
    midiseam::Reset();
    return Summarise(errorMs);
}

// Nanoseconds per MIDIReadTime, over batches of reads in a row.
Stats ReadTime(int batches)
{
    constexpr int kReads = 1000;
    midiseam::UseCaptureOutput();
    Connection c = Connect();
    std::vector<double> ns;
    volatile ULONG sink = 0;
    for (int b = 0; b < batches + 10; ++b) {
        auto start = Clock::now();
        for (int i = 0; i < kReads; ++i)
            sink = MIDIReadTime(c.time);
        double took = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kReads;
        if (b >= 10)
            ns.push_back(took);
    }
    (void)sink;
    midiseam::Reset();
    return Summarise(ns);
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Start-up with the built-in synthesizer: the first call lists the outputs;
// enabling the synthesizer starts its loader and returns; the synth, its
// SoundFont and its audio output follow in the background.
void StartUp()
{
    setenv("MIDI_OUTPUT", "synth", 1);
    setenv("MIDI_AUDIO", "file:/dev/null", 1);
    midiseam::Reset();
    auto start = Clock::now();
    ULONG count = 0;
    MIDIQueryNumClasses(&count, 0);
    double listed = MsSince(start);
    start = Clock::now();
    Connect();
    double connected = MsSince(start);
    midiseam::WaitForOutputsReady(60000);
    double ready = MsSince(start);
    midiseam::Reset();
    unsetenv("MIDI_AUDIO");
    std::printf("start-up: first call %.1f ms, connect (synth enabled) %.1f ms, SoundFont loaded %.1f ms after\n",
                listed, connected, ready);
}

bool RealTimePermitted()
{
    bool permitted = false;
    std::thread probe([&] {
        sched_param p{};
        p.sched_priority = 1;
        permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    });
    probe.join();
    return permitted;
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    int liveCount = 20000, scheduledCount = 1000;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        liveCount = 2000;
        scheduledCount = 200;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string dump = std::string("/tmp/midi_bench_") + std::to_string(getpid()) + ".txt";
    std::printf("MIDI service timing (%u cores, real-time class %s)\n", std::thread::hardware_concurrency(),
                RealTimePermitted() ? "permitted" : "not permitted");
    StartUp();
    std::printf("%-48s %10s %10s %10s\n", "", "median", "p99", "max");
    for (bool loaded : {false, true}) {
        std::optional<bench::BusyCores> load;
        if (loaded)
            load.emplace();
        const char* label = loaded ? "loaded" : "idle";
        Stats live = LiveSend(dump, liveCount);
        std::string name = std::string("live send to dump, ") + label + " (us, n=" + std::to_string(liveCount) + ")";
        std::printf("%-48s %10.2f %10.2f %10.2f\n", name.c_str(), live.median, live.p99, live.max);
        Stats read = ReadTime(scheduledCount);
        name = std::string("reading the time, ") + label + " (ns, " + std::to_string(scheduledCount) + " x 1000)";
        std::printf("%-48s %10.1f %10.1f %10.1f\n", name.c_str(), read.median, read.p99, read.max);
        Stats late = Scheduled(scheduledCount, 3);
        name = std::string("scheduled delivery error, ") + label + " (ms, n=" + std::to_string(scheduledCount) + ")";
        std::printf("%-48s %10.3f %10.3f %10.3f\n", name.c_str(), late.median, late.p99, late.max);
        if (loaded)
            std::printf("(loaded: %zu busy threads)\n", load->Count());
        std::string key = std::string(", ") + label;
        benchsummary::Figure(("live send, p99" + key).c_str(), live.p99, "us", loaded ? "" : "< 20");
        benchsummary::Figure(("scheduled delivery error, p99" + key).c_str(), late.p99, "ms", loaded ? "" : "< 0.5");
        benchsummary::Figure(("reading the time, median" + key).c_str(), read.median, "ns");
    }
    std::remove(dump.c_str());
    return 0;
}
