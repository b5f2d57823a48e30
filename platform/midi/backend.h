// The outputs of the MIDI service. Each hardware instance owns one backend;
// the service serialises every call into a backend through the backend's
// own lock (see Output in service.h), so a backend need not be thread-safe.
#pragma once

#include <midisvc.h>
#include <testing/midi_seam.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace midi {

struct Delivery {
    ULONG message;        // packed bytes, status lowest
    ULONG stamp;          // the message's ulTime, ms
    uint64_t usDelivered; // microseconds since the service clock started
    MINSTANCE source;
    MINSTANCE target;
};

// Number of bytes a channel message occupies on the wire: Program Change and
// Channel Pressure carry one data byte, every other channel message two.
size_t ChannelMessageLength(BYTE status);
// Whether a packed message is one an output may send on: a status byte of
// a channel message and the data bytes it needs. A data byte of 0x80 or
// above would reach a port as a status byte of its own (0xFF is a System
// Reset).
bool IsChannelMessage(ULONG message);

class Backend {
public:
    virtual ~Backend() = default;
    // The name of the hardware instance (truncated by the service).
    virtual std::string name() const = 0;
    // Connects to the real output. Called once, when the instance is first
    // enabled; a backend that cannot open says why once and stays silent.
    virtual void open() = 0;
    virtual void deliver(const Delivery& delivery) = 0;
    virtual void close() = 0;
    // Waits until a slow open (the synthesizer's SoundFont) has finished,
    // at most timeoutMs; true when nothing is left to wait for.
    virtual bool waitReady(int timeoutMs)
    {
        (void)timeoutMs;
        return true;
    }
    // A channel's state, for an output that keeps one (the synthesizer).
    virtual bool channelState(int channel, midiseam::ChannelState* state)
    {
        (void)channel;
        (void)state;
        return false;
    }
};

using BackendList = std::vector<std::unique_ptr<Backend>>;

// --- The input side --------------------------------------------------------

// A message as a MIDI system handed it over, and when it arrived.
struct Arrival {
    const unsigned char* bytes;
    size_t size;
    std::chrono::steady_clock::time_point when;
};

// What an input port reports to the service. Called on the port's own
// threads (a JACK process or notification thread, RtMidi's ALSA thread).
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void arrive(const Arrival* arrivals, size_t count) = 0;
    // A source disconnected, or the port's system went away: whatever it
    // held on is ended.
    virtual void sourceLost() = 0;
};

// The input port of one MIDI system, open from its making until close().
class InputPort {
public:
    virtual ~InputPort() = default;
    // After it returns the port calls its sink no more.
    virtual void close() = 0;
};

// Which sources MIDI_INPUT asks a system's port to be connected to.
struct InputChoice {
    enum class Connect { Nothing, Named, Hardware };
    Connect connect = Connect::Nothing;
    std::string name; // for Named: every source whose name contains it
};

// A system's input port as it was opened: null when the system is not
// there (no JACK server, no sequencer), and how many sources it connected.
struct InputOpening {
    std::unique_ptr<InputPort> port;
    size_t connected = 0;
};

// The hardware outputs for a value of MIDI_OUTPUT (null for unset), in the
// order the service lists them: those listed at once, then those of
// `later`, which lists the kinds whose listing waits on another program (a
// JACK server: tens of milliseconds) when MIDI_OUTPUT did not choose them,
// so that the service can list them apart. Enumerates ports, opens
// nothing.
struct OutputListing {
    BackendList outputs;
    std::function<BackendList()> later; // empty when nothing is left
};
OutputListing ListOutputs(const char* setting);

// One kind of output and how to list what exists of it. "argument" is what
// followed "kind:" in MIDI_OUTPUT. A kind that is also a MIDI system with
// an input of ours opens that input with openInput.
struct BackendKind {
    const char* name;
    bool listedUnasked; // listed after the chosen output even when not named
    bool selectsByName; // "kind:NAME" picks the first output whose name contains NAME
    bool slowToList;    // unless chosen, listed apart (see OutputListing)
    BackendList (*list)(const std::string& argument);
    // owner: the name of the application instance that plays what comes
    // in, which the port takes as its client's name.
    InputOpening (*openInput)(InputSink& sink, const std::string& owner, const InputChoice& choice);
};

// The input ports a value of MIDI_INPUT (empty for unset) asks for, each
// made with its choice of sources; none for "none".
struct InputPlan {
    const BackendKind* kind;
    InputChoice choice;
};
std::vector<InputPlan> PlanInputs(const std::string& value);

BackendList ListSynth(const std::string& argument);
BackendList ListAlsaPorts(const std::string& argument);
BackendList ListJackPorts(const std::string& argument);
BackendList ListDump(const std::string& argument);

InputOpening OpenAlsaInput(InputSink& sink, const std::string& owner, const InputChoice& choice);
InputOpening OpenJackInput(InputSink& sink, const std::string& owner, const InputChoice& choice);

// Whether a JACK port is one of the service's own outputs' (a source made
// of it would play everything twice).
bool IsOwnJackPort(const std::string& portName);

// A source MIDI_INPUT named was not there: said as a missing output is,
// and the input stays unconnected. systemMissing: the kind's system itself
// (the JACK server, the sequencer) is not there.
void SaySourceNotFound(const std::string& kind, const std::string& name, bool systemMissing);
// MIDI_INPUT=all found no hardware source on any system.
void SayNoHardwareSource();

// An application instance's own port on the ALSA sequencer, so other
// programs can connect to it; null when there is no sequencer.
std::unique_ptr<Backend> OpenVirtualPort(const std::string& name);

// Closes what the port outputs keep open for the life of the service (the
// JACK client that lists ports); called when the service shuts down.
void ReleaseJack();

// Capture output of the test seam: records into the seam's log.
std::unique_ptr<Backend> MakeCapture(const std::string& name);

// Prints "midi: TEXT" on standard error, once per process for each key;
// true when it was said now.
bool SayOnce(const std::string& key, const std::string& text);

// For what leaves the user without the sound they expect: says it once as
// SayOnce does, and that first time also in a desktop notification with
// the summary, the text and what to do about it (remedy).
void WarnUser(const std::string& key, const std::string& summary, const std::string& text, const std::string& remedy);

// Keeps libasound and libjack from printing their own complaints; ours say
// what matters once.
void QuietSoundLibraries();

// Whether a JACK server is there to connect to (it is never started).
bool JackServerRunning();

// Whether the ALSA sequencer can be opened; says once why not.
bool HaveSequencer();

// The test seam's hold on the synthesizer's loading (see midi_seam.h).
void HoldSynthLoading(bool hold);

} // namespace midi
