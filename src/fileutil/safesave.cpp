// Saving a file so that the file that was there stays whole until the new
// one is, and so that a save cut short leaves nothing behind.
//
// The new file is written into a file of the target's folder that has no
// name (O_TMPFILE), synced, and only then given a name: the target's own
// when there is none yet, else a temporary one that is at once renamed over
// the target. A save killed before that leaves nothing; the file system
// drops an unnamed file after a crash as well. Where the file system has no
// unnamed files the new file is written under the temporary name instead.
//
// A temporary file of ours is locked (flock) for as long as its save lives.
// Each save clears, in its folder, the temporary files of earlier saves
// that provably are ours and dead: our exact name pattern (used by nothing
// but this code, which always locks), a lock nobody holds, a single link,
// and content that is empty or begins like a file our writers write.
//
// A writer's bytes reach their file through a stream of our own (SINK),
// which can also only count them, or pass on only a range of them: that is
// how a save written in place learns the size of the new file, and writes
// its tail before its head where the file system cannot reserve space.
#include "fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Keeps errno across the clean-up after a failure, which must not replace
// the reason with its own.
struct KEEPERRNO {
    int err = errno;
    ~KEEPERRNO() { errno = err; }
};

static BOOL Fail(int err)
{
    errno = err;
    return FALSE;
}

// --- The target ------------------------------------------------------------------

static BOOL CopyPath(char* pszOut, PCSZ pszDir, size_t cchDir, PCSZ pszName)
{
    size_t cchName = strlen(pszName);
    if (cchDir + 1 + cchName >= PATH_MAX)
        return FALSE;
    memmove(pszOut, pszDir, cchDir);
    pszOut[cchDir] = '/';
    memcpy(pszOut + cchDir + 1, pszName, cchName + 1);
    return TRUE;
}

// The folder of a path, "." for a bare name.
static void DirName(PCSZ pszPath, char* pszDir)
{
    PCSZ pszSlash = strrchr(pszPath, '/');
    if (!pszSlash) {
        strcpy(pszDir, ".");
        return;
    }
    size_t cch = pszSlash == pszPath ? 1 : size_t(pszSlash - pszPath);
    memmove(pszDir, pszPath, cch);
    pszDir[cch] = '\0';
}

static PCSZ BaseName(PCSZ pszPath)
{
    PCSZ pszSlash = strrchr(pszPath, '/');
    return pszSlash ? pszSlash + 1 : pszPath;
}

// Follows symbolic links to the file that a save must replace. *pfExists
// tells whether that file exists; *pst is its status then.
static BOOL ResolveTarget(PCSZ pszFileName, char* pszTarget, struct stat* pst, BOOL* pfExists)
{
    if (strlen(pszFileName) >= PATH_MAX)
        return Fail(ENAMETOOLONG);
    strcpy(pszTarget, pszFileName);
    for (int cLinks = 0; cLinks < 40; cLinks++) {
        if (lstat(pszTarget, pst) != 0) {
            // Missing, or not reachable: creating the new file next to it
            // either works or fails on its own.
            *pfExists = FALSE;
            return TRUE;
        }
        if (!S_ISLNK(pst->st_mode)) {
            *pfExists = TRUE;
            return TRUE;
        }
        char szLink[PATH_MAX];
        ssize_t cb = readlink(pszTarget, szLink, sizeof szLink);
        if (cb <= 0 || cb >= ssize_t(sizeof szLink))
            return cb < 0 ? FALSE : Fail(ENAMETOOLONG);
        szLink[cb] = '\0';
        if (szLink[0] == '/') {
            strcpy(pszTarget, szLink);
            continue;
        }
        // A relative link is relative to the folder that holds the link.
        PCSZ pszSlash = strrchr(pszTarget, '/');
        if (pszSlash) {
            if (!CopyPath(pszTarget, pszTarget, size_t(pszSlash - pszTarget), szLink))
                return Fail(ENAMETOOLONG);
        } else {
            strcpy(pszTarget, szLink);
        }
    }
    return Fail(ELOOP); // a loop of links
}

