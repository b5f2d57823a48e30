// qmf.py on its own: the bytes it writes, and the files it refuses, so that
// a file it reads without complaint is known to be well formed.
#include "qmftool.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A file that cannot be opened comes back as an empty string, so a missing file shows up as a
// failed comparison in the caller. Binary mode keeps every byte as stored.
std::string FileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the script is started on the file.
void PutFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class QmfToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = scratch.Path();
        ASSERT_FALSE(folder.empty());
    }
    std::string PathOf(const std::string& name) const { return (folder / name).string(); }

    testsupport::ScratchFolder scratch{"qmftool"};

    std::filesystem::path folder;
};

TEST_F(QmfToolTest, ANewSongIsSixtyBytesWithTheHeaderFieldsInPlace)
{
    qmf::Song song;
    song.name = "Untitled masterpiece";
    song.composer = "Quorvel PM Synth";
    std::string path = PathOf("new.qmf");
    ASSERT_EQ(qmf::Write(song, path), "");
    std::string bytes = FileContents(path);
    // The length 24 is given because the literal holds zero bytes, at which it would otherwise
    // end. The last two header bytes are the text lengths, 0x14 for the 20 characters of the name
    // and 0x10 for the 16 of the composer: 24 + 20 + 16 = 60, a multiple of four, so no padding
    // follows.
    EXPECT_EQ(bytes, std::string("Quorvel Music File\x01\x00\x00\x00\x14\x10", 24) + song.name + song.composer);
}

TEST_F(QmfToolTest, TrackBlocksFollowThePaddingWithTheirRecordsLittleEndian)
{
    qmf::Song song;
    song.name = "ab";
    song.composer = "c";
    qmf::Track track;
    track.channel = 9;
    track.program = 0x21;
    track.volume = 127;
    track.msgs = {{0x01020304, 0x00403C99}};
    song.tracks = {track};
    std::string path = PathOf("one.qmf");
    ASSERT_EQ(qmf::Write(song, path), "");
    // 24 header bytes and 3 of text make 27, so one zero pads to 28. Then come the 8-byte block
    // header, its count of 1 in four bytes, and the record, with time 0x01020304 stored as 04 03
    // 02 01. "abc" stands apart because its letters are hex digits and would be drawn into the
    // \x01 before them.
    std::string expected = std::string("Quorvel Music File\x01\x00\x01\x00\x02\x01", 24) + "abc" +
                           std::string(1, '\0') + std::string("\x09\x21\x7F\x00\x01\x00\x00\x00", 8) +
                           std::string("\x04\x03\x02\x01\x99\x3C\x40\x00", 8);
    EXPECT_EQ(FileContents(path), expected);
}

// A valid file of two blocks to spoil: name "ab", composer "c", one byte of
// padding, channel 1 with three records at offset 28, channel 4 with two
// at offset 60; 84 bytes.
std::string ValidFile(const std::string& path)
{
    qmf::Song song;
    song.name = "ab";
    song.composer = "c";
    qmf::Track first, second;
    first.channel = 1;
    first.msgs = {{0, 0x403C91}, {10, 0x403C81}, {20, 0x403E91}};
    second.channel = 4;
    // Two records at the same time are valid; only a time smaller than the one before is refused.
    second.msgs = {{5, 0x403C94}, {5, 0x403C84}};
    song.tracks = {first, second};
    // EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(qmf::Write(song, path), "");
    std::string bytes = FileContents(path);
    EXPECT_EQ(bytes.size(), 84u);
    return bytes;
}

struct Spoilt {
    const char* label;
    size_t offset;       // byte to change, or npos
    unsigned char value; // its new value
    long resize;         // bytes added (above 0, zeros) or cut (below 0) at the end
    const char* said;    // what the refusal names
};

// Lets a failing case be reported by its label; without it googletest would print the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& os, const Spoilt& c)
{
    return os << c.label;
}

class QmfRefusesTest : public QmfToolTest, public ::testing::WithParamInterface<Spoilt> {};

