// Loading what a save never writes: records that are no messages, sparse
// files that claim billions of records, and names that are no files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fifoguard.h"
#include "songcheck.h"
#include "songfiles.h"
#include "needs.h"

using namespace songfiles;

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

MIDIMSG Msg(ULONG ulTime, BYTE bStatus, BYTE bData1, BYTE bData2 = 0, BYTE bFourth = 0)
{
    return {ulTime, ULONG(bStatus) | ULONG(bData1) << 8 | ULONG(bData2) << 16 | ULONG(bFourth) << 24};
}

class DamagedTest : public SongFileTest {};

// Records of one block, and those of them a track keeps, in order.
struct FilterCase {
    const char* what;
    std::vector<MIDIMSG> records;
    std::vector<MIDIMSG> kept;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.what;
}

class FilterTest : public DamagedTest, public ::testing::WithParamInterface<FilterCase> {};

// The block's records are all read, kept or not, so the block after it is
// found; a track left with nothing is empty, like a block of count 0.
TEST_P(FilterTest, TrackKeepsTheWellFormedMessagesOnly)
{
    const FilterCase& c = GetParam();
    SongPtr song = Load(QmfBytes()
                            .Header(2, "Name", "Comp")
                            .Block(3, 17, ULONG(c.records.size()), 0)
                            .Records(c.records)
                            .Block(9, 4, 2, 2)
                            .ab);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(SongFault(song.get()), nullptr);
    const TRACK& trk = song->aTrack[3];
    EXPECT_EQ(trk.bProgram, 17);
    EXPECT_EQ(trk.ulNumMsgs, c.kept.size());
    EXPECT_EQ(trk.bFlags, c.kept.empty() ? TRACK_EMPTY : TRACK_RECORDED);
    EXPECT_EQ(TrackMsgs(trk), c.kept);
    EXPECT_EQ(TrackMsgs(song->aTrack[9]), ExpectedMsgs(9, 2));

    // Saved again, the block holds what was kept and loads the same.
    if (c.kept.empty())
        return;
    ASSERT_TRUE(WriteSong(song.get(), Path("again.qmf").c_str()));
    SongPtr again(ReadSong(Path("again.qmf").c_str()));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(SameSong(song.get(), again.get()));
}

std::vector<MIDIMSG> EveryOtherMalformed(ULONG cMsgs)
{
    std::vector<MIDIMSG> msgs;
    for (ULONG i = 0; i < cMsgs; i++)
        msgs.push_back(i % 2 ? Msg(i, 0x91, 0x80 | i, 1) : Msg(i, 0x91, i & 0x7F, 64));
    return msgs;
}

std::vector<MIDIMSG> EveryOther(const std::vector<MIDIMSG>& msgs)
{
    std::vector<MIDIMSG> kept;
    for (size_t i = 0; i < msgs.size(); i += 2)
        kept.push_back(msgs[i]);
    return kept;
}

const std::vector<MIDIMSG> kMixed = {
    Msg(0, 0x93, 60, 100),       // Note On
    Msg(0, 0x00, 0, 0),          // all zeros
    Msg(1, 0x93, 0x80, 100),     // a note of 128
    Msg(2, 0x83, 60, 0xFF),      // a velocity of 255
    Msg(3, 0xF0, 0x7E, 0x7F),    // System Exclusive
    Msg(4, 0xFF, 0xFF, 0xFF),    // System Reset
    Msg(5, 0x45, 0x10, 0x10),    // a data byte for a status
    Msg(6, 0xC3, 5, 0xFF, 0xFF), // Program Change: its unused bytes do not matter
    Msg(7, 0xC3, 200),           // a program of 200
    Msg(8, 0xD3, 0x7F, 0x90),    // Channel Pressure, one data byte
    Msg(9, 0xE3, 0x7F, 0x7F, 9), // Pitch Bend, with a fourth byte
    Msg(10, 0xB3, 7, 0x80),      // a controller value of 128
    Msg(11, 0xEF, 0x00, 0x00),   // the highest channel status
    Msg(12, 0x80, 0x00, 0x00),   // the lowest
};
const std::vector<MIDIMSG> kMixedKept = {kMixed[0], kMixed[7], kMixed[9], kMixed[10], kMixed[12], kMixed[13]};