// Whether a file put in the target's place by rename would be what the
// target is. Its owner, group and mode are set on the new file (and checked
// there); other names of the same file would keep the old song, and an
// access list would be lost.
static BOOL RenameKeepsFile(PCSZ pszTarget, const struct stat& st)
{
    if (st.st_nlink > 1)
        return FALSE;
    return getxattr(pszTarget, "system.posix_acl_access", NULL, 0) < 0;
}

// --- Writers and where their bytes go ---------------------------------------------

typedef struct _WRITER {
    PFNWRITEFILE pfnWrite;
    void* pvUser;
} WRITER;

#define SINK_BUFFER (64 * 1024)
#define SINK_ALL UINT64_MAX
// How long a FIFO or device named by a save may take no bytes at all before
// the save gives up on it: the window that saves must not wait for ever.
#define NODE_STALL_MS 5000

// Bytes offFrom to offTo of what the writer writes go to fd: at their own
// offsets (fPositioned, a file written in place) or one after the other;
// the rest are only counted. With fd -1 every byte is only counted.
typedef struct _SINK {
    int fd;
    BOOL fPositioned;
    int msStall; // a non-blocking FIFO or device: how long to wait for room; -1 for ever
    uint64_t offFrom, offTo;
    uint64_t off; // bytes the writer has written so far
    int err;      // the first failure's errno
} SINK;

static SINK NewSink(int fd, BOOL fPositioned = FALSE, uint64_t offFrom = 0, uint64_t offTo = SINK_ALL)
{
    return SINK{fd, fPositioned, -1, offFrom, offTo, 0, 0};
}

// Waits until fd takes bytes again; FALSE (ETIMEDOUT) when it took none for
// msStall.
static BOOL WaitForRoom(int fd, int msStall)
{
    struct pollfd pfd = {fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&pfd, 1, msStall);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return Fail(ETIMEDOUT);
    return r > 0;
}

static BOOL SinkOut(SINK* pSink, const char* pb, size_t cb, uint64_t off)
{
    while (cb > 0) {
        ssize_t cbNow = pSink->fPositioned ? pwrite(pSink->fd, pb, cb, off_t(off)) : write(pSink->fd, pb, cb);
        if (cbNow < 0 && errno == EINTR)
            continue;
        if (cbNow < 0 && errno == EAGAIN) {
            if (!WaitForRoom(pSink->fd, pSink->msStall))
                return FALSE;
            continue;
        }
        if (cbNow < 0)
            return FALSE;
        if (cbNow == 0)
            return Fail(EIO);
        pb += cbNow;
        cb -= size_t(cbNow);
        off += uint64_t(cbNow);
    }
    return TRUE;
}

static ssize_t SinkWrite(void* pv, const char* pb, size_t cb)
{
    SINK* pSink = static_cast<SINK*>(pv);
    uint64_t offStart = pSink->off;
    pSink->off += cb;
    if (pSink->fd < 0 || pSink->err)
        return pSink->err ? -1 : ssize_t(cb);
    uint64_t offLo = offStart > pSink->offFrom ? offStart : pSink->offFrom;
    uint64_t offHi = pSink->off < pSink->offTo ? pSink->off : pSink->offTo;
    if (offLo < offHi && !SinkOut(pSink, pb + (offLo - offStart), size_t(offHi - offLo), offLo)) {
        pSink->err = errno ? errno : EIO;
        return -1;
    }
    return ssize_t(cb);
}

// Runs the writer into the sink. FALSE when the writer failed or its bytes
// did not all arrive; errno is then the sink's reason, or the writer's own.
static BOOL RunWriter(const WRITER& w, SINK* pSink)
{
    std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[SINK_BUFFER]);
    cookie_io_functions_t io = {NULL, SinkWrite, NULL, NULL};
    FILE* f = pBuffer ? fopencookie(pSink, "w", io) : NULL;
    if (!f)
        return Fail(ENOMEM);
    setvbuf(f, pBuffer.get(), _IOFBF, SINK_BUFFER);
    errno = 0; // the writer's own failures say nothing stale
    BOOL fOK = w.pfnWrite(f, w.pvUser);
    int errWriter = errno;
    fOK = fflush(f) == 0 && !ferror(f) && fOK;
    fclose(f);
    if (!fOK)
        errno = pSink->err ? pSink->err : errWriter;
    return fOK;
}

