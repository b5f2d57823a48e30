// A song file the program saved, as qmf.py reads it: an implementation of
// the format of its own, independent of the program's reader.
#pragma once

#include "midilog.h"

#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct SavedMessage {
    long time = 0; // ms from the start of the recording
    testsupport::MidiBytes bytes;
};

struct SavedTrack {
    int channel = -1;
    int program = -1;
    std::vector<SavedMessage> messages;
    // The messages' bytes alone, in order.
    std::vector<testsupport::MidiBytes> Bytes() const;
};

// The tracks of the song file, or nothing when qmf.py refuses it.
std::optional<std::vector<SavedTrack>> ReadSaved(const std::string& path);
// The same, once the file reads as a song (a save may still be under way),
// waited for at most timeoutMs.
std::optional<std::vector<SavedTrack>> WaitForSaved(const std::string& path, int timeoutMs);

} // namespace e2e