INSTANTIATE_TEST_SUITE_P(Records, FilterTest,
    ::testing::Values(FilterCase{"mixed", kMixed, kMixedKept},
        FilterCase{"every other of 250", EveryOtherMalformed(250), EveryOther(EveryOtherMalformed(250))},
        FilterCase{"none well formed", std::vector<MIDIMSG>(300, Msg(5, 0, 0)), {}},
        FilterCase{"all well formed", ExpectedMsgs(3, 120), ExpectedMsgs(3, 120)}),
    CaseName<FilterCase>);

// A sparse file: its header and a block header that claims the most records
// there can be, then nothing but a hole up to cbFile. Records given are
// written at their record index.
struct SparseRecord {
    uint64_t iRecord;
    MIDIMSG msg;
    bool fMessageOnly = false; // its time left to the hole (zero)
};
const char kSparseName[] = "Name"; // 28 bytes before the block: records start off a multiple of 8

bool MakeSparseFile(const std::string& path, uint64_t cbFile, const std::vector<SparseRecord>& records)
{
    std::vector<BYTE> ab = QmfBytes().Header(1, kSparseName, "").Block(0, 5, 0xFFFFFFFF, 0).ab;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool fOK = pwrite(fd, ab.data(), ab.size(), 0) == ssize_t(ab.size()) && ftruncate(fd, off_t(cbFile)) == 0;
    for (const SparseRecord& r : records) {
        std::vector<BYTE> abRec = QmfBytes().Records({r.msg}).ab;
        size_t cbSkip = r.fMessageOnly ? 4 : 0;
        off_t off = off_t(ab.size() + r.iRecord * QMF_MSG_SIZE + cbSkip);
        fOK = fOK && pwrite(fd, abRec.data() + cbSkip, 8 - cbSkip, off) == ssize_t(8 - cbSkip);
    }
    struct stat st;
    fOK = fOK && fstat(fd, &st) == 0 && uint64_t(st.st_blocks) * 512 < cbFile / 16; // really sparse
    close(fd);
    return fOK;
}

// 2 GiB of nothing, claimed to be four billion records: loading it must
// neither keep the zeros nor take long to pass them. In a child under an
// address-space limit (not with a sanitizer, whose shadow memory does not
// fit one), whose peak resident memory is checked too.
TEST_F(DamagedTest, SparseTwoGibibyteFileLoadsInLittleMemory)
{
    std::string path = Path("sparse.qmf");
    if (!MakeSparseFile(path, 2 * kGiB, {}))
        GTEST_SKIP() << "this file system keeps no sparse files";
    const size_t cbBound = 100 * 1024 * 1024;
    ChildSetup setup;
    setup.cbMoreAddressSpace = Sanitized() ? 0 : cbBound;
    size_t cbBefore = ResidentBytes();
    ChildEnd end = RunInChild(setup, [&] {
        PSONG pSong = ReadSong(path.c_str());
        if (!pSong)
            return 1;
        const TRACK& trk = pSong->aTrack[0];
        bool fAsExpected = strcmp(pSong->pszName, kSparseName) == 0 && trk.bProgram == 5 && trk.ulNumMsgs == 0
            && trk.bFlags == TRACK_EMPTY && !trk.pMsgChunk && !SongFault(pSong);
        MidiClearSong(pSong);
        return fAsExpected ? 0 : 2;
    });
    EXPECT_EQ(end.status, 0) << "1: refused, 2: loaded wrong, negative: killed by that signal";
    EXPECT_LT(end.cbMaxResident, cbBefore + cbBound);
}

