// The JACK MIDI input port: "Quorvel_Midi:input" (the client is named
// after the program's application instance), a client of its own,
// opened while a JACK server runs. Any patchbay can connect a source to it;
// MIDI_INPUT=jack:NAME connects every MIDI output port whose name contains
// NAME, and MIDI_INPUT=all every physical one, as it opens.
//
// It is made with libjack itself rather than RtMidi's JACK input: that one
// stamps each message with the time its cycle was processed and drops the
// event's frame, so messages of one period would all be recorded at one
// moment; and it says nothing when a source is disconnected. Here each
// event keeps its frame time, and a connection removed or the server gone
// ends what the input holds on.
//
// Threads: the process callback runs on JACK's real-time thread, the
// connection and shutdown callbacks on its notification thread. They share
// the port's state with nothing but the service's input (its own lock).
#include "../backend.h"
#include "jackclient.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace midi {

namespace {

const char* const kPortName = "input";

// A message longer than this is no channel voice message: it is passed on
// cut (and then dropped as what it is, a system message).
constexpr size_t kLongestKept = 3;
constexpr size_t kEventsReserved = 1024;

// What JACK's callbacks use. Owned jointly by the port and by a close in
// progress, so a close that hangs leaves it to the callbacks still running.
struct JackInputState {
    explicit JackInputState(InputSink& s) : sink(s) {}
    InputSink& sink;
    jack_client_t* client = nullptr;
    // Registered once the client is active, so a port others can see is
    // one that takes their connections; until then the callbacks see null.
    std::atomic<jack_port_t*> port{nullptr};
    std::atomic<bool> serverGone{false};
    // The process thread's: the cycle's messages, copied out of JACK's
    // buffer, and when each arrived.
    std::vector<unsigned char> bytes;
    std::vector<Arrival> arrivals;
};

// JACK's buffer is written by other clients' threads through libjack,
// whose hand-offs ThreadSanitizer cannot see: our reads of it are left out
// of its view by this copy. (An ignore scope would not do: JACK cancels its
// real-time thread at any instruction when the client closes, and a scope
// left open is itself reported.)
#if defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize("thread")))
#endif
void CopyEvent(unsigned char* to, const unsigned char* from, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        to[i] = static_cast<const volatile unsigned char*>(from)[i];
}

int Process(jack_nframes_t frames, void* data)
{
    auto* state = static_cast<JackInputState*>(data);
    jack_port_t* port = state->port.load(std::memory_order_acquire);
    if (!port)
        return 0;
    void* buffer = jack_port_get_buffer(port, frames);
    uint32_t events = jack_midi_get_event_count(buffer);
    if (events == 0)
        return 0;
    auto steadyNow = std::chrono::steady_clock::now();
    jack_nframes_t cycleStart = jack_last_frame_time(state->client);
    jack_time_t now = jack_get_time();
    state->bytes.resize(size_t(events) * kLongestKept);
    state->arrivals.resize(events);
    size_t count = 0;
    for (uint32_t i = 0; i < events; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
            continue;
        unsigned char* kept = &state->bytes[count * kLongestKept];
        size_t size = event.size < kLongestKept ? event.size : kLongestKept;
        CopyEvent(kept, event.buffer, size);
        // A cycle's events came in during the cycle before it: JACK places
        // each a period after its arrival, in its order and at its spacing.
        jack_time_t at = jack_frames_to_time(state->client, cycleStart + event.time - frames);
        auto age = std::chrono::microseconds(at < now ? now - at : 0);
        state->arrivals[count++] = Arrival{kept, size, steadyNow - age};
    }
    state->sink.arrive(state->arrivals.data(), count);
    return 0;
}

// A connection to our port removed: its source may have held notes on.
void ConnectionChanged(jack_port_id_t a, jack_port_id_t b, int connected, void* data)
{
    auto* state = static_cast<JackInputState*>(data);
    if (connected)
        return;
    jack_port_t* port = state->port.load(std::memory_order_acquire);
    if (port && (jack_port_by_id(state->client, a) == port || jack_port_by_id(state->client, b) == port))
        state->sink.sourceLost();
}

void ServerGone(void* data)
{
    auto* state = static_cast<JackInputState*>(data);
    state->serverGone = true;
    state->sink.sourceLost();
}

// The sources the choice asks for, by their full names, without our own
// outputs (connecting one would play everything twice, and then again).
std::vector<std::string> ChosenSources(jack_client_t* client, const InputChoice& choice)
{
    std::vector<std::string> chosen;
    if (choice.connect == InputChoice::Connect::Nothing)
        return chosen;
    unsigned long flags = JackPortIsOutput;
    if (choice.connect == InputChoice::Connect::Hardware)
        flags |= JackPortIsPhysical;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports)
        return chosen;
    for (const char** port = ports; *port; ++port) {
        std::string name = *port;
        if (IsOwnJackPort(name))
            continue;
        if (choice.connect == InputChoice::Connect::Hardware || name.find(choice.name) != std::string::npos)
            chosen.push_back(name);
    }
    jack_free(ports);
    return chosen;
}

class JackInput final : public InputPort {
public:
    explicit JackInput(std::shared_ptr<JackInputState> state) : m_state(std::move(state)) {}
    ~JackInput() override { close(); }

    void close() override
    {
        if (!m_state)
            return;
        // The server's end took the client with it.
        if (!m_state->serverGone)
            CloseJackClient([state = m_state] { jack_client_close(state->client); });
        m_state.reset();
    }

private:
    std::shared_ptr<JackInputState> m_state;
};

} // namespace

InputOpening OpenJackInput(InputSink& sink, const std::string& owner, const InputChoice& choice)
{
    QuietSoundLibraries();
    auto state = std::make_shared<JackInputState>(sink);
    state->bytes.reserve(kEventsReserved * kLongestKept);
    state->arrivals.reserve(kEventsReserved);
    jack_status_t status{};
    state->client = jack_client_open(owner.c_str(), JackNoStartServer, &status);
    if (!state->client)
        return {};
    auto fail = [&] {
        SayOnce("jack:input", "jack: cannot make the MIDI input port");
        jack_client_close(state->client);
        return InputOpening{};
    };
    if (jack_set_process_callback(state->client, Process, state.get()) != 0 ||
        jack_set_port_connect_callback(state->client, ConnectionChanged, state.get()) != 0) {
        return fail();
    }
    jack_on_shutdown(state->client, ServerGone, state.get());
    jack_port_t* port = nullptr;
    if (jack_activate(state->client) != 0 ||
        !(port = jack_port_register(state->client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0))) {
        return fail();
    }
    state->port.store(port, std::memory_order_release);
    InputOpening opening;
    const char* ours = jack_port_name(port);
    for (const std::string& source : ChosenSources(state->client, choice)) {
        int rc = jack_connect(state->client, source.c_str(), ours);
        if (rc == 0 || rc == EEXIST)
            ++opening.connected;
    }
    opening.port = std::make_unique<JackInput>(std::move(state));
    return opening;
}

} // namespace midi
