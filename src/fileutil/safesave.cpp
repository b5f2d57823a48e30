// Saving a song file so that the file that was there stays whole until the
// new one is, and so that a save cut short leaves nothing behind.
//
// The new song is written into a file of the target's folder that has no
// name (O_TMPFILE), synced, and only then given a name: the target's own
// when there is none yet, else a temporary one that is at once renamed over
// the target. A save killed before that leaves nothing; the file system
// drops an unnamed file after a crash as well. Where the file system has no
// unnamed files the new song is written under the temporary name instead.
//
// A temporary file of ours is locked (flock) for as long as its save lives.
// Each save clears, in its folder, the temporary files of earlier saves
// that provably are ours and dead: our exact name pattern (used by nothing
// but this writer, which always locks), a lock nobody holds, a single link,
// and content that is empty or begins like a song file.
#include "safesave.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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
        return FALSE;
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
            return FALSE;
        szLink[cb] = '\0';
        if (szLink[0] == '/') {
            strcpy(pszTarget, szLink);
            continue;
        }
        // A relative link is relative to the folder that holds the link.
        PCSZ pszSlash = strrchr(pszTarget, '/');
        if (pszSlash) {
            if (!CopyPath(pszTarget, pszTarget, size_t(pszSlash - pszTarget), szLink))
                return FALSE;
        } else {
            strcpy(pszTarget, szLink);
        }
    }
    return FALSE; // a loop of links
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

// --- Writing out -----------------------------------------------------------------

static BOOL WriteAll(int fd, const BYTE* pb, size_t cb)
{
    for (size_t cbDone = 0; cbDone < cb;) {
        ssize_t cbNow = pwrite(fd, pb + cbDone, cb - cbDone, off_t(cbDone));
        if (cbNow < 0 && errno == EINTR)
            continue;
        if (cbNow <= 0)
            return FALSE;
        cbDone += size_t(cbNow);
    }
    return TRUE;
}

// The song's file as it will be on disk, built in memory by the same
// stream writer that writes files.
struct IMAGE {
    BYTE* pb = NULL;
    size_t cb = 0; // bytes written: the end of the furthest write
    size_t cbAlloc = 0;
    size_t pos = 0;
    ~IMAGE() { free(pb); }
};

static ssize_t ImageWrite(void* pv, const char* pb, size_t cb)
{
    IMAGE* pImg = static_cast<IMAGE*>(pv);
    if (cb > SIZE_MAX / 2 - pImg->pos)
        return 0;
    size_t cbEnd = pImg->pos + cb;
    if (cbEnd > pImg->cbAlloc) {
        size_t cbNew = pImg->cbAlloc ? pImg->cbAlloc : 4096;
        while (cbNew < cbEnd)
            cbNew *= 2;
        BYTE* pbNew = static_cast<BYTE*>(realloc(pImg->pb, cbNew));
        if (!pbNew)
            return 0;
        pImg->pb = pbNew;
        pImg->cbAlloc = cbNew;
    }
    memcpy(pImg->pb + pImg->pos, pb, cb);
    pImg->pos = cbEnd;
    if (cbEnd > pImg->cb)
        pImg->cb = cbEnd;
    return ssize_t(cb);
}

static int ImageSeek(void* pv, off64_t* poff, int whence)
{
    IMAGE* pImg = static_cast<IMAGE*>(pv);
    off64_t offBase = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(pImg->pos) : off64_t(pImg->cb);
    if (*poff < -offBase)
        return -1;
    pImg->pos = size_t(offBase + *poff);
    *poff = off64_t(pImg->pos);
    return 0;
}

static BOOL BuildImage(PSONG pSong, IMAGE* pImg)
{
    cookie_io_functions_t io = {NULL, ImageWrite, ImageSeek, NULL};
    FILE* f = fopencookie(pImg, "w", io);
    if (!f)
        return FALSE;
    BOOL fOK = WriteSongStream(f, pSong);
    return fclose(f) == 0 && fOK;
}

