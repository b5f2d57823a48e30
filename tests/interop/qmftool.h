// Runs the independent song file reader and writer, qmf.py, as a child
// process and converts between its JSON and a plain song description.
#pragma once

#include "midiutil.h"

#include <string>
#include <vector>

namespace qmf {

// A song as the file holds it: texts as raw bytes, track blocks in file order.
struct Track {
    int channel = 0;
    int program = 0;
    int volume = 127;
    std::string status; // "recorded", or "empty" for a block without messages
    std::vector<MIDIMSG> msgs;
};

struct Song {
    std::string name;
    std::string composer;
    std::vector<Track> tracks;
    int padding = 0; // as read
    long size = 0;   // file size, as read
};

// Exit status and the two outputs of one run.
struct Run {
    int status = -1; // 127: python3 could not be started; -1: it died or hung
    std::string out;
    std::string err;
};

// python3 qmf.py args..., with its outputs collected.
Run RunScript(const std::vector<std::string>& args);

// `qmf.py write`; returns an empty string or what went wrong.
std::string Write(const Song& song, const std::string& path);
// `qmf.py read`; false with *error set when the script refused the file or
// failed.
bool Read(const std::string& path, Song* song, std::string* error);

// The same song message by message, for EXPECT_EQ with a readable difference.
std::string Describe(const Song& song);

} // namespace qmf
