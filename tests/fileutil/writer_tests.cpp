// Saving where saving can fail: a full disk, a folder that takes no new
// file, links, devices, and songs whose chains do not match their counts.
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "songfiles.h"

using namespace songfiles;

namespace {

class WriterTest : public SongFileTest {
protected:
    // An existing song file at path, with its bytes.
    std::vector<BYTE> SaveOld(const std::string& path, mode_t mode = 0640)
    {
        SongPtr old = NewSong("Old", "Song");
        RecordTrack(old.get(), 1, 30, 4);
        EXPECT_TRUE(WriteSong(old.get(), path.c_str()));
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return ReadBytes(path);
    }
    // A song larger than the old one, with its file's bytes.
    SongPtr NewBigSong() const
    {
        SongPtr song = NewSong("New", "Bigger");
        for (ULONG i = 0; i < 4; i++)
            RecordTrack(song.get(), i * 3, 5000, BYTE(i));
        return song;
    }
    std::vector<BYTE> BytesOf(PSONG pSong)
    {
        EXPECT_TRUE(WriteSong(pSong, Path("reference.qmf").c_str()));
        std::vector<BYTE> ab = ReadBytes(Path("reference.qmf"));
        unlink(Path("reference.qmf").c_str());
        return ab;
    }
};

mode_t ModeOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A device with room for cbRoom bytes of writes in all, like a file system
// that needs new blocks to overwrite old ones (copy-on-write, quotas): it can
// fill up when the header is written the second time, at the final flush.
struct LimitedDevice {
    std::vector<BYTE> ab;
    size_t pos = 0;
    size_t cbRoom = 0;
};

ssize_t DeviceWrite(void* pv, const char* pb, size_t cb)
{
    auto* dev = static_cast<LimitedDevice*>(pv);
    if (cb > dev->cbRoom) {
        errno = ENOSPC;
        return -1;
    }
    dev->cbRoom -= cb;
    if (dev->ab.size() < dev->pos + cb)
        dev->ab.resize(dev->pos + cb);
    memcpy(dev->ab.data() + dev->pos, pb, cb);
    dev->pos += cb;
    return ssize_t(cb);
}

int DeviceSeek(void* pv, off64_t* poff, int whence)
{
    auto* dev = static_cast<LimitedDevice*>(pv);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(dev->pos) : off64_t(dev->ab.size());
    dev->pos = size_t(base + *poff);
    *poff = off64_t(dev->pos);
    return 0;
}

FILE* OpenDevice(LimitedDevice* dev)
{
    cookie_io_functions_t io = {nullptr, DeviceWrite, DeviceSeek, nullptr};
    return fopencookie(dev, "w", io);
}

TEST_F(WriterTest, FailureAtTheFinalFlushIsReported)
{
    SongPtr song = NewSong("Flush", "Test");
    RecordTrack(song.get(), 2, 20, 9);
    std::vector<BYTE> expected = BytesOf(song.get());
    const size_t cbHeader = QMF_HEADER_SIZE + 12;

    struct Case {
        size_t cbRoom;
        BOOL fWritten;
        BOOL fClosed;
    };
    for (const Case& c : {Case{expected.size() + cbHeader, TRUE, TRUE}, Case{expected.size(), TRUE, FALSE},
             Case{expected.size() - 1, FALSE, FALSE}}) {
        SCOPED_TRACE(testing::Message() << "room for " << c.cbRoom << " of " << expected.size() << " + " << cbHeader);
        LimitedDevice dev;
        dev.cbRoom = c.cbRoom;
        FILE* f = OpenDevice(&dev);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(WriteSongStream(f, song.get()), c.fWritten);
        EXPECT_EQ(CloseSongStream(f), c.fClosed);
        if (c.fClosed) {
            EXPECT_EQ(dev.ab, expected);
        }
    }
}

// A full disk, simulated by the file size limit, which binds root as well.
TEST_F(WriterTest, FailedSaveLeavesOldFileAndNoOtherFile)
{
    std::vector<BYTE> old = SaveOld(Path("song.qmf"));
    SongPtr song = NewBigSong();

    struct sigaction saIgnore = {}, saOld = {};
    saIgnore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &saIgnore, &saOld), 0);
    struct rlimit rlOld;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &rlOld), 0);
    struct rlimit rl = rlOld;
    rl.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
    BOOL fOver = WriteSong(song.get(), Path("song.qmf").c_str());
    BOOL fFresh = WriteSong(song.get(), Path("fresh.qmf").c_str());
    setrlimit(RLIMIT_FSIZE, &rlOld);
    sigaction(SIGXFSZ, &saOld, nullptr);

    EXPECT_FALSE(fOver);
    EXPECT_FALSE(fFresh);
    EXPECT_EQ(ReadBytes(Path("song.qmf")), old);
    EXPECT_EQ(ModeOf(Path("song.qmf")), 0640u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.qmf"});

    // Room again: the same save goes through and leaves exactly the new bytes.
    ASSERT_TRUE(WriteSong(song.get(), Path("song.qmf").c_str()));
    EXPECT_EQ(ReadBytes(Path("song.qmf")), BytesOf(song.get()));
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.qmf"});
}

