// Latency of the MIDI input: from a message's arrival to its delivery by the
// output, with the MIDI service in this process and the test seam's
// capture output as its hardware.
//   in process   from the moment the input is handed the message, as a MIDI
//                system's port hands it over (the seam calls the same entry
//                as the JACK port's process callback), until the input has
//                played it, kept it for the program and announced it: the
//                delivery is within that span. Idle, and with every core
//                kept busy.
//   JACK         from the start of the JACK cycle in which a JACK client of
//                the benchmark's own writes a Note On into the input port,
//                to the output's delivery (needs a JACK server; the dummy
//                driver of scripts/test-env.sh). Everything in the cycle:
//                the server's wake-up of the input's client and its process
//                callback.
// Meanwhile a thread of its own reads the input, as the program's window
// thread does.
//
// Usage: bench_input [messages] [--summary]   (default 20000 in process)
#include "busycores.h"
#include "midiconnect.h"
#include "summary.h"

#include <testing/midi_seam.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double UsSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Reads the input while the benchmark runs, as the window thread does.
class Reader {
public:
    Reader()
        : m_thread([this](std::stop_token stop) {
              MESSAGE batch[64];
              while (!stop.stop_requested()) {
                  ULONG read = 0;
                  MIDIReadInput(batch, 64, &read, 0);
                  if (read == 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }

private:
    std::jthread m_thread;
};

// Alternately a Note On and its Note Off, so nothing is held at the end.
void Message(int i, unsigned char* bytes)
{
    bytes[0] = i % 2 ? 0x80 : 0x90;
    bytes[1] = 60;
    bytes[2] = 100;
}

std::vector<double> InProcess(int count)
{
    std::vector<double> us;
    us.reserve(size_t(count));
    for (int i = 0; i < count; i++) {
        unsigned char bytes[3];
        Message(i, bytes);
        auto before = Clock::now();
        midiseam::ArriveAtInput(bytes, 3);
        auto after = Clock::now();
        if (midiseam::TakeDelivered().size() == 1)
            us.push_back(UsSince(before, after));
    }
    return us;
}

// A JACK client that writes one message every few cycles and notes when
// its cycle began.
struct Writer {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<int> cycle{0};
    std::atomic<int> written{0};
    int wanted = 0;
    std::vector<Clock::time_point> at; // per message; read once written says so

    static int Process(jack_nframes_t frames, void* data)
    {
        auto* w = static_cast<Writer*>(data);
        auto now = Clock::now();
        void* buffer = jack_port_get_buffer(w->port, frames);
        jack_midi_clear_buffer(buffer);
        int n = w->written.load(std::memory_order_relaxed);
        // Every fourth cycle, so each delivery is done long before the next.
        if (w->cycle.fetch_add(1) % 4 != 0 || n >= w->wanted)
            return 0;
        unsigned char bytes[3];
        Message(n, bytes);
        w->at[size_t(n)] = now;
        if (jack_midi_event_write(buffer, 0, bytes, 3) == 0)
            w->written.store(n + 1, std::memory_order_release);
        return 0;
    }
};

std::vector<double> ThroughJack(const std::string& inputPort, int count, Clock::time_point clockStart)
{
    Writer w;
    w.wanted = count;
    w.at.resize(size_t(count));
    jack_status_t status{};
    w.client = jack_client_open("bench_input_source", JackNoStartServer, &status);
    if (!w.client)
        return {};
    w.port = jack_port_register(w.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(w.client, Writer::Process, &w);
    std::vector<double> us;
    // The input's port is made by a thread of the service: wait for it.
    auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (!jack_port_by_name(w.client, inputPort.c_str()) && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (jack_activate(w.client) == 0 && jack_connect(w.client, jack_port_name(w.port), inputPort.c_str()) == 0) {
        midiseam::TakeDelivered();
        while (w.written.load(std::memory_order_acquire) < count && Clock::now() < giveUp + std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        midiseam::WaitForDeliveries(size_t(w.written.load()), 2000);
        std::vector<midiseam::Delivery> delivered = midiseam::TakeDelivered();
        int written = w.written.load(std::memory_order_acquire);
        for (size_t i = 0; i < delivered.size() && i < size_t(written); i++) {
            double deliveredUs = double(delivered[i].usDelivered);
            us.push_back(deliveredUs - UsSince(clockStart, w.at[i]));
        }
    }
    jack_client_close(w.client);
    return us;
}

void Report(const char* what, const std::vector<double>& us, const char* p99Aim)
{
    double median = benchsummary::Percentile(us, 50), p99 = benchsummary::Percentile(us, 99);
    double max = benchsummary::Percentile(us, 100);
    std::printf("%-40s %6zu messages: median %8.2f us, p99 %8.2f us, max %8.2f us\n", what, us.size(), median, p99,
                max);
    std::string name = std::string("input to delivery, ") + what;
    benchsummary::Figure((name + ", median").c_str(), median, "us");
    benchsummary::Figure((name + ", p99").c_str(), p99, "us", p99Aim);
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    midiseam::UseCaptureOutput();
    midiseam::UseRealInputPorts(true);
    bench::Connection connection = bench::Connect();
    // Started again, alone between two readings: the service clock's start
    // on the steady clock lies between them.
    MIDITimer(MIDI_STOP_TIMER, 0);
    auto beforeStart = Clock::now();
    MIDITimer(MIDI_START_TIMER, 0);
    auto afterStart = Clock::now();
    Clock::time_point clockStart = beforeStart + (afterStart - beforeStart) / 2;

    MIDIINPUTSETUP setup = {sizeof(MIDIINPUTSETUP), connection.app, 0, [](PVOID) {}, nullptr};
    if (MIDIOpenInput(&setup, 0) != MIDI_SUCCESS) {
        std::fprintf(stderr, "bench_input: the input does not open\n");
        return 1;
    }
    Reader reader;
    InProcess(count / 10); // warm-up
    Report("in process, idle", InProcess(count), "< 200");
    {
        bench::BusyCores busy;
        Report("in process, loaded", InProcess(count), "");
    }
    std::vector<double> jack = ThroughJack("Bench:input", 300, clockStart);
    if (jack.empty())
        std::printf("JACK: no server, or the input port did not come: not measured\n");
    else
        Report("JACK, from the source's cycle", jack, "");
    MIDICloseInput(0);
    return 0;
}
