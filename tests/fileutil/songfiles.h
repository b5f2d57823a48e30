// Helpers for the song file tests: songs built the way the recorder builds
// them, a file encoder of the tests' own, and a scratch folder.
#pragma once

#include <os2def.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileutil.h"
#include "midiutil.h"
#include "scratchfolder.h"

namespace songfiles {

struct SongDeleter {
    void operator()(PSONG pSong) const { MidiClearSong(pSong); }
};
using SongPtr = std::unique_ptr<SONG, SongDeleter>;

// A new song with the given texts (the defaults when null).
SongPtr NewSong(const char* pszName = nullptr, const char* pszComposer = nullptr);

// The message at position i of track ulTrack in every test song: times grow,
// and the values differ from track to track.
MIDIMSG MsgAt(ULONG ulTrack, ULONG i);

enum class Chain {
    Recorder, // as recorded: a fresh empty chunk follows every full one
    Compact,  // as loaded: no empty chunk
};
// Fills track ulTrack with cMsgs messages MsgAt(ulTrack, 0..) and marks it
// TRACK_RECORDED.
void RecordTrack(PSONG pSong, ULONG ulTrack, ULONG cMsgs, BYTE bProgram, Chain chain = Chain::Recorder);

std::vector<MIDIMSG> TrackMsgs(const TRACK& trk);
std::vector<ULONG> ChunkSizes(const TRACK& trk);
// Whether every chunk's pPrevChunk is its predecessor (none for the first).
bool LinkedBothWays(const TRACK& trk);
std::vector<MIDIMSG> ExpectedMsgs(ULONG ulTrack, ULONG cMsgs);

// Song file bytes encoded by the tests themselves, field by field.
class QmfBytes {
public:
    QmfBytes& Header(BYTE bTracks, const std::string& name, const std::string& composer, BYTE bMajor = 1,
        BYTE bMinor = 0);
    // A block for track bChannel claiming ulNumMsgs messages, followed by the
    // first cRecords records MsgAt(bChannel, 0..).
    QmfBytes& Block(BYTE bChannel, BYTE bProgram, ULONG ulNumMsgs, ULONG cRecords);
    QmfBytes& Bytes(const std::vector<BYTE>& ab);
    // Message records as they are, 8 bytes each.
    QmfBytes& Records(const std::vector<MIDIMSG>& msgs);
    QmfBytes& CutTo(size_t cb);
    std::vector<BYTE> ab;
};
void PutUlong(std::vector<BYTE>& ab, ULONG ul);
ULONG GetUlong(const std::vector<BYTE>& ab, size_t off);

// A scratch folder removed with everything in it after each test.
class SongFileTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> Entries(const std::string& sub = "") const; // sorted names in the folder
    // Loads bytes written to a file of the folder; the song or NULL.
    SongPtr Load(const std::vector<BYTE>& ab) const;
    testsupport::ScratchFolder scratch{"fileutil"};
    std::string dir;
};

std::vector<BYTE> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<BYTE>& ab);
std::vector<BYTE> Bytes(const std::string& s);

// Descriptors open in the process, to see that every path closes its file.
size_t OpenFdCount();
bool Sanitized();

// What a child process came to: its exit status (or minus the signal that
// ended it) and the most memory it had resident.
struct ChildEnd {
    int status = -1;
    size_t cbMaxResident = 0;
};
struct ChildSetup {
    bool fAsNobody = false; // user nobody and group nogroup, no other groups
    size_t cbMoreAddressSpace = 0; // when not 0: the address space may grow by this much
};
// Runs fn in a child process; its result is the child's exit status.
ChildEnd RunInChild(const ChildSetup& setup, const std::function<int()>& fn);
// The memory resident in this process now, and its address space.
size_t ResidentBytes();
size_t AddressSpaceBytes();

// Test names from the cases' descriptions (their member what).
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p; p++)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

} // namespace songfiles

// For comparing and printing messages in expectations.
bool operator==(const MIDIMSG& a, const MIDIMSG& b);
void PrintTo(const MIDIMSG& msg, std::ostream* os);
