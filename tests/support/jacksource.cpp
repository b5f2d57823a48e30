/*
 * Hands messages from a test's thread to JACK's real-time thread, which writes them into the
 * output port cycle by cycle. Send queues under a mutex and raises given; Process takes from the
 * front of the queue and raises written; WaitWritten polls until the two counts meet. The
 * constructor opens, registers and activates the client in that order, and a failure at any step
 * shows only as Ready() being false.
 */
#include "jacksource.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace testsupport {

// Process reads client and port without the mutex. That works because both are set before
// jack_activate starts the callbacks, and Close clears them only after jack_client_close has ended
// them.
struct JackMidiSource::State {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::mutex mutex;
    struct Event {
        long frame;
        std::vector<unsigned char> bytes;
    };
    std::deque<Event> pending; // under mutex
    std::atomic<long> given{0};
    std::atomic<long> written{0};
};

namespace {

// Stays in the queue as it is; Process turns it into the first frame of whichever cycle takes the
// message.
constexpr long kAsSoonAsPossible = -1;

int Process(jack_nframes_t frames, void* data)
{
    auto* state = static_cast<JackMidiSource::State*>(data);
    void* buffer = jack_port_get_buffer(state->port, frames);
    // Comes before the early return below, so that a skipped cycle sends nothing instead of
    // leaving old events in the buffer.
    jack_midi_clear_buffer(buffer);
    // The real-time thread never waits: a cycle that finds the list busy
    // writes in the next.
    std::unique_lock<std::mutex> lock(state->mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    long start = jack_last_frame_time(state->client);
    // Carried from event to event: with start 1000, events for 1010 and then 1005 both go out at
    // offset 10, while a first event for 990 goes out at 0.
    long offset = 0;
    while (!state->pending.empty()) {
        auto& event = state->pending.front();
        long frame = event.frame == kAsSoonAsPossible ? start : event.frame;
        // With start 1000 and 256 frames, an event for 1255 goes out now and one for 1256 waits.
        // It also holds back everything queued behind it, even what is due earlier, which keeps
        // the order given.
        if (frame >= start + long(frames))
            break;
        // Frames in a cycle may not go back; a late one goes where it can.
        if (frame - start > offset)
            offset = frame - start;
        if (jack_midi_event_write(buffer, jack_nframes_t(offset), event.bytes.data(), event.bytes.size()) != 0)
            break; // the cycle is full: the rest in the next
        // Removed only once JACK has taken it, so a message that found no room is still at the
        // front in the next cycle.
        state->pending.pop_front();
        state->written.fetch_add(1);
    }
    return 0;
}

} // namespace

JackMidiSource::JackMidiSource(const std::string& clientName) : m_state(std::make_shared<State>())
{
    jack_status_t status{};
    m_state->client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!m_state->client)
        return;
    m_state->port = jack_port_register(m_state->client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!m_state->port || jack_set_process_callback(m_state->client, Process, m_state.get()) != 0 ||
        jack_activate(m_state->client) != 0) {
        // Clearing both pointers makes Ready() false and keeps Close from closing the client a
        // second time.
        jack_client_close(m_state->client);
        m_state->client = nullptr;
        m_state->port = nullptr;
    }
}

JackMidiSource::~JackMidiSource()
{
    Close();
}

bool JackMidiSource::Ready() const
{
    return m_state->client && m_state->port;
}

std::string JackMidiSource::PortName() const
{
    return Ready() ? jack_port_name(m_state->port) : "";
}

long JackMidiSource::Now() const
{
    return Ready() ? long(jack_frame_time(m_state->client)) : 0;
}

void JackMidiSource::Send(long frame, const std::vector<unsigned char>& bytes)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->pending.push_back({frame, bytes});
    // Counted while the mutex is held, before Process can take the message, so written never runs
    // ahead of given.
    m_state->given.fetch_add(1);
}

void JackMidiSource::SendNow(const std::vector<unsigned char>& bytes)
{
    Send(kAsSoonAsPossible, bytes);
}

long JackMidiSource::Written() const
{
    return m_state->written.load();
}

bool JackMidiSource::WaitWritten(int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // True at once when nothing was given. Written means put into the port's buffer, not yet
    // received by a peer.
    while (m_state->written.load() < m_state->given.load()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool JackMidiSource::Connect(const std::string& destination)
{
    int rc = Ready() ? jack_connect(m_state->client, PortName().c_str(), destination.c_str()) : -1;
    // jack_connect answers EEXIST when the two ports are already connected, which is as good as
    // success here.
    return rc == 0 || rc == EEXIST;
}

bool JackMidiSource::Disconnect(const std::string& destination)
{
    return Ready() && jack_disconnect(m_state->client, PortName().c_str(), destination.c_str()) == 0;
}

void JackMidiSource::Close()
{
    if (m_state->client)
        jack_client_close(m_state->client);
    m_state->client = nullptr;
    m_state->port = nullptr;
}

bool WaitForJackPort(const std::string& name, int timeoutMs)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("quorvel_test_lookout", JackNoStartServer, &status);
    if (!client)
        return false;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool found = false;
    // The port is looked up before the clock is checked, so a timeout of 0 still looks once.
    while (!(found = jack_port_by_name(client, name.c_str()) != nullptr) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack_client_close(client);
    return found;
}

} // namespace testsupport
