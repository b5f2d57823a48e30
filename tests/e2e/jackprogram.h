// The program playing to another program's JACK MIDI port: Debian's
// jack_midi_dump receives what the window sends, with the frame time of
// each message at the server's 48000 Hz.
#pragma once

#include "jackpeer.h"
#include "midilog.h"
#include "session.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

using Bytes = testsupport::MidiBytes;
using Event = testsupport::JackDumpEvent;

// The dummy driver's period in frames (scripts/test-env.sh starts it with
// -p 256). A message goes out at the start of the cycle after it was sent,
// so each frame time is late by up to one period.
constexpr long kPeriodFrames = 256;
constexpr long kFramesPerMs = 48;

Bytes AllNotesOff(unsigned channel);

class JackProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Closes the program (answering No should it ask whether to save) and
    // expects it to end with 0.
    void TearDown() override;
    // The program's command line after its name (a song file to open).
    virtual std::vector<std::string> Arguments() { return {}; }

    // The next messages jack_midi_dump receives, which must be these.
    std::vector<Event> Expect(const std::vector<Bytes>& expected, const char* what);
    void ExpectAllNotesOff();
    // Everything that comes until nothing has come for quietMs.
    std::vector<Bytes> ReadUntilQuiet(int quietMs);
    // Taps the marker key (m, note 59) on the keyboard window, which must
    // have the focus, and returns what came before its note: what the
    // program sent for everything done before the tap. The marker's own
    // Note On and Off are read and dropped.
    std::vector<Bytes> ReadUntilMarker();

    std::string client;
    std::unique_ptr<testsupport::Process> monitor;
    std::unique_ptr<Program> program;
    // Every message received so far, in order.
    std::vector<Bytes> received;

private:
    bool WaitForPort();
    std::optional<Event> NextEvent(std::chrono::steady_clock::time_point giveUp);
};

} // namespace e2e
