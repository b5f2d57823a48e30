// A song file the program wrote, read back by qmf.py, independently of
// the program's own reader.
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

// A track of a song file as qmf.py reads it.
struct SavedTrack {
    int channel = -1;
    int program = -1;
    std::vector<SavedMessage> messages;
    // The messages' bytes alone, in order.
    std::vector<testsupport::MidiBytes> Bytes() const;
};

struct SavedSong {
    std::string name;
    std::string composer;
    std::vector<SavedTrack> tracks;
};

// The song, or nothing when qmf.py refuses the file.
std::optional<SavedSong> ReadSavedSong(const std::string& path);
// The same, waited for up to timeoutMs while the file is not (yet) there.
std::optional<SavedSong> WaitForSavedSong(const std::string& path, int timeoutMs);

} // namespace e2e
