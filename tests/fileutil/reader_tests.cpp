// Loading files that a save did not write: foreign, damaged and cut ones.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "heap.h"
#include "songfiles.h"

using namespace songfiles;

namespace {

class ReaderTest : public SongFileTest {};

struct RefusedCase {
    const char* what;
    std::vector<BYTE> ab;
};

std::vector<BYTE> WithByte(std::vector<BYTE> ab, size_t off, BYTE b)
{
    ab.at(off) = b;
    return ab;
}

const std::vector<BYTE> kValid = QmfBytes().Header(2, "Name", "Comp").Block(1, 5, 3, 3).Block(2, 6, 1, 1).ab;

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.what;
}

class RefusedTest : public ReaderTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every refusal closes the file and leaves nothing allocated.
TEST_P(RefusedTest, IsNullWithFileClosedAndNothingAllocated)
{
    WriteBytes(Path("in.qmf"), GetParam().ab);
    size_t cFds = OpenFdCount();
    size_t cLive = testheap::LiveBlocks();
    PSONG pSong = ReadSong(Path("in.qmf").c_str());
    size_t cLiveAfter = testheap::LiveBlocks();
    EXPECT_EQ(pSong, nullptr);
    MidiClearSong(pSong);
    EXPECT_EQ(OpenFdCount(), cFds);
    EXPECT_EQ(cLiveAfter, cLive);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedTest,
    ::testing::Values(RefusedCase{"empty", {}},
        RefusedCase{"23 bytes", std::vector<BYTE>(kValid.begin(), kValid.begin() + 23)},
        RefusedCase{"first id byte", WithByte(kValid, 0, 'q')},
        RefusedCase{"last id byte", WithByte(kValid, 17, 'E')},
        RefusedCase{"version 1.1", WithByte(kValid, 19, 1)}, RefusedCase{"version 2.0", WithByte(kValid, 18, 2)},
        RefusedCase{"version 0.0", WithByte(kValid, 18, 0)},
        RefusedCase{"track 16", QmfBytes().Header(2, "N", "").Block(1, 5, 2, 2).Block(16, 0, 1, 1).ab},
        RefusedCase{"track 255", QmfBytes().Header(1, "", "").Block(255, 0, 0, 0).ab},
        RefusedCase{"track twice", QmfBytes().Header(2, "", "").Block(4, 5, 150, 150).Block(4, 6, 2, 2).ab},
        RefusedCase{"track twice, first empty", QmfBytes().Header(2, "", "").Block(4, 5, 0, 0).Block(4, 6, 2, 2).ab},
        // A block that kept no message counts like one of count 0.
        RefusedCase{"track twice, first kept nothing",
            QmfBytes().Header(2, "", "").Block(4, 5, 2, 0).Records({{0, 0xF8}, {1, 0}}).Block(4, 6, 2, 2).ab}),
    CaseName<RefusedCase>);

TEST_F(ReaderTest, MissingFileAndFolderAreRefused)
{
    ASSERT_EQ(mkdir(Path("folder.qmf").c_str(), 0755), 0);
    size_t cFds = OpenFdCount();
    EXPECT_EQ(ReadSong(Path("missing.qmf").c_str()), nullptr);
    EXPECT_EQ(ReadSong(Path("folder.qmf").c_str()), nullptr);
    EXPECT_EQ(OpenFdCount(), cFds);
}

TEST_F(ReaderTest, ValidFileLoads)
{
    SongPtr song = Load(kValid);
    ASSERT_NE(song, nullptr);
    EXPECT_STREQ(song->pszName, "Name");
    EXPECT_STREQ(song->pszComposer, "Comp");
    EXPECT_EQ(TrackMsgs(song->aTrack[1]), ExpectedMsgs(1, 3));
    EXPECT_EQ(TrackMsgs(song->aTrack[2]), ExpectedMsgs(2, 1));
}

// What a cut file must load as: the texts, and per track its program, count
// and chunks. Tracks not listed must stay untouched (empty, program 0).
struct LoadedTrack {
    ULONG ulTrack;
    BYTE bProgram;
    ULONG cMsgs;
    std::vector<ULONG> chunks;
};
struct CutCase {
    const char* what;
    std::vector<BYTE> ab;
    const char* pszName;
    std::vector<LoadedTrack> tracks;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.what;
}