class ModeTest : public WriterTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ModeTest, SaveOverKeepsPermissionBits)
{
    SaveOld(Path("song.qmf"), GetParam());
    SongPtr song = NewBigSong();
    ASSERT_TRUE(WriteSong(song.get(), Path("song.qmf").c_str()));
    EXPECT_EQ(ModeOf(Path("song.qmf")), GetParam());
    EXPECT_EQ(ReadBytes(Path("song.qmf")), BytesOf(song.get()));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::Values(0600, 0640, 0604, 0666, 0755, 02640),
    [](const testing::TestParamInfo<mode_t>& info) {
        char sz[16];
        snprintf(sz, sizeof sz, "mode_%04o", unsigned(info.param));
        return std::string(sz);
    });

TEST_F(WriterTest, NewFileGetsModeOfUmask)
{
    mode_t umaskOld = umask(027);
    SongPtr song = NewSong();
    BOOL fOK = WriteSong(song.get(), Path("new.qmf").c_str());
    umask(umaskOld);
    ASSERT_TRUE(fOK);
    EXPECT_EQ(ModeOf(Path("new.qmf")), 0640u);
}

TEST_F(WriterTest, SaveOverKeepsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner";
    SaveOld(Path("song.qmf"), 0644);
    ASSERT_EQ(chown(Path("song.qmf").c_str(), 4242, 4343), 0);
    SongPtr song = NewBigSong();
    ASSERT_TRUE(WriteSong(song.get(), Path("song.qmf").c_str()));
    struct stat st = {};
    ASSERT_EQ(stat(Path("song.qmf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Root may write any file, read-only or not: as root the save runs as user
// nobody, in a folder of nobody's.
TEST_F(WriterTest, ReadOnlyFileIsNotReplaced)
{
    std::vector<BYTE> old = SaveOld(Path("song.qmf"), 0444);
    SongPtr song = NewBigSong();
    ChildSetup setup;
    if (geteuid() == 0) {
        struct passwd* pw = getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(chown(dir.c_str(), pw->pw_uid, pw->pw_gid), 0);
        ASSERT_EQ(chown(Path("song.qmf").c_str(), pw->pw_uid, pw->pw_gid), 0);
        setup.fAsNobody = true;
    }
    ChildEnd end = RunInChild(setup, [&] { return WriteSong(song.get(), Path("song.qmf").c_str()) ? 0 : 1; });
    EXPECT_EQ(end.status, 1) << "0: the save went through; 120: could not become nobody";
    EXPECT_EQ(ReadBytes(Path("song.qmf")), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.qmf"});
}

struct LinkCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links; // name -> target; "@" stands for the folder
    const char* pszSave;                                    // name saved under
    const char* pszReal;                                    // the file that must receive the bytes
    bool fRealExists;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.what;
}

class LinkTest : public WriterTest, public ::testing::WithParamInterface<LinkCase> {};

// A save through a link replaces the file the link names; the links stay.
TEST_P(LinkTest, SaveReplacesLinkedFile)
{
    const LinkCase& c = GetParam();
    ASSERT_EQ(mkdir(Path("data").c_str(), 0755), 0);
    if (c.fRealExists)
        SaveOld(Path(c.pszReal), 0640);
    for (const auto& [pszName, pszTarget] : c.links) {
        std::string target = pszTarget[0] == '@' ? dir + (pszTarget + 1) : pszTarget;
        ASSERT_EQ(symlink(target.c_str(), Path(pszName).c_str()), 0) << pszName;
    }
    std::vector<std::string> entries = Entries(), entriesData = Entries("data");
    if (!c.fRealExists)
        entriesData.push_back(std::string(c.pszReal).substr(5));

    SongPtr song = NewBigSong();
    ASSERT_TRUE(WriteSong(song.get(), Path(c.pszSave).c_str()));
    EXPECT_EQ(ReadBytes(Path(c.pszReal)), BytesOf(song.get()));
    if (c.fRealExists) {
        EXPECT_EQ(ModeOf(Path(c.pszReal)), 0640u);
    }
    for (const auto& [pszName, pszTarget] : c.links) {
        struct stat st = {};
        ASSERT_EQ(lstat(Path(pszName).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << pszName << " is no longer a link";
    }
    EXPECT_EQ(Entries(), entries);
    EXPECT_EQ(Entries("data"), entriesData);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest,
    ::testing::Values(LinkCase{"relative", {{"song.qmf", "data/real.qmf"}}, "song.qmf", "data/real.qmf", true},
        LinkCase{"absolute", {{"song.qmf", "@/data/real.qmf"}}, "song.qmf", "data/real.qmf", true},
        LinkCase{"two_hops", {{"song.qmf", "hop.qmf"}, {"hop.qmf", "data/real.qmf"}}, "song.qmf", "data/real.qmf",
            true},
        LinkCase{"relative_to_its_folder", {{"data/link.qmf", "real.qmf"}}, "data/link.qmf", "data/real.qmf", true},
        LinkCase{"dangling", {{"song.qmf", "data/new.qmf"}}, "song.qmf", "data/new.qmf", false}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.what); });

struct NodeId {
    mode_t type;
    dev_t rdev;
    ino_t ino;
};

NodeId NodeOf(const char* path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return {st.st_mode & S_IFMT, st.st_rdev, st.st_ino};
}

void ExpectSameNode(const NodeId& a, const NodeId& b)
{
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.rdev, b.rdev);
    EXPECT_EQ(a.ino, b.ino);
}

// A device is written in place and never replaced by a file, also when a
// link leads to it.
TEST_F(WriterTest, FullDeviceFailsAndStaysADevice)
{
    NodeId before = NodeOf("/dev/full");
    ASSERT_EQ(before.type, S_IFCHR);
    ASSERT_EQ(symlink("/dev/full", Path("full.qmf").c_str()), 0);
    SongPtr song = NewBigSong();
    EXPECT_FALSE(WriteSong(song.get(), "/dev/full"));
    EXPECT_FALSE(WriteSong(song.get(), Path("full.qmf").c_str()));
    ExpectSameNode(NodeOf("/dev/full"), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"full.qmf"});
}

TEST_F(WriterTest, DeviceThatTakesTheBytesStaysADevice)
{
    // A null device of our own, so that a fault cannot replace the system's.
    if (mknod(Path("null.qmf").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // CI runs the tests as root, who can make one.
        const char* pszCi = getenv("CI");
        if (pszCi && strcmp(pszCi, "true") == 0)
            FAIL() << "cannot make a device node under CI: " << strerror(errno);
        GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
    }
    int fd = open(Path("null.qmf").c_str(), O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "device nodes do not open on this file system: " << strerror(errno);
    close(fd);
    NodeId before = NodeOf(Path("null.qmf").c_str());
    SongPtr song = NewBigSong();
    EXPECT_TRUE(WriteSong(song.get(), Path("null.qmf").c_str()));
    ExpectSameNode(NodeOf(Path("null.qmf").c_str()), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"null.qmf"});
}

// A pipe takes the first header but cannot be rewound for the second.
TEST_F(WriterTest, PipeIsWrittenInPlaceAndTheSaveFails)
{
    ASSERT_EQ(mkfifo(Path("pipe.qmf").c_str(), 0644), 0);
    // Holding the pipe open for reading lets the save open it at once.
    int fdRead = open(Path("pipe.qmf").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fdRead, 0);
    NodeId before = NodeOf(Path("pipe.qmf").c_str());
    SongPtr song = NewSong();
    EXPECT_FALSE(WriteSong(song.get(), Path("pipe.qmf").c_str()));
    BYTE ab[256];
    ssize_t cb = read(fdRead, ab, sizeof ab);
    close(fdRead);
    ExpectSameNode(NodeOf(Path("pipe.qmf").c_str()), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"pipe.qmf"});
    ASSERT_EQ(cb, 60);
    EXPECT_EQ(ab[20], 0) << "the first header declares no tracks";
}

TEST_F(WriterTest, MissingFolderOrFolderAsTargetFails)
{
    ASSERT_EQ(mkdir(Path("folder.qmf").c_str(), 0755), 0);
    SongPtr song = NewSong();
    EXPECT_FALSE(WriteSong(song.get(), Path("nowhere/song.qmf").c_str()));
    EXPECT_FALSE(WriteSong(song.get(), Path("folder.qmf").c_str()));
    EXPECT_FALSE(WriteSong(song.get(), ""));
    EXPECT_EQ(Entries(), std::vector<std::string>{"folder.qmf"});
    EXPECT_TRUE(Entries("folder.qmf").empty());
}

// A folder that takes no new file: immutable for root, whom no mode bit
// stops, and without write permission for anyone else.
class LockedFolderTest : public WriterTest {
protected:
    void TearDown() override
    {
        Unlock();
        WriterTest::TearDown();
    }
    bool Lock()
    {
        std::string folder = Path("locked");
        if (geteuid() != 0)
            return chmod(folder.c_str(), 0555) == 0;
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int fl = 0;
        bool fLocked = false;
        if (ioctl(fd, FS_IOC_GETFLAGS, &fl) == 0) {
            fl |= FS_IMMUTABLE_FL;
            fLocked = ioctl(fd, FS_IOC_SETFLAGS, &fl) == 0;
        }
        close(fd);
        m_fImmutable = fLocked;
        return fLocked;
    }
    void Unlock()
    {
        std::string folder = Path("locked");
        if (m_fImmutable) {
            int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            int fl = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &fl) == 0) {
                fl &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &fl);
            }
            if (fd >= 0)
                close(fd);
            m_fImmutable = false;
        }
        chmod(folder.c_str(), 0755);
    }
    bool m_fImmutable = false;
};