// The plain write of a save, for a target that replacing cannot keep what
// it is: the whole song is ready before the file is touched (a song that
// cannot be written leaves it as it was), goes in with one write over the
// old bytes, and the file is cut to the new length and synced.
static BOOL WriteInPlace(PSONG pSong, PCSZ pszTarget)
{
    IMAGE img;
    if (!BuildImage(pSong, &img))
        return FALSE;
    int fd = open(pszTarget, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    struct stat st;
    BOOL fOK = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, img.pb, img.cb)
        && ftruncate(fd, off_t(img.cb)) == 0 && fsync(fd) == 0;
    if (close(fd) != 0)
        fOK = FALSE;
    return fOK;
}

// A FIFO or a character device takes the bytes as they come: the node
// itself is never replaced (we may run as root). The open never waits: a
// FIFO without a reader fails at once. A song never goes over a disk.
static BOOL WriteToNode(PSONG pSong, PCSZ pszTarget, const struct stat& st)
{
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return FALSE;
    int fd = open(pszTarget, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    struct stat stOpen;
    FILE* f = NULL;
    if (fstat(fd, &stOpen) == 0 && (S_ISFIFO(stOpen.st_mode) || S_ISCHR(stOpen.st_mode)))
        f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return FALSE;
    }
    BOOL fOK = WriteSongStream(f, pSong);
    return CloseSongStream(f) && fOK;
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

// Whether the file holds nothing yet, or begins as every song file does.
static BOOL BeginsLikeASong(int fd, off_t cbFile)
{
    static const char abStart[] = QMF_ID_STRING "\x01\x00";
    size_t cb = sizeof abStart - 1;
    if (cbFile < off_t(cb))
        cb = size_t(cbFile);
    char ab[sizeof abStart];
    return pread(fd, ab, cb, 0) == ssize_t(cb) && memcmp(ab, abStart, cb) == 0;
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
        && BeginsLikeASong(fd, st.st_size) && fstatat(fdDir, pszName, &stName, AT_SYMLINK_NOFOLLOW) == 0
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

static BOOL WriteTemp(PSONG pSong, int fd)
{
    int fdStream = dup(fd); // the lock stays with fd until the file has its place
    FILE* f = fdStream >= 0 ? fdopen(fdStream, "wb") : NULL;
    if (!f) {
        if (fdStream >= 0)
            close(fdStream);
        return FALSE;
    }
    BOOL fOK = WriteSongStream(f, pSong);
    return CloseSongStream(f) && fOK;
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

// Writes the song to a new file in the target's folder and moves it into
// the target's place once it is complete and on disk. pstOld is the status
// of the file being replaced, or NULL when there is none.
static REPLACE ReplaceFile(PSONG pSong, PCSZ pszTarget, const struct stat* pstOld, ULONG flSave)
{
    char szDir[PATH_MAX];
    DirName(pszTarget, szDir);
    PCSZ pszBase = BaseName(pszTarget);
    if (!*pszBase)
        return REPLACE_FAILED;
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
    } else if (!WriteTemp(pSong, temp.fd)) {
        DiscardTemp(fdDir, &temp);
    } else {
        r = PlaceTemp(fdDir, &temp, pszBase, pstOld != NULL);
        // The new name reaches the disk with the folder. That sync cannot
        // undo the save: the new bytes are in place either way.
        if (r == REPLACE_DONE && fListed)
            (void)fsync(fdDir);
        DiscardTemp(fdDir, &temp);
    }
    close(fdDir);
    return r;
}

BOOL SaveSongFile(PSONG pSong, PCSZ pszFileName, ULONG flSave)
{
    if (!pSong || !pszFileName || !*pszFileName)
        return FALSE;
    char szTarget[PATH_MAX];
    struct stat st;
    BOOL fExists = FALSE;
    if (!ResolveTarget(pszFileName, szTarget, &st, &fExists))
        return FALSE;
    if (fExists && !S_ISREG(st.st_mode))
        return WriteToNode(pSong, szTarget, st);
    // A file its owner made read-only stays as it is, as it would for a
    // save that writes into it; only the folder's rights allow the rename.
    if (fExists && faccessat(AT_FDCWD, szTarget, W_OK, AT_EACCESS) != 0)
        return FALSE;
    if (fExists && !RenameKeepsFile(szTarget, st))
        return WriteInPlace(pSong, szTarget);
    REPLACE r = ReplaceFile(pSong, szTarget, fExists ? &st : NULL, flSave);
    if (r == REPLACE_CANNOT && fExists)
        return WriteInPlace(pSong, szTarget);
    return r == REPLACE_DONE;
}