class CutTest : public ReaderTest, public ::testing::WithParamInterface<CutCase> {};

// Records missing at the end are not made up: the count is what was read.
TEST_P(CutTest, KeepsCompleteRecordsOnly)
{
    const CutCase& c = GetParam();
    size_t cFds = OpenFdCount();
    SongPtr song = Load(c.ab);
    EXPECT_EQ(OpenFdCount(), cFds);
    ASSERT_NE(song, nullptr);
    EXPECT_STREQ(song->pszName, c.pszName);
    std::vector<bool> listed(NUM_TRACKS);
    for (const LoadedTrack& t : c.tracks) {
        SCOPED_TRACE(testing::Message() << "track " << t.ulTrack);
        listed[t.ulTrack] = true;
        const TRACK& trk = song->aTrack[t.ulTrack];
        EXPECT_EQ(trk.bProgram, t.bProgram);
        EXPECT_EQ(trk.ulNumMsgs, t.cMsgs);
        EXPECT_EQ(trk.bFlags, t.cMsgs ? TRACK_RECORDED : TRACK_EMPTY);
        EXPECT_EQ(ChunkSizes(trk), t.chunks);
        EXPECT_TRUE(LinkedBothWays(trk));
        EXPECT_EQ(TrackMsgs(trk), ExpectedMsgs(t.ulTrack, t.cMsgs));
    }
    for (ULONG i = 0; i < NUM_TRACKS; i++) {
        if (listed[i])
            continue;
        EXPECT_EQ(song->aTrack[i].bFlags, TRACK_EMPTY) << "track " << i;
        EXPECT_EQ(song->aTrack[i].bProgram, 0) << "track " << i;
        EXPECT_EQ(song->aTrack[i].pMsgChunk, nullptr) << "track " << i;
    }
}

// Header (24) + "Name" + "Comp" = 32 bytes before the first block.
QmfBytes TwoOfThree()
{
    return QmfBytes().Header(3, "Name", "Comp").Block(1, 5, 120, 120).Block(4, 9, 2, 2);
}

INSTANTIATE_TEST_SUITE_P(Files, CutTest,
    ::testing::Values(
        CutCase{"third block missing", TwoOfThree().ab, "Name", {{1, 5, 120, {100, 20}}, {4, 9, 2, {2}}}},
        CutCase{"third block header cut", TwoOfThree().Bytes({7, 1, 127}).ab, "Name",
            {{1, 5, 120, {100, 20}}, {4, 9, 2, {2}}}},
        CutCase{"inside the records", QmfBytes().Header(1, "Name", "Comp").Block(3, 2, 250, 130).Bytes({1, 2, 3, 4, 5}).ab,
            "Name", {{3, 2, 130, {100, 30}}}},
        CutCase{"after a full chunk", QmfBytes().Header(1, "Name", "Comp").Block(3, 2, 101, 100).ab, "Name",
            {{3, 2, 100, {100}}}},
        CutCase{"inside the first record", QmfBytes().Header(1, "Name", "Comp").Block(3, 2, 10, 0).Bytes({1, 2, 3}).ab,
            "Name", {{3, 2, 0, {}}}},
        CutCase{"right after a block header", QmfBytes().Header(2, "Name", "Comp").Block(8, 44, 10, 0).ab, "Name",
            {{8, 44, 0, {}}}},
        // 40 bytes that claim four billion messages: one record is there.
        CutCase{"count far past the end", QmfBytes().Header(1, "", "").Block(0, 1, 0xFFFFFFFF, 1).ab, "",
            {{0, 1, 1, {1}}}},
        CutCase{"inside the name", QmfBytes().Header(1, "Name", "Comp").CutTo(26).ab, "Na", {}},
        CutCase{"inside the padding", QmfBytes().Header(1, "Nam", "Comp").CutTo(31).ab, "Nam", {}},
        CutCase{"no blocks declared", QmfBytes().Header(0, "Name", "Comp").Block(1, 5, 3, 3).ab, "Name", {}}),
    CaseName<CutCase>);

