// What the program keeps for recovery in its state folder, seen from
// outside: the folder's files, and the take a dump file shows.
#pragma once

#include "midilog.h"
#include "savedsong.h"
#include "session.h"

#include <optional>

#include <string>
#include <vector>

namespace e2e {

// A state folder (XDG_STATE_HOME) of the current test, empty.
std::string FreshStateHome(const std::string& name);
// The names in its quorvel folder, sorted; empty when there is none.
std::vector<std::string> KeptFiles(const std::string& stateHome);
// How many of them end with suffix (".qmf", ".lock").
size_t CountKept(const std::string& stateHome, const std::string& suffix);
// Waits until that many end with suffix; false after timeoutMs.
bool WaitForKept(const std::string& stateHome, const std::string& suffix, size_t count, int timeoutMs);
// The names, for failure texts.
std::string Listing(const std::string& stateHome);

// The Note Ons and Note Offs among dumped messages from index `from` on:
// what a recording of keys holds.
std::vector<testsupport::DumpedMessage> NoteMessages(const std::vector<testsupport::DumpedMessage>& all,
                                                     size_t from);
std::vector<testsupport::MidiBytes> BytesOf(const std::vector<testsupport::DumpedMessage>& messages);

// Saves the program's song through File > Save into a file of the test
// named after it, and reads it back; nullopt when that failed.
std::optional<SavedSong> SaveAsAndRead(Program& program, int timeoutMs);

// Waits until the dump file holds that many messages; false after timeoutMs.
bool WaitForDumpFile(const std::string& dump, size_t count, int timeoutMs);

} // namespace e2e
