// Test seam of the MIDI service: lets tests lay out the service's class and
// instance lists and see every message delivered to a hardware instance,
// with its times. The program never includes this header.
#pragma once

#include <midisvc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace midiseam {

struct InstanceSpec {
    std::string name;
    size_t classIndex;   // index into the class names given to Configure
    ULONG ulAttributes;  // bit 0: a hardware output that can be enabled
};

// Replaces the service's whole state: deletes every instance and link, stops
// the clock, and lists exactly these classes and instances, in this order.
// Instances listed here deliver into the capture log instead of a real
// output; no real output is opened. Class numbers and handles are the
// service's own.
void Configure(const std::vector<std::string>& classNames, const std::vector<InstanceSpec>& instances);

// The usual layout with a capture output: classes "Application" and
// "Hardware", one hardware instance "Capture" (attribute bit 0 set).
void UseCaptureOutput();

// Back to the layout the service reads from its environment: closes every
// output, and the next call into the service reads the environment again
// (so a test can change MIDI_OUTPUT and the other settings in between).
void Reset();

struct Delivery {
    MINSTANCE target;        // hardware instance that received it
    MINSTANCE source;        // ulSourceInstance of the message
    ULONG ulStamp;           // the message's ulTime
    uint64_t usDelivered;    // delivery time, microseconds since the clock started
    ULONG ulMessage;         // packed bytes, status lowest
};

// Everything delivered since the last call, in delivery order; clears the log.
std::vector<Delivery> TakeDelivered();
// Waits until at least count deliveries are in the log (not taken), at most
// timeoutMs; returns whether they arrived.
bool WaitForDeliveries(size_t count, int timeoutMs);
// Messages accepted by MIDISendMessages but not yet delivered.
size_t PendingCount();
// Waits, at most timeoutMs, until the outputs listed apart have joined the
// instance list (the JACK ports, unless MIDI_OUTPUT names one) and every
// opened output has finished opening (the synthesizer loads its SoundFont
// in the background); returns whether all have.
bool WaitForOutputsReady(int timeoutMs);

// Holds the built-in synthesizer, when it opens, before it loads its
// SoundFont, until released; so a test can send to it while it loads.
void HoldSynthLoading(bool hold);

// Holds the listing of the outputs listed apart (the JACK ports), until
// released; so a test can use the service before they are found.
void HoldPortDiscovery(bool hold);

struct ChannelState {
    int program;
    int bank;
    int volume;    // controller 7
    int pitchBend; // 0 to 16383, 8192 in the middle
};
// A channel's state in the first opened output that keeps one (the built-in
// synthesizer, once loaded); false when there is none.
bool QueryChannelState(int channel, ChannelState* state);

// While the lists are laid out by Configure, the MIDI input opens no real
// port (as application instances get no sequencer port then), unless a
// test asks for them here; Reset forgets it.
void UseRealInputPorts(bool use);

// Hands a message to the open MIDI input as a MIDI system's port does, on
// the calling thread, arrived now: it is played and kept before this
// returns. For benchmarks of the input's own path.
void ArriveAtInput(const unsigned char* bytes, size_t size);

} // namespace midiseam