// A count larger than the file allocates only for the records there.
TEST_F(ReaderTest, HugeCountInTinyFileAllocatesLittle)
{
    std::vector<BYTE> ab = QmfBytes().Header(1, "", "").Block(0, 1, 0xFFFFFFFF, 1).ab;
    ASSERT_EQ(ab.size(), 40u);
    WriteBytes(Path("in.qmf"), ab);
    size_t cbBefore = testheap::StartPeak();
    SongPtr song(ReadSong(Path("in.qmf").c_str()));
    ASSERT_NE(song, nullptr);
    EXPECT_LT(testheap::PeakBytes() - cbBefore, 16u * 1024);
    EXPECT_EQ(ChunkSizes(song->aTrack[0]), std::vector<ULONG>{1});
}

// Memory running out while chunks are made ends the read and refuses the
// load, with everything released. The address-space limit that makes the
// allocator fail would break the sanitizers' own allocators.
TEST_F(ReaderTest, ChunkAllocationFailureRefusesLoad)
{
    if (Sanitized())
        GTEST_SKIP() << "the sanitizers' allocators do not return NULL under an address-space limit";
    std::vector<BYTE> ab = QmfBytes().Header(1, "", "").Block(5, 1, 400000, 400000).ab; // 3.2 MB, 4000 chunks
    WriteBytes(Path("in.qmf"), ab);
    // The limit leaves room for the input and the song but not the chunks.
    size_t cbSpace = AddressSpaceBytes();
    ASSERT_GT(cbSpace, 0u);
    struct rlimit rlOld;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &rlOld), 0);
    size_t cLive = testheap::LiveBlocks();
    struct rlimit rl = rlOld;
    rl.rlim_cur = cbSpace + 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &rl), 0);
    PSONG pSong = ReadSong(Path("in.qmf").c_str());
    setrlimit(RLIMIT_AS, &rlOld);
    size_t cLiveAfter = testheap::LiveBlocks();
    EXPECT_EQ(pSong, nullptr);
    MidiClearSong(pSong);
    EXPECT_EQ(cLiveAfter, cLive);

    // With the limit gone the same file loads whole.
    SongPtr song(ReadSong(Path("in.qmf").c_str()));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->aTrack[5].ulNumMsgs, 400000u);
}

// A song from a descriptor already open: a pipe, read as a stream in
// pieces smaller than its records and padding, and a regular file from the
// descriptor's offset. Both give the song the file holds, and the song
// written by the writer reads back the same.
TEST_F(ReaderTest, SongFromAPipeAndFromAnOffsetOfAFile)
{
    SongPtr song = NewSong("Piped", "In");
    RecordTrack(song.get(), 3, 250, 9);
    RecordTrack(song.get(), 12, 7, 1);
    ASSERT_TRUE(WriteSong(song.get(), Path("song.qmf").c_str()));
    std::vector<BYTE> ab = ReadBytes(Path("song.qmf"));

    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    std::thread writer([&] {
        for (size_t off = 0; off < ab.size(); off += 5)
            EXPECT_GT(write(afd[1], ab.data() + off, std::min<size_t>(5, ab.size() - off)), 0);
        close(afd[1]);
    });
    SongPtr fromPipe(ReadSongFromDescriptor(afd[0]));
    writer.join();
    close(afd[0]);
    ASSERT_NE(fromPipe, nullptr);
    EXPECT_EQ(TrackMsgs(fromPipe->aTrack[3]), ExpectedMsgs(3, 250));
    EXPECT_EQ(TrackMsgs(fromPipe->aTrack[12]), ExpectedMsgs(12, 7));
    EXPECT_STREQ(fromPipe->pszName, "Piped");

    std::vector<BYTE> abAfter = Bytes("leading bytes");
    abAfter.insert(abAfter.end(), ab.begin(), ab.end());
    WriteBytes(Path("after.bin"), abAfter);
    int fd = open(Path("after.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 13, SEEK_SET), 13);
    SongPtr fromFile(ReadSongFromDescriptor(fd));
    close(fd);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(TrackMsgs(fromFile->aTrack[3]), ExpectedMsgs(3, 250));
    EXPECT_EQ(fromFile->aTrack[12].bProgram, 1);
}

} // namespace
