/*
 * Turns the lines of a dump file into messages of three bytes and checks such lists for notes left
 * sounding. ReadDumpFile is ReadTimedDumpFile without the times, and UnendedNotes uses Hex to name
 * the messages it reports.
 */
#include "midilog.h"

#include "childprocess.h"

#include <cstdio>
#include <sstream>

namespace testsupport {

std::vector<DumpedMessage> ReadTimedDumpFile(const std::string& path)
{
    std::vector<DumpedMessage> messages;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        unsigned long long usDelivered = 0;
        std::string stamp;
        unsigned b[4];
        // The time is read as decimal and the bytes as hex: "1200 7 90 30 40 00" gives 1200 and 90
        // 30 40. The stamp and the fourth byte are dropped but must be there; a line that lacks a
        // field is skipped.
        if (fields >> usDelivered >> stamp >> std::hex >> b[0] >> b[1] >> b[2] >> b[3])
            messages.push_back({usDelivered, {b[0], b[1], b[2]}});
    }
    return messages;
}

std::vector<MidiBytes> ReadDumpFile(const std::string& path)
{
    std::vector<MidiBytes> messages;
    for (DumpedMessage& m : ReadTimedDumpFile(path))
        messages.push_back(std::move(m.bytes));
    return messages;
}

std::string UnendedNotes(const std::vector<MidiBytes>& messages)
{
    auto isNoteOn = [](const MidiBytes& m) { return m.size() >= 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0; };
    auto ends = [](const MidiBytes& m, unsigned channel, unsigned note) {
        if (m.size() < 3 || (m[0] & 0x0F) != channel)
            return false;
        unsigned kind = m[0] & 0xF0;
        // Controller 123 is All Notes Off, so it ends the note whatever its number.
        return ((kind == 0x80 || (kind == 0x90 && m[2] == 0)) && m[1] == note) || (kind == 0xB0 && m[1] == 123);
    };
    std::string unended;
    for (size_t i = 0; i < messages.size(); i++) {
        if (!isNoteOn(messages[i]))
            continue;
        // Each Note On searches on its own, so one Note Off ends all earlier Note Ons of its note:
        // on, on, off leaves nothing unended.
        bool ended = false;
        for (size_t j = i + 1; j < messages.size() && !ended; j++)
            ended = ends(messages[j], messages[i][0] & 0x0F, messages[i][1]);
        if (!ended)
            unended += "message " + std::to_string(i) + " (" + Hex(messages[i]) + ") is never ended\n";
    }
    return unended;
}

std::string Hex(const MidiBytes& bytes)
{
    std::string s;
    for (unsigned b : bytes) {
        char sz[4];
        snprintf(sz, sizeof sz, "%02x", b);
        s += (s.empty() ? "" : " ") + std::string(sz);
    }
    return s;
}

std::string Hex(const std::vector<MidiBytes>& messages)
{
    std::string s;
    for (const auto& m : messages)
        s += Hex(m) + "\n";
    return s;
}

} // namespace testsupport