// Records in data between holes keep their places in the block exactly,
// also one that straddles the end of a hole. The records start 36 bytes
// into the file, so a hole that ends at a block boundary ends 4 bytes into
// a record.
TEST_F(DamagedTest, RecordsBetweenHolesOfASparseFileAreAllKept)
{
    const uint64_t iMid = (kGiB / 2 - 36) / QMF_MSG_SIZE;
    const std::vector<SparseRecord> records = {
        {0, Msg(1, 0x90, 60, 99)},
        {1, Msg(2, 0x80, 60, 0)},
        {iMid, Msg(0, 0xC0, 42), true},
        {iMid + 1, Msg(4, 0x90, 61, 98)},
        {iMid + 200000, Msg(5, 0x80, 61, 0)},
        {(kGiB - 4096) / QMF_MSG_SIZE, Msg(6, 0xB0, 7, 100)},
    };
    std::string path = Path("sparse.qmf");
    if (!MakeSparseFile(path, kGiB, records))
        GTEST_SKIP() << "this file system keeps no sparse files";
    SongPtr song(ReadSong(path.c_str()));
    ASSERT_NE(song, nullptr);
    std::vector<MIDIMSG> expected;
    for (const SparseRecord& r : records)
        expected.push_back(r.msg);
    EXPECT_EQ(TrackMsgs(song->aTrack[0]), expected);
    EXPECT_EQ(SongFault(song.get()), nullptr);
}

// Nothing that is not a regular file loads, and nothing waits: a FIFO
// without a writer would hold an open for reading until one came.
TEST_F(DamagedTest, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo(Path("fifo.qmf").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(Path("folder.qmf").c_str(), 0755), 0);
    ASSERT_EQ(symlink("fifo.qmf", Path("link.qmf").c_str()), 0);
    size_t cFds = OpenFdCount();
    for (const std::string& path : {Path("fifo.qmf"), Path("link.qmf"), Path("folder.qmf"), std::string("/dev/zero"),
             std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        FifoGuard guard(Path("fifo.qmf"), O_WRONLY);
        EXPECT_EQ(ReadSong(path.c_str()), nullptr);
        EXPECT_FALSE(guard.Done()) << "the load waited for a writer";
    }
    EXPECT_EQ(OpenFdCount(), cFds);
}

// Reading the master side of a new terminal waits until a program opens
// the other side, which none does: a reader that opened it would wait for
// good. In a child, which an alarm ends should it wait.
TEST_F(DamagedTest, ADeviceIsNeverOpened)
{
    struct stat st = {};
    QUORVEL_NEED(stat("/dev/ptmx", &st) == 0 && S_ISCHR(st.st_mode) ? "" : "no /dev/ptmx here");
    ChildEnd end = RunInChild(ChildSetup(), [] {
        alarm(20);
        return ReadSong("/dev/ptmx") == nullptr ? 0 : 1;
    });
    EXPECT_EQ(end.status, 0) << "negative: ended by that signal (" << SIGALRM << " is the alarm)";
}

// A FIFO without a reader refuses a writer at once; saving onto it fails
// without waiting, and the FIFO stays what it is.
TEST_F(DamagedTest, SaveOntoAFifoWithoutReaderFailsWithoutWaiting)
{
    ASSERT_EQ(mkfifo(Path("fifo.qmf").c_str(), 0644), 0);
    SongPtr song = NewSong();
    RecordTrack(song.get(), 1, 10, 2);
    FifoGuard guard(Path("fifo.qmf"), O_RDONLY);
    EXPECT_FALSE(WriteSong(song.get(), Path("fifo.qmf").c_str()));
    EXPECT_FALSE(guard.Done()) << "the save waited for a reader";
    struct stat st = {};
    ASSERT_EQ(lstat(Path("fifo.qmf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Entries(), std::vector<std::string>{"fifo.qmf"});
}

} // namespace