// The writer's file size, from a run that keeps nothing.
static BOOL CountBytes(const WRITER& w, uint64_t* pcb)
{
    SINK count = NewSink(-1);
    if (!RunWriter(w, &count))
        return FALSE;
    *pcb = count.off;
    return TRUE;
}

// Writes bytes offFrom to offTo of the file at their offsets; FALSE also
// when the writer's file is not the size it was (a writer must repeat
// itself exactly).
static BOOL WriteRange(int fd, const WRITER& w, uint64_t offFrom, uint64_t offTo, uint64_t cbFile)
{
    SINK range = NewSink(fd, TRUE, offFrom, offTo);
    if (!RunWriter(w, &range))
        return FALSE;
    return range.off == cbFile || Fail(EIO);
}

// A reader that goes away while a pipe is written raises SIGPIPE, which
// would end the program: it is held for the writing thread alone, and the
// one the write raised is taken back, so the save just fails (EPIPE).
struct HOLDPIPESIGNAL {
    sigset_t setPipe, setOld;
    BOOL fPendingBefore = FALSE;
    HOLDPIPESIGNAL()
    {
        sigemptyset(&setPipe);
        sigaddset(&setPipe, SIGPIPE);
        sigset_t setPending;
        fPendingBefore = sigpending(&setPending) == 0 && sigismember(&setPending, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &setPipe, &setOld);
    }
    ~HOLDPIPESIGNAL()
    {
        KEEPERRNO keep;
        sigset_t setPending;
        if (!fPendingBefore && sigpending(&setPending) == 0 && sigismember(&setPending, SIGPIPE)) {
            struct timespec tsNow = {0, 0};
            sigtimedwait(&setPipe, NULL, &tsNow);
        }
        pthread_sigmask(SIG_SETMASK, &setOld, NULL);
    }
};

// Writes the whole file into a pipe, FIFO or device as it comes.
static BOOL WriteThrough(int fd, const WRITER& w, int msStall)
{
    HOLDPIPESIGNAL hold;
    SINK through = NewSink(fd);
    through.msStall = msStall;
    return RunWriter(w, &through);
}

// --- Writing in place ------------------------------------------------------------

