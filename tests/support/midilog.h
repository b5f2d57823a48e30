// What a test reads back from the program's MIDI output: the lines of the
// MIDI service's dump file, and whether every note that went out was ended.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A message's bytes as they went out, status byte first.
using MidiBytes = std::vector<unsigned>;

// The messages of a dump file ("<delivery> <stamp> b0 b1 b2 b3" per line),
// in the order they were delivered, each with its three bytes.
std::vector<MidiBytes> ReadDumpFile(const std::string& path);
// The same with the time of each delivery, in microseconds of the
// service's clock.
struct DumpedMessage {
    unsigned long long usDelivered;
    MidiBytes bytes;
};
std::vector<DumpedMessage> ReadTimedDumpFile(const std::string& path);

// Every Note On (velocity above 0) that nothing after it ends: no Note Off
// of its note (or Note On of velocity 0) and no All Notes Off on its
// channel. One line per such note; empty when every note was ended.
std::string UnendedNotes(const std::vector<MidiBytes>& messages);

// "90 30 40" for a message, for failure texts.
std::string Hex(const MidiBytes& bytes);
std::string Hex(const std::vector<MidiBytes>& messages);

} // namespace testsupport
