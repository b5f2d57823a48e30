// How a save takes its place: nothing left behind by a save cut short, the
// clean-up of what earlier saves left, and the saves that must go in place
// to keep the file what it is — as root and as an ordinary user, and onto a
// file system without room for the new song; the save to a descriptor.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileutil.h"
#include "songfiles.h"

using namespace songfiles;

namespace {

struct Node {
    ino_t ino = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

Node NodeAt(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

class SafeSaveTest : public SongFileTest {
protected:
    // Two different songs and their files' bytes.
    void SetUp() override
    {
        SongFileTest::SetUp();
        oldSong = NewSong("Old", "Song");
        RecordTrack(oldSong.get(), 1, 30, 4);
        newSong = NewSong("New", "Bigger");
        for (ULONG i = 0; i < NUM_TRACKS; i++)
            RecordTrack(newSong.get(), i, 20000, BYTE(i));
        abOld = BytesOf(oldSong.get());
        abNew = BytesOf(newSong.get());
    }
    // Through the stream writer into a file of no folder, so that no save
    // clears anything anywhere.
    static std::vector<BYTE> BytesOf(PSONG pSong)
    {
        FILE* f = tmpfile();
        EXPECT_NE(f, nullptr);
        if (!f)
            return {};
        EXPECT_TRUE(WriteSongStream(f, pSong));
        fflush(f);
        std::vector<BYTE> ab = ReadBytes("/proc/self/fd/" + std::to_string(fileno(f)));
        fclose(f);
        return ab;
    }
    SongPtr oldSong, newSong;
    std::vector<BYTE> abOld, abNew;
};

double Seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void Sleep(double s)
{
    struct timespec ts = {time_t(s), long((s - double(time_t(s))) * 1e9)};
    nanosleep(&ts, nullptr);
}

class KilledSaveTest : public SafeSaveTest, public ::testing::WithParamInterface<ULONG> {};

// A save killed at any moment leaves the old file or the new one, whole;
// through an unnamed file it leaves nothing else but, in the moment between
// naming the finished file and renaming it, a complete copy. Whatever it
// left, the next save clears.
TEST_P(KilledSaveTest, LeavesTheOldOrNewFileWholeAndNothingTheNextSaveKeeps)
{
    const ULONG flSave = GetParam();
    std::string path = Path("song.qmf");
    double t0 = Seconds();
    ASSERT_TRUE(SaveSongFile(newSong.get(), path.c_str(), flSave));
    double tSave = Seconds() - t0;
    int cLeftovers = 0;
    for (int iKill = 0; iKill < 12; iKill++) {
        SCOPED_TRACE(testing::Message() << "kill " << iKill);
        ASSERT_TRUE(WriteSong(oldSong.get(), path.c_str()));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;)
                SaveSongFile(newSong.get(), path.c_str(), flSave);
        }
        // Spread over about three saves, so the kills meet every stage.
        Sleep(tSave * (0.1 + 0.25 * iKill));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        std::vector<BYTE> ab = ReadBytes(path);
        EXPECT_TRUE(ab == abOld || ab == abNew) << "song.qmf holds " << ab.size() << " bytes";
        std::vector<std::string> entries = Entries();
        for (const std::string& name : entries) {
            if (name == "song.qmf")
                continue;
            cLeftovers++;
            EXPECT_EQ(name.rfind(QMF_TEMP_PREFIX, 0), 0u) << name;
            if (!(flSave & SAVE_NAMEDTEMP)) {
                EXPECT_EQ(ReadBytes(Path(name)), abNew) << "an unnamed file was named before it was complete";
            }
        }
        EXPECT_LE(entries.size(), 2u);
    }
    ASSERT_TRUE(WriteSong(oldSong.get(), path.c_str()));
    EXPECT_EQ(Entries(), std::vector<std::string>{"song.qmf"});
    if (flSave & SAVE_NAMEDTEMP) {
        EXPECT_GT(cLeftovers, 0) << "no kill met a named temporary file: the test proves nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, KilledSaveTest, ::testing::Values(ULONG(0), ULONG(SAVE_NAMEDTEMP)),
    [](const testing::TestParamInfo<ULONG>& info) { return std::string(info.param ? "Named" : "Unnamed"); });

// What lies in the folder before a save, and whether the save's clean-up
// must remove it.
struct LeftoverCase {
    const char* what;
    const char* pszName;
    int (*make)(const std::string& path, const std::vector<BYTE>& abSong); // returns an fd to keep open, or -1
    bool fRemoved;
};

void PrintTo(const LeftoverCase& c, std::ostream* os)
{
    *os << c.what;
}

int WriteFile(const std::string& path, const std::vector<BYTE>& ab)
{
    WriteBytes(path, ab);
    return -1;
}

int PartOfSong(const std::string& path, const std::vector<BYTE>& abSong)
{
    return WriteFile(path, std::vector<BYTE>(abSong.begin(), abSong.begin() + 4096));
}

class LeftoverTest : public SafeSaveTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverTest, SaveRemovesOnlyWhatIsProvablyADeadSaveOfOurs)
{
    const LeftoverCase& c = GetParam();
    std::string leftover = Path(c.pszName);
    int fdKept = c.make(leftover, abNew);
    ASSERT_TRUE(WriteSong(oldSong.get(), Path("song.qmf").c_str()));
    if (fdKept >= 0)
        close(fdKept);
    struct stat st;
    EXPECT_EQ(lstat(leftover.c_str(), &st) != 0, c.fRemoved);
    EXPECT_EQ(ReadBytes(Path("song.qmf")), abOld);
}

INSTANTIATE_TEST_SUITE_P(Files, LeftoverTest,
    ::testing::Values(LeftoverCase{"part of a song", ".qmfsave-0123456789abcdef", PartOfSong, true},
        LeftoverCase{"a whole song", ".qmfsave-ffffffffffffffff",
            [](const std::string& p, const std::vector<BYTE>& ab) { return WriteFile(p, ab); }, true},
        LeftoverCase{"part of a MIDI file", ".qmfsave-00000000deadbeef",
            [](const std::string& p, const std::vector<BYTE>&) { return WriteFile(p, Bytes(std::string("MThd\0\0\0\6\0\1", 10))); },
            true},
        LeftoverCase{"empty", ".qmfsave-0000000000000000",
            [](const std::string& p, const std::vector<BYTE>&) { return WriteFile(p, {}); }, true},
        LeftoverCase{"a song of a save that still runs", ".qmfsave-0123456789abcdef",
            [](const std::string& p, const std::vector<BYTE>& ab) {
                PartOfSong(p, ab);
                int fd = open(p.c_str(), O_RDONLY);
                flock(fd, LOCK_EX);
                return fd;
            },
            false},
        LeftoverCase{"not a song", ".qmfsave-0123456789abcdef",
            [](const std::string& p, const std::vector<BYTE>&) { return WriteFile(p, Bytes("Quorvel Music Filx")); },
            false},
        LeftoverCase{"a song of another version", ".qmfsave-0123456789abcdef",
            [](const std::string& p, const std::vector<BYTE>& ab) {
                std::vector<BYTE> abOther = ab;
                abOther[19] = 1;
                return WriteFile(p, abOther);
            },
            false},
        LeftoverCase{"with a second link", ".qmfsave-0123456789abcdef",
            [](const std::string& p, const std::vector<BYTE>& ab) {
                PartOfSong(p, ab);
                EXPECT_EQ(link(p.c_str(), (p + "-link").c_str()), 0) << strerror(errno);
                return -1;
            },
            false},
        LeftoverCase{"a link to a song", ".qmfsave-0123456789abcdef",
            [](const std::string& p, const std::vector<BYTE>& ab) {
                PartOfSong(p + "-target", ab);
                EXPECT_EQ(symlink((p + "-target").c_str(), p.c_str()), 0) << strerror(errno);
                return -1;
            },
            false},
        LeftoverCase{"a folder", ".qmfsave-0123456789abcdef",
            [](const std::string& p, const std::vector<BYTE>&) {
                mkdir(p.c_str(), 0755);
                return -1;
            },
            false},
        LeftoverCase{"the name of older versions", ".qmfsave-01234567", PartOfSong, false},
        LeftoverCase{"capital digits", ".qmfsave-0123456789ABCDEF", PartOfSong, false},
        LeftoverCase{"one digit more", ".qmfsave-0123456789abcdef0", PartOfSong, false},
        LeftoverCase{"a user's own name", "qmfsave-0123456789abcdef", PartOfSong, false}),
    CaseName<LeftoverCase>);

// --- Saves that must go in place -----------------------------------------------

uid_t NobodyUid()
{
    struct passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

gid_t NobodyGid()
{
    struct passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

// A song file and the folder around it, made by root for the saver.
struct PlaceCase {
    const char* what;
    bool fAsNobody;
    // Lays out folder "f" with "f/song.qmf" holding the old song; false when
    // the file system cannot. The save goes to "f/song.qmf".
    bool (*setup)(const std::string& dir);
    bool fInPlace; // the file keeps its inode
    const char* pszOtherName = nullptr; // another name that must show the new song
};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.what;
}

bool OwnedBy(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    return chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
}

class PlaceTest : public SafeSaveTest, public ::testing::WithParamInterface<PlaceCase> {};

// The save succeeds wherever the plain write of the whole file would, and
// the file stays what it was: owner, group, mode, links, access list.
TEST_P(PlaceTest, SaveKeepsTheFileWhatItIs)
{
    const PlaceCase& c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "laying out files of other owners needs root";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0); // the saver must reach its folder
    ASSERT_EQ(mkdir(Path("f").c_str(), 0755), 0);
    std::string path = Path("f/song.qmf");
    WriteBytes(path, abOld);
    if (!c.setup(dir))
        GTEST_SKIP() << "this file system cannot lay the case out";
    Node before = NodeAt(path);
    std::vector<std::string> entries = Entries("f");
    std::string xattrBefore(256, '\0');
    xattrBefore.resize(size_t(std::max<ssize_t>(0, getxattr(path.c_str(), "system.posix_acl_access",
                                                        xattrBefore.data(), xattrBefore.size()))));

    ChildSetup setup;
    setup.fAsNobody = c.fAsNobody;
    ChildEnd end = RunInChild(setup, [&] { return WriteSong(newSong.get(), path.c_str()) ? 0 : 1; });
    EXPECT_EQ(end.status, 0) << "the save failed (120: could not become nobody)";

    EXPECT_EQ(ReadBytes(path), abNew);
    Node after = NodeAt(path);
    EXPECT_EQ(after.ino == before.ino, c.fInPlace) << (c.fInPlace ? "replaced" : "written in place");
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.mode, before.mode);
    std::string xattrAfter(256, '\0');
    xattrAfter.resize(size_t(
        std::max<ssize_t>(0, getxattr(path.c_str(), "system.posix_acl_access", xattrAfter.data(), xattrAfter.size()))));
    EXPECT_EQ(xattrAfter, xattrBefore);
    if (c.pszOtherName) {
        EXPECT_EQ(ReadBytes(Path(c.pszOtherName)), abNew);
    }
    EXPECT_EQ(Entries("f"), entries);
}