// What fallocate says on a file system that cannot reserve space (or not
// in that mode), as opposed to one that has no room.
static BOOL CannotReserve(int err)
{
    return err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// Makes sure the new content fits before the old one is touched. The file
// system reserves the blocks of the whole new file (its size may grow
// meanwhile, with zeros after the old content); where it cannot, the part
// of the new file beyond the old end is written and synced first, so that a
// file system that is full refuses it while the old bytes are as they were.
// Either way a failure leaves the file its old size. *pcbHead receives how
// much of the file is still to be written from its start.
static BOOL MakeRoom(int fd, uint64_t cbOld, uint64_t cbNew, const WRITER& w, ULONG flSave, uint64_t* pcbHead)
{
    *pcbHead = cbNew;
    if (cbNew == 0)
        return TRUE;
    if (!(flSave & SAVE_NORESERVE)) {
        if (fallocate(fd, 0, 0, off_t(cbNew)) == 0)
            return TRUE;
        if (!CannotReserve(errno)) {
            KEEPERRNO keep;
            (void)ftruncate(fd, off_t(cbOld));
            return FALSE;
        }
    }
    if (cbNew <= cbOld)
        return TRUE; // the new bytes go where old ones are
    if (!WriteRange(fd, w, cbOld, cbNew, cbNew) || fdatasync(fd) != 0) {
        KEEPERRNO keep;
        (void)ftruncate(fd, off_t(cbOld));
        return FALSE;
    }
    *pcbHead = cbOld;
    return TRUE;
}

// The plain write of a save, for a target that replacing cannot keep what
// it is: the writer first runs to count the new file's bytes (a file that
// cannot be written leaves the target as it was), the room for them is
// made, and then they go in over the old bytes; the file is cut to the new
// length and synced. Only a failure of the disk itself in that last step
// (an I/O error) can still cut the file.
static BOOL WriteInPlace(PCSZ pszTarget, const WRITER& w, ULONG flSave)
{
    uint64_t cbNew = 0;
    if (!CountBytes(w, &cbNew))
        return FALSE;
    int fd = open(pszTarget, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    struct stat st;
    uint64_t cbHead = 0;
    BOOL fOK = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || Fail(EINVAL))
        && MakeRoom(fd, uint64_t(st.st_size), cbNew, w, flSave, &cbHead) && WriteRange(fd, w, 0, cbHead, cbNew)
        && ftruncate(fd, off_t(cbNew)) == 0 && fsync(fd) == 0;
    KEEPERRNO keep;
    if (close(fd) != 0 && fOK) {
        keep.err = errno;
        fOK = FALSE;
    }
    return fOK;
}

// --- Nodes --------------------------------------------------------------------------

// A FIFO or a character device takes the bytes as they come: the node
// itself is never replaced (we may run as root). The open never waits: a
// FIFO without a reader fails at once, and a reader that takes nothing for
// a while fails the save then. A file never goes over a disk.
static BOOL WriteToNode(PCSZ pszTarget, const struct stat& st, const WRITER& w)
{
    if (S_ISDIR(st.st_mode))
        return Fail(EISDIR);
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return Fail(EINVAL);
    int fd = open(pszTarget, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    struct stat stOpen;
    BOOL fOK = fstat(fd, &stOpen) == 0 && ((S_ISFIFO(stOpen.st_mode) || S_ISCHR(stOpen.st_mode)) || Fail(EINVAL))
        && WriteThrough(fd, w, NODE_STALL_MS);
    KEEPERRNO keep;
    if (close(fd) != 0 && fOK) {
        keep.err = errno;
        fOK = FALSE;
    }
    return fOK;
}

// --- Temporary files ---------------------------------------------------------------

static void NewTempName(char* pszName)
{
    static std::atomic<uint64_t> ullSerial{0};
    uint64_t ull = 0;
    if (getrandom(&ull, sizeof ull, GRND_NONBLOCK) != ssize_t(sizeof ull)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ull = uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) << 30 ^ uint64_t(getpid()) << 12;
    }
    ull ^= ullSerial++ * 0x9E3779B97F4A7C15ull;
    snprintf(pszName, NAME_MAX, QMF_TEMP_PREFIX "%016llx", static_cast<unsigned long long>(ull));
}

static BOOL IsTempName(PCSZ pszName)
{
    size_t cchPrefix = strlen(QMF_TEMP_PREFIX);
    if (strncmp(pszName, QMF_TEMP_PREFIX, cchPrefix) != 0 || strlen(pszName) != cchPrefix + QMF_TEMP_DIGITS)
        return FALSE;
    for (PCSZ p = pszName + cchPrefix; *p; p++) {
        if (!(*p >= '0' && *p <= '9') && !(*p >= 'a' && *p <= 'f'))
            return FALSE;
    }
    return TRUE;
}

// A file system without locks lets neither the save nor the clean-up lock:
// the clean-up then removes nothing.
static BOOL LockTemp(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// The first bytes of the files our writers write: a song file of version
// 1.0, and a Standard MIDI File (its header chunk of six bytes).
static const struct {
    const char* pb;
    size_t cb;
} s_aStarts[] = {{"Quorvel Music File\x01\x00", 20}, {"MThd\0\0\0\x06", 8}};

// Whether the file holds nothing yet, or begins as one of our files does.
static BOOL BeginsLikeOurs(int fd, off_t cbFile)
{
    char ab[32];
    ssize_t cbRead = pread(fd, ab, cbFile < off_t(sizeof ab) ? size_t(cbFile) : sizeof ab, 0);
    if (cbRead < 0)
        return FALSE;
    for (const auto& start : s_aStarts) {
        size_t cb = size_t(cbRead) < start.cb ? size_t(cbRead) : start.cb;
        if (memcmp(ab, start.pb, cb) == 0)
            return TRUE;
    }
    return FALSE;
}

static void RemoveIfLeftover(int fdDir, PCSZ pszName)
{
    int fd = openat(fdDir, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st, stName;
    // Our lock, held until the file is closed, keeps any save that might
    // still take this file from doing so (see CreateNamedTemp).
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && flock(fd, LOCK_EX | LOCK_NB) == 0
        && BeginsLikeOurs(fd, st.st_size) && fstatat(fdDir, pszName, &stName, AT_SYMLINK_NOFOLLOW) == 0
        && stName.st_dev == st.st_dev && stName.st_ino == st.st_ino)
        unlinkat(fdDir, pszName, 0);
    close(fd);
}

static void ClearLeftovers(int fdDir)
{
    int fdList = openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdList < 0)
        return;
    DIR* pDir = fdopendir(fdList);
    if (!pDir) {
        close(fdList);
        return;
    }
    while (struct dirent* pEntry = readdir(pDir)) {
        if (IsTempName(pEntry->d_name))
            RemoveIfLeftover(fdDir, pEntry->d_name);
    }
    closedir(pDir);
}

typedef struct _TEMPFILE {
    int fd;
    BOOL fNamed; // has szName in the folder; else has no name yet
    char szName[NAME_MAX + 1];
} TEMPFILE;

// The path through which an unnamed file is linked in: /proc is all that
// lets an ordinary user do it.
static void ProcPath(int fd, char* psz, size_t cch)
{
    snprintf(psz, cch, "/proc/self/fd/%d", fd);
}

static int CreateUnnamedTemp(int fdDir)
{
    int fd = openat(fdDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    char szProc[32];
    ProcPath(fd, szProc, sizeof szProc);
    if (access(szProc, F_OK) != 0) {
        close(fd); // it could never be linked in
        errno = EOPNOTSUPP;
        return -1;
    }
    LockTemp(fd);
    return fd;
}

// A clean-up may have taken a new name in the moment before our lock: the
// file then has no name left, and another one is made.
static int CreateNamedTemp(int fdDir, char* pszName)
{
    for (int cTries = 0; cTries < 100; cTries++) {
        NewTempName(pszName);
        int fd = openat(fdDir, pszName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        struct stat st;
        if (LockTemp(fd) && fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

static BOOL CreateTemp(int fdDir, ULONG flSave, TEMPFILE* pTemp)
{
    pTemp->fNamed = FALSE;
    pTemp->fd = -1;
    if (!(flSave & SAVE_NAMEDTEMP)) {
        pTemp->fd = CreateUnnamedTemp(fdDir);
        // Older kernels say EISDIR, file systems without it EOPNOTSUPP.
        if (pTemp->fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
            return pTemp->fd >= 0;
    }
    pTemp->fd = CreateNamedTemp(fdDir, pTemp->szName);
    pTemp->fNamed = pTemp->fd >= 0;
    return pTemp->fNamed;
}

static void DiscardTemp(int fdDir, TEMPFILE* pTemp)
{
    if (pTemp->fNamed)
        unlinkat(fdDir, pTemp->szName, 0);
    close(pTemp->fd);
}

// Gives the unnamed file a temporary name.
static BOOL NameTemp(int fdDir, TEMPFILE* pTemp)
{
    char szProc[32];
    ProcPath(pTemp->fd, szProc, sizeof szProc);
    for (int cTries = 0; cTries < 100; cTries++) {
        NewTempName(pTemp->szName);
        if (linkat(AT_FDCWD, szProc, fdDir, pTemp->szName, AT_SYMLINK_FOLLOW) == 0) {
            pTemp->fNamed = TRUE;
            return TRUE;
        }
        if (errno != EEXIST)
            return FALSE;
    }
    return FALSE;
}

// --- Replacing ---------------------------------------------------------------------

enum REPLACE {
    REPLACE_DONE,
    REPLACE_FAILED,
    REPLACE_CANNOT, // the file would not stay what it is: write it in place
};

// What refuses a new file or a rename in a folder while the target itself
// may be written: no write permission on the folder, an immutable folder,
// a sticky folder and a target of another owner.
static REPLACE CannotOr(int err)
{
    errno = err;
    return err == EACCES || err == EPERM ? REPLACE_CANNOT : REPLACE_FAILED;
}

// Sets the target's owner, group and mode on the new file; FALSE when they
// do not all stick (only root may give a file away, and a group is ours to
// give only when we belong to it).
static BOOL TakeOwnerAndMode(int fd, const struct stat& stOld)
{
    // Owner first: a change of owner clears the set-id bits that the mode
    // then restores.
    if ((stOld.st_uid != geteuid() || stOld.st_gid != getegid()) && fchown(fd, stOld.st_uid, stOld.st_gid) != 0)
        return FALSE;
    struct stat st;
    return fchmod(fd, stOld.st_mode & 07777) == 0 && fstat(fd, &st) == 0 && st.st_uid == stOld.st_uid
        && st.st_gid == stOld.st_gid && (st.st_mode & 07777) == (stOld.st_mode & 07777);
}

// The whole new file into the temporary one, on disk before it takes any
// name. The lock stays with fd until the file has its place.
static BOOL WriteTemp(int fd, const WRITER& w)
{
    SINK temp = NewSink(fd);
    return RunWriter(w, &temp) && fsync(fd) == 0;
}

// Moves the complete, synced file to the target's name.
static REPLACE PlaceTemp(int fdDir, TEMPFILE* pTemp, PCSZ pszBase, BOOL fExists)
{
    if (!pTemp->fNamed && !fExists) {
        char szProc[32];
        ProcPath(pTemp->fd, szProc, sizeof szProc);
        if (linkat(AT_FDCWD, szProc, fdDir, pszBase, AT_SYMLINK_FOLLOW) == 0)
            return REPLACE_DONE;
        if (errno != EEXIST)
            return CannotOr(errno);
        // Someone made the file in the meantime: it is replaced as any
        // existing file is.
    }
    if (!pTemp->fNamed && !NameTemp(fdDir, pTemp))
        return CannotOr(errno);
    if (renameat(fdDir, pTemp->szName, fdDir, pszBase) != 0) {
        int err = errno;
        unlinkat(fdDir, pTemp->szName, 0);
        pTemp->fNamed = FALSE;
        return CannotOr(err);
    }
    pTemp->fNamed = FALSE;
    return REPLACE_DONE;
}

// Writes the file to a new file in the target's folder and moves it into
// the target's place once it is complete and on disk. pstOld is the status
// of the file being replaced, or NULL when there is none.
static REPLACE ReplaceFile(PCSZ pszTarget, const struct stat* pstOld, const WRITER& w, ULONG flSave)
{
    char szDir[PATH_MAX];
    DirName(pszTarget, szDir);
    PCSZ pszBase = BaseName(pszTarget);
    if (!*pszBase)
        return CannotOr(EISDIR);
    // A folder we may not list is still one we may create in: only the
    // clean-up and the final sync need to read it.
    BOOL fListed = TRUE;
    int fdDir = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0 && errno == EACCES) {
        fListed = FALSE;
        fdDir = open(szDir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fdDir < 0)
        return REPLACE_FAILED;
    if (fListed)
        ClearLeftovers(fdDir);

    TEMPFILE temp;
    REPLACE r = REPLACE_FAILED;
    if (!CreateTemp(fdDir, flSave, &temp)) {
        r = CannotOr(errno);
    } else if (pstOld && !TakeOwnerAndMode(temp.fd, *pstOld)) {
        r = REPLACE_CANNOT;
        DiscardTemp(fdDir, &temp);
    } else if (!WriteTemp(temp.fd, w)) {
        KEEPERRNO keep;
        DiscardTemp(fdDir, &temp);
    } else {
        r = PlaceTemp(fdDir, &temp, pszBase, pstOld != NULL);
        KEEPERRNO keep;
        // The new name reaches the disk with the folder. That sync cannot
        // undo the save: the new bytes are in place either way.
        if (r == REPLACE_DONE && fListed)
            (void)fsync(fdDir);
        DiscardTemp(fdDir, &temp);
    }
    KEEPERRNO keep;
    close(fdDir);
    return r;
}

static BOOL SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

BOOL SaveFile(PCSZ pszFileName, PFNWRITEFILE pfnWrite, void* pvUser, ULONG flSave)
{
    if (!pszFileName || !*pszFileName || !pfnWrite)
        return Fail(ENOENT);
    const WRITER w = {pfnWrite, pvUser};
    // What the name reaches, every link followed by the kernel.
    struct stat stReached;
    BOOL fReached = stat(pszFileName, &stReached) == 0;
    char szTarget[PATH_MAX];
    struct stat st;
    BOOL fExists = FALSE;
    if (!ResolveTarget(pszFileName, szTarget, &st, &fExists))
        return FALSE;
    PCSZ pszTarget = szTarget;
    BOOL fNamed = TRUE; // the file has the name szTarget, which a new file can take
    if (fReached && !(fExists && SameFile(st, stReached))) {
        // A link of the kernel's own (/proc/self/fd/N, /dev/stdout) leads
        // to a file that no name of ours reaches: a pipe, or a file without
        // a name. It is written itself, through the name given.
        pszTarget = pszFileName;
        st = stReached;
        fExists = TRUE;
        fNamed = FALSE;
    }
    if (fExists && !S_ISREG(st.st_mode))
        return WriteToNode(pszTarget, st, w);
    // A file its owner made read-only stays as it is, as it would for a
    // save that writes into it; only the folder's rights allow the rename.
    if (fExists && faccessat(AT_FDCWD, pszTarget, W_OK, AT_EACCESS) != 0)
        return FALSE;
    if (fExists && (!fNamed || !RenameKeepsFile(pszTarget, st)))
        return WriteInPlace(pszTarget, w, flSave);
    REPLACE r = ReplaceFile(pszTarget, fExists ? &st : NULL, w, flSave);
    if (r == REPLACE_CANNOT && fExists)
        return WriteInPlace(pszTarget, w, flSave);
    return r == REPLACE_DONE;
}

// A regular file goes in from its offset (at its end when it is open for
// appending), after the space is reserved beyond the end without changing
// the file's size, where the writes then go; should the write fail, the
// file is cut back to the size it had.
static BOOL WriteAtOffset(int fd, const struct stat& st, const WRITER& w)
{
    int fl = fcntl(fd, F_GETFL);
    off_t offStart = fl >= 0 && (fl & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
    uint64_t cb = 0;
    if (offStart < 0 || !CountBytes(w, &cb))
        return FALSE;
    BOOL fOK = cb == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, offStart, off_t(cb)) == 0 || CannotReserve(errno);
    SINK out = NewSink(fd);
    fOK = fOK && RunWriter(w, &out) && fsync(fd) == 0;
    if (!fOK) {
        KEEPERRNO keep;
        (void)ftruncate(fd, offStart > st.st_size ? offStart : st.st_size);
        (void)lseek(fd, offStart, SEEK_SET);
    }
    return fOK;
}

BOOL SaveToDescriptor(int fd, PFNWRITEFILE pfnWrite, void* pvUser)
{
    const WRITER w = {pfnWrite, pvUser};
    struct stat st;
    if (!pfnWrite || fstat(fd, &st) != 0)
        return Fail(EBADF);
    if (S_ISREG(st.st_mode))
        return WriteAtOffset(fd, st, w);
    if (S_ISDIR(st.st_mode))
        return Fail(EISDIR);
    if (S_ISBLK(st.st_mode))
        return Fail(EINVAL);
    return WriteThrough(fd, w, -1);
}
