// Saving where saving can fail: a full disk, a folder that takes no new
// file, links, devices, and songs whose chains do not match their counts.
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "songfiles.h"
#include "needs.h"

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
// link leads to it. A small song fits the stream's buffer whole, so the
// device refuses it only at the final flush: that counts like any write.
TEST_F(WriterTest, FullDeviceFailsAndStaysADevice)
{
    NodeId before = NodeOf("/dev/full");
    ASSERT_EQ(before.type, S_IFCHR);
    ASSERT_EQ(symlink("/dev/full", Path("full.qmf").c_str()), 0);
    SongPtr big = NewBigSong();
    SongPtr small = NewSong();
    for (PSONG pSong : {big.get(), small.get()}) {
        EXPECT_FALSE(WriteSong(pSong, "/dev/full"));
        EXPECT_FALSE(WriteSong(pSong, Path("full.qmf").c_str()));
    }
    ExpectSameNode(NodeOf("/dev/full"), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"full.qmf"});
}

TEST_F(WriterTest, DeviceThatTakesTheBytesStaysADevice)
{
    // A null device of our own, so that a fault cannot replace the system's.
    // CI runs the tests as root, who can make one.
    bool fMade = mknod(Path("null.qmf").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    QUORVEL_NEED(fMade ? "" : std::string("cannot make a device node here: ") + strerror(errno));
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

// What a reader at the other end of a pipe gets, read as it comes. An end
// of file before the first byte is a writer that has not come yet.
class PipeReader {
public:
    // Reads fd to its end; with cbStop, closes it after that many bytes.
    explicit PipeReader(int fd, size_t cbStop = SIZE_MAX) : m_thread([this, fd, cbStop] { Read(fd, cbStop); }) {}
    std::vector<BYTE> Take()
    {
        m_thread.join();
        return m_ab;
    }

private:
    void Read(int fd, size_t cbStop)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        BYTE ab[4096];
        while (m_ab.size() < cbStop && std::chrono::steady_clock::now() < deadline) {
            ssize_t cb = read(fd, ab, sizeof ab);
            if (cb > 0)
                m_ab.insert(m_ab.end(), ab, ab + cb);
            else if (cb == 0 && !m_ab.empty())
                break;
            else if (cb == 0 || errno == EAGAIN)
                usleep(1000);
            else if (errno != EINTR)
                break;
        }
        close(fd);
    }
    std::vector<BYTE> m_ab;
    std::thread m_thread;
};

// A FIFO with a reader gets the whole file as it is written, counts
// first: also a song larger than the pipe holds, which the reader takes as
// it can.
TEST_F(WriterTest, FifoWithAReaderGetsTheWholeFile)
{
    ASSERT_EQ(mkfifo(Path("pipe.qmf").c_str(), 0644), 0);
    NodeId before = NodeOf(Path("pipe.qmf").c_str());
    SongPtr small = NewSong();
    RecordTrack(small.get(), 5, 3, 7);
    SongPtr big = NewBigSong();
    for (PSONG pSong : {small.get(), big.get()}) {
        int fdRead = open(Path("pipe.qmf").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fdRead, 0);
        PipeReader reader(fdRead);
        EXPECT_TRUE(WriteSong(pSong, Path("pipe.qmf").c_str()));
        std::vector<BYTE> ab = reader.Take();
        EXPECT_EQ(ab, BytesOf(pSong));
        ASSERT_GT(ab.size(), 20u);
        EXPECT_EQ(ab[20], pSong == small.get() ? 1 : 4) << "the header's track count";
    }
    ExpectSameNode(NodeOf(Path("pipe.qmf").c_str()), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"pipe.qmf"});
}

// A pipe reached through the kernel's link to a descriptor (as
// /dev/stdout is) is written as the pipe it is.
TEST_F(WriterTest, PipeThroughTheDescriptorLinkGetsTheWholeFile)
{
    int afd[2];
    ASSERT_EQ(pipe2(afd, O_CLOEXEC), 0);
    SongPtr song = NewBigSong();
    PipeReader reader(afd[0]);
    BOOL fOK = WriteSong(song.get(), ("/proc/self/fd/" + std::to_string(afd[1])).c_str());
    close(afd[1]);
    EXPECT_TRUE(fOK);
    EXPECT_EQ(reader.Take(), BytesOf(song.get()));
}

// A reader that goes away in the middle fails the save; the broken pipe's
// signal does not end the program that saves.
TEST_F(WriterTest, ReaderThatGoesAwayFailsTheSaveAndTheProgramLives)
{
    ASSERT_EQ(mkfifo(Path("pipe.qmf").c_str(), 0644), 0);
    int fdRead = open(Path("pipe.qmf").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fdRead, 0);
    SongPtr song = NewBigSong();
    // Takes the first bytes and goes, while the child writes.
    PipeReader reader(fdRead, 1);
    ChildEnd end = RunInChild({}, [&] {
        close(fdRead); // the child's copy: the reader's alone keeps the FIFO open
        return WriteSong(song.get(), Path("pipe.qmf").c_str()) ? 0 : 1;
    });
    EXPECT_FALSE(reader.Take().empty());
    EXPECT_EQ(end.status, 1) << "0: the save said it succeeded; -13: SIGPIPE ended the program";
}

// A file without a name, reached through the kernel's link to its
// descriptor, is written itself: no file is made where the link's text
// points ("/memfd:... (deleted)").
TEST_F(WriterTest, UnnamedFileThroughTheDescriptorLinkIsWrittenItself)
{
    int fd = memfd_create("song-save-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old contents that are longer than none", 38), 38);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    char szLink[256] = {};
    ASSERT_GT(readlink(path.c_str(), szLink, sizeof szLink - 1), 0);
    SongPtr song = NewBigSong();
    EXPECT_TRUE(WriteSong(song.get(), path.c_str()));
    EXPECT_EQ(ReadBytes(path), BytesOf(song.get()));
    struct stat st;
    EXPECT_NE(lstat(szLink, &st), 0) << szLink << " was made";
    close(fd);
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