// An access list that gives user nobody write access beside the mode bits,
// in the form the kernel keeps it in (version 2, then tag, rights, id).
bool GiveNobodyAnAccessList(const std::string& path)
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 6, NobodyUid()}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
    std::vector<BYTE> ab = {2, 0, 0, 0};
    for (const Entry& e : entries) {
        const BYTE* pb = reinterpret_cast<const BYTE*>(&e);
        ab.insert(ab.end(), pb, pb + sizeof e);
    }
    return setxattr(path.c_str(), "system.posix_acl_access", ab.data(), ab.size(), 0) == 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceTest,
    ::testing::Values(
        PlaceCase{"users own file is replaced", true,
            [](const std::string& d) {
                return OwnedBy(d + "/f", NobodyUid(), NobodyGid(), 0755)
                    && OwnedBy(d + "/f/song.qmf", NobodyUid(), NobodyGid(), 0640);
            },
            false},
        PlaceCase{"folder takes no new file", true,
            [](const std::string& d) {
                return OwnedBy(d + "/f", NobodyUid(), NobodyGid(), 0555)
                    && OwnedBy(d + "/f/song.qmf", NobodyUid(), NobodyGid(), 0644);
            },
            true},
        PlaceCase{"file of another owner", true,
            [](const std::string& d) {
                return OwnedBy(d + "/f", NobodyUid(), NobodyGid(), 0755) && OwnedBy(d + "/f/song.qmf", 0, 0, 0666);
            },
            true},
        PlaceCase{"group the user is not in", true,
            [](const std::string& d) {
                return OwnedBy(d + "/f", NobodyUid(), NobodyGid(), 0755)
                    && OwnedBy(d + "/f/song.qmf", NobodyUid(), 0, 0664);
            },
            true},
        PlaceCase{"sticky folder, file of another owner", true,
            [](const std::string& d) { return OwnedBy(d + "/f", 0, 0, 01777) && OwnedBy(d + "/f/song.qmf", 0, 0, 0666); },
            true},
        PlaceCase{"second hard link, user", true,
            [](const std::string& d) {
                return OwnedBy(d + "/f", NobodyUid(), NobodyGid(), 0755)
                    && OwnedBy(d + "/f/song.qmf", NobodyUid(), NobodyGid(), 0644)
                    && link((d + "/f/song.qmf").c_str(), (d + "/other.qmf").c_str()) == 0;
            },
            true, "other.qmf"},
        PlaceCase{"second hard link, root", false,
            [](const std::string& d) { return link((d + "/f/song.qmf").c_str(), (d + "/other.qmf").c_str()) == 0; },
            true, "other.qmf"},
        PlaceCase{"access list, root", false,
            [](const std::string& d) { return GiveNobodyAnAccessList(d + "/f/song.qmf"); }, true},
        PlaceCase{"file of another owner, root", false,
            [](const std::string& d) { return OwnedBy(d + "/f/song.qmf", NobodyUid(), 4343, 02640); }, false}),
    CaseName<PlaceCase>);

