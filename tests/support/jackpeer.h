// The JACK server and Debian's jack_midi_dump, as tests meet them: the
// receiving peer of the MIDI service's JACK output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Whether a JACK server answers; never starts one.
bool JackServerRunning();

// A line of jack_midi_dump: "  26368: 90 30 40 note on ..." — a frame time
// (since the dump started with -a, within the cycle without it), then the
// message's bytes. Nothing for lines that carry no message.
struct JackDumpEvent {
    long frame = 0;
    std::vector<unsigned> bytes;
};
std::optional<JackDumpEvent> ParseJackDumpLine(const std::string& line);

} // namespace testsupport