// The file itself may be written: it is, in place, as a plain write would.
// A new file cannot be made there.
TEST_F(LockedFolderTest, SaveOverAnExistingFileWritesItInPlaceAndANewFileFails)
{
    ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
    SaveOld(Path("locked/song.qmf"));
    ino_t ino = NodeOf(Path("locked/song.qmf").c_str()).ino;
    if (!Lock())
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    SongPtr song = NewBigSong();
    BOOL fOver = WriteSong(song.get(), Path("locked/song.qmf").c_str());
    BOOL fNew = WriteSong(song.get(), Path("locked/other.qmf").c_str());
    Unlock();
    EXPECT_TRUE(fOver);
    EXPECT_FALSE(fNew);
    EXPECT_EQ(ReadBytes(Path("locked/song.qmf")), BytesOf(song.get()));
    EXPECT_EQ(NodeOf(Path("locked/song.qmf").c_str()).ino, ino);
    EXPECT_EQ(Entries("locked"), std::vector<std::string>{"song.qmf"});
}

// A chain that does not hold the track's count would make the blocks after
// it unreadable: the save fails, and the old file stays.
TEST_F(WriterTest, ChainNotMatchingItsCountFailsTheSave)
{
    struct Case {
        const char* what;
        void (*damage)(TRACK&);
    };
    const Case cases[] = {
        {"count above chain", [](TRACK& t) { t.ulNumMsgs = 251; }},
        {"count below chain", [](TRACK& t) { t.ulNumMsgs = 249; }},
        {"chunk over 100", [](TRACK& t) { t.pMsgChunk->ulBuffLen = 101; }},
        {"loop of empty chunks", [](TRACK& t) {
             PMSGCHUNK pLast = t.pMsgChunk;
             while (pLast->pNextChunk)
                 pLast = pLast->pNextChunk;
             pLast->ulBuffLen = 0;
             t.ulNumMsgs = 200;
             pLast->pNextChunk = pLast; // undone below before the song is released
         }},
    };
    std::vector<BYTE> old = SaveOld(Path("song.qmf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SongPtr song = NewSong();
        RecordTrack(song.get(), 2, 250, 0, Chain::Compact);
        RecordTrack(song.get(), 7, 10, 0);
        c.damage(song->aTrack[2]);
        EXPECT_FALSE(WriteSong(song.get(), Path("song.qmf").c_str()));
        for (PMSGCHUNK p = song->aTrack[2].pMsgChunk; p; p = p->pNextChunk) {
            if (p->pNextChunk == p)
                p->pNextChunk = nullptr;
        }
        EXPECT_EQ(ReadBytes(Path("song.qmf")), old);
        EXPECT_EQ(Entries(), std::vector<std::string>{"song.qmf"});
    }
}

} // namespace