// --- A file system without room --------------------------------------------------

// Fills the file system of path's folder with path, then frees cbRoom bytes
// of it; false when that did not work out.
bool FillLeaving(const std::string& path, size_t cbRoom)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> ab(64 * 1024, 'x');
    off_t cb = 0;
    for (ssize_t cbNow; (cbNow = write(fd, ab.data(), ab.size())) > 0;)
        cb += cbNow;
    bool fFull = errno == ENOSPC && cb > off_t(cbRoom);
    fFull = fFull && ftruncate(fd, cb - off_t(cbRoom)) == 0;
    close(fd);
    return fFull;
}

class FullDiskTest : public SafeSaveTest, public ::testing::WithParamInterface<ULONG> {};

// A song that must go in place (the file has a second hard link) onto a
// nearly full file system: the save fails before the old song is touched,
// and both names keep it whole, with the space reserved (fallocate) or,
// where the file system cannot, with the new song's tail written first.
// With room again the same save goes through.
TEST_P(FullDiskTest, InPlaceSaveThatDoesNotFitLeavesTheOldSongWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const ULONG flSave = GetParam();
    // A file system of the child's own, in a mount namespace of its own:
    // it goes with the child, however the child ends.
    ChildEnd end = RunInChild({}, [&] {
        std::string mnt = Path("small");
        std::string size = "size=" + std::to_string(abNew.size() + (1 << 20));
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mkdir(mnt.c_str(), 0755) != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, size.c_str()) != 0)
            return 100;
        std::string song = mnt + "/song.qmf", other = mnt + "/other.qmf";
        WriteBytes(song, abOld);
        if (link(song.c_str(), other.c_str()) != 0 || !FillLeaving(mnt + "/filler", abNew.size() / 2))
            return 101;
        if (SaveSongFile(newSong.get(), song.c_str(), flSave))
            return 1;
        if (ReadBytes(song) != abOld || ReadBytes(other) != abOld)
            return 2;
        struct stat st = {};
        if (stat(song.c_str(), &st) != 0 || st.st_size != off_t(abOld.size()) || st.st_nlink != 2)
            return 3;
        if (unlink((mnt + "/filler").c_str()) != 0 || !SaveSongFile(newSong.get(), song.c_str(), flSave))
            return 4;
        if (ReadBytes(other) != abNew || ReadBytes(song) != abNew)
            return 5;
        return 0;
    });
    if (end.status == 100)
        GTEST_SKIP() << "cannot mount a file system of our own here";
    EXPECT_EQ(end.status, 0) << "1: the save went through; 2: the old song is not whole; 3: the file changed; "
                                "4: the save with room failed; 5: not the new song; 101: could not fill the disk";
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDiskTest, ::testing::Values(ULONG(0), ULONG(SAVE_NORESERVE)),
    [](const testing::TestParamInfo<ULONG>& info) { return std::string(info.param ? "TailFirst" : "Reserved"); });

// --- To a descriptor ---------------------------------------------------------------

// Standard output redirected to a file: the song goes after what the file
// holds (appended here), and a save that cannot complete (the file size
// limit, which binds root as well) leaves only what was there.
TEST_F(SafeSaveTest, ToADescriptorAfterWhatTheFileHoldsAndNothingWhenItFails)
{
    std::string path = Path("out.qmf");
    WriteBytes(path, Bytes("before"));
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SaveToDescriptor(fd, WriteSongToFile, oldSong.get()));
    std::vector<BYTE> abExpected = Bytes("before");
    abExpected.insert(abExpected.end(), abOld.begin(), abOld.end());
    EXPECT_EQ(ReadBytes(path), abExpected);

    ChildEnd end = RunInChild({}, [&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 100;
        return SaveToDescriptor(fd, WriteSongToFile, newSong.get()) ? 0 : errno == EFBIG ? 1 : 2;
    });
    close(fd);
    EXPECT_EQ(end.status, 1) << "0: the save went through; 2: failed for another reason";
    EXPECT_EQ(ReadBytes(path), abExpected);
}

} // namespace