TEST_P(QmfRefusesTest, WhatTheFormatDoesNotAllow)
{
    const Spoilt& c = GetParam();
    std::string bytes = ValidFile(PathOf("valid.qmf"));
    // The byte is changed before the length, so offsets always refer to the 84 bytes of the valid
    // file.
    if (c.offset != std::string::npos)
        bytes[c.offset] = char(c.value);
    // A resize of 0 takes the else branch and leaves the length alone. ShortHeader cuts 61 of 84
    // bytes and leaves 23, one less than a header.
    if (c.resize > 0)
        bytes.append(size_t(c.resize), '\0');
    else
        bytes.resize(bytes.size() - size_t(-c.resize));
    std::string path = PathOf("spoilt.qmf");
    PutFile(path, bytes);

    qmf::Run run = qmf::RunScript({"read", path});
    // Status 1 stands for a refused file; a bad song description given to write ends with 2.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

constexpr size_t none = std::string::npos;

// Offsets follow the layout of ValidFile. Byte 52 starts the first block's third record, whose
// time drops from 20 to 9 after a record at 10. Byte 35 is the top byte of that block's count,
// which turns 3 into 0x10000003. Labels become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, QmfRefusesTest,
    ::testing::Values(Spoilt{"ShortHeader", none, 0, -61, "header"},
                      Spoilt{"ForeignIdentification", 17, 'f', 0, "identification"},
                      Spoilt{"Version11", 19, 1, 0, "version 1.1"}, Spoilt{"Version20", 18, 2, 0, "version 2.0"},
                      Spoilt{"SeventeenTracks", 20, 17, 0, "17 tracks"},
                      Spoilt{"ABlockMissing", 20, 3, 0, "header of track block 2"},
                      Spoilt{"TextsCut", 22, 100, 0, "song name"},
                      Spoilt{"RecordsCut", none, 0, -4, "message"},
                      Spoilt{"BytesAfterTheLastBlock", none, 0, 8, "8 bytes follow"},
                      Spoilt{"Channel16", 60, 16, 0, "channel 16"},
                      Spoilt{"ChannelTwice", 60, 1, 0, "ascending"},
                      Spoilt{"ChannelsDescending", 28, 5, 0, "ascending"},
                      Spoilt{"TimeGoesBack", 52, 9, 0, "before the previous"},
                      Spoilt{"CountPastTheEnd", 35, 0x10, 0, "declares"}),
    [](const ::testing::TestParamInfo<Spoilt>& info) { return std::string(info.param.label); });

TEST_F(QmfToolTest, FieldsThatReadersIgnoreDoNotMakeAFileInvalid)
{
    std::string bytes = ValidFile(PathOf("valid.qmf"));
    bytes[21] = 7;  // header's reserved byte
    bytes[27] = 1;  // padding
    bytes[30] = 0;  // volume of the first block
    bytes[31] = 9;  // its reserved byte
    std::string path = PathOf("odd.qmf");
    PutFile(path, bytes);
    qmf::Song song;
    std::string error;
    ASSERT_TRUE(qmf::Read(path, &song, &error)) << error;
    ASSERT_EQ(song.tracks.size(), 2u);
    // The volume comes back as stored, not replaced by the default of 127.
    EXPECT_EQ(song.tracks[0].volume, 0);
    EXPECT_EQ(song.tracks[1].msgs.size(), 2u);
    EXPECT_EQ(song.padding, 1);
    EXPECT_EQ(song.size, 84);
}

TEST_F(QmfToolTest, ASpecThatIsNoSongIsAnErrorOfItsOwn)
{
    std::string spec = PathOf("bad.json");
    // The message has five byte values, one too many.
    PutFile(spec, "{\"tracks\": [{\"channel\": 1, \"messages\": [{\"time\": 0, \"bytes\": [1, 2, 3, 4, 5]}]}]}");
    qmf::Run run = qmf::RunScript({"write", spec, PathOf("never.qmf")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("four byte values"), std::string::npos) << run.err;
    // A rejected description must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(PathOf("never.qmf")));
}

} // namespace
