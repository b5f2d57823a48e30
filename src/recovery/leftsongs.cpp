// Songs left in the state folder by programs that no longer run.
//
// A program holds the lock on its ID.lock for as long as it runs, so a kept
// song ID.qmf whose lock can be taken is one nobody looks after. Taking that
// lock is also what stops two programs starting at once from both offering
// it. A lock file can be removed by the one who decided about it while
// another program waits to open it: a lock is only believed while its file
// is still the one of that name, and a song only while it is still there.
#include "recovery.h"
#include "statefolder.h"

#include "fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

static BOOL IsIdName(PCSZ pszName, PCSZ pszSuffix)
{
    size_t cchSuffix = strlen(pszSuffix);
    if (strlen(pszName) != RECOVERY_ID_DIGITS + cchSuffix || strcmp(pszName + RECOVERY_ID_DIGITS, pszSuffix) != 0)
        return FALSE;
    for (size_t i = 0; i < RECOVERY_ID_DIGITS; i++)
        if (!((pszName[i] >= '0' && pszName[i] <= '9') || (pszName[i] >= 'a' && pszName[i] <= 'f')))
            return FALSE;
    return strncmp(pszName, OwnId(), RECOVERY_ID_DIGITS) != 0;
}

// The lock of the program with this id, when it no longer runs: the open
// and locked file, or -1.
static int TakeLock(PCSZ pszId)
{
    char szLock[PATH_MAX];
    if (!StatePath("", pszId, RECOVERY_LOCK_SUFFIX, szLock))
        return -1;
    int fd = open(szLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, szLock)) {
        close(fd);
        return -1;
    }
    return fd;
}

static void RemoveLockAndClose(PCSZ pszId, int fd)
{
    char szLock[PATH_MAX];
    if (StatePath("", pszId, RECOVERY_LOCK_SUFFIX, szLock))
        unlink(szLock);
    close(fd);
}

namespace {
struct CANDIDATE {
    char szId[RECOVERY_ID_DIGITS + 1];
    struct timespec tsChanged;
};
} // namespace

// The kept songs of other programs, newest first; lock files without a
// song, once nobody holds them, are removed on the way.
static std::vector<CANDIDATE> ListLeft(void)
{
    std::vector<CANDIDATE> aLeft;
    char szFolder[PATH_MAX];
    if (!StatePath("", "", "", szFolder))
        return aLeft;
    DIR* pdir = opendir(szFolder);
    if (!pdir)
        return aLeft;
    while (const struct dirent* pent = readdir(pdir)) {
        BOOL fSong = IsIdName(pent->d_name, RECOVERY_SONG_SUFFIX);
        if (!fSong && !IsIdName(pent->d_name, RECOVERY_LOCK_SUFFIX))
            continue;
        CANDIDATE c = {};
        memcpy(c.szId, pent->d_name, RECOVERY_ID_DIGITS);
        char szSong[PATH_MAX];
        struct stat st;
        if (!StatePath("", c.szId, RECOVERY_SONG_SUFFIX, szSong))
            continue;
        if (stat(szSong, &st) == 0) {
            if (fSong) {
                c.tsChanged = st.st_mtim;
                aLeft.push_back(c);
            }
        } else if (int fd = TakeLock(c.szId); fd >= 0) {
            RemoveLockAndClose(c.szId, fd);
        }
    }
    closedir(pdir);
    std::sort(aLeft.begin(), aLeft.end(), [](const CANDIDATE& a, const CANDIDATE& b) {
        return a.tsChanged.tv_sec != b.tsChanged.tv_sec ? a.tsChanged.tv_sec > b.tsChanged.tv_sec
                                                        : a.tsChanged.tv_nsec > b.tsChanged.tv_nsec;
    });
    return aLeft;
}

BOOL RecoveryFindLeft(PLEFTSONG pLeft)
{
    memset(pLeft, 0, sizeof(*pLeft));
    pLeft->fdLock = -1;
    if (!OwnId()[0])
        return FALSE;
    for (const CANDIDATE& c : ListLeft()) {
        int fd = TakeLock(c.szId);
        if (fd < 0)
            continue; // its program runs, or another one is deciding about it
        char szSong[PATH_MAX];
        struct stat st;
        if (!StatePath("", c.szId, RECOVERY_SONG_SUFFIX, szSong) || stat(szSong, &st) != 0) {
            RemoveLockAndClose(c.szId, fd); // decided about while we looked
            continue;
        }
        pLeft->fdLock = fd;
        memcpy(pLeft->szId, c.szId, sizeof(c.szId));
        return TRUE;
    }
    return FALSE;
}

PSONG RecoveryLoadLeft(PLEFTSONG pLeft)
{
    char szSong[PATH_MAX];
    if (pLeft->fdLock < 0 || !StatePath("", pLeft->szId, RECOVERY_SONG_SUFFIX, szSong))
        return NULL;
    PSONG pSong = ReadSong(szSong);
    if (pSong)
        return pSong;
    // Kept for whoever wants to look at it, under a name never offered.
    char szAside[PATH_MAX];
    if (StatePath(RECOVERY_DAMAGED_PREFIX, pLeft->szId, RECOVERY_SONG_SUFFIX, szAside))
        rename(szSong, szAside);
    RemoveLockAndClose(pLeft->szId, pLeft->fdLock);
    pLeft->fdLock = -1;
    return NULL;
}

void RecoveryDiscardLeft(PLEFTSONG pLeft)
{
    if (pLeft->fdLock < 0)
        return;
    char szSong[PATH_MAX];
    if (StatePath("", pLeft->szId, RECOVERY_SONG_SUFFIX, szSong))
        unlink(szSong);
    RemoveLockAndClose(pLeft->szId, pLeft->fdLock);
    pLeft->fdLock = -1;
}

void RecoveryReleaseLeft(PLEFTSONG pLeft)
{
    if (pLeft->fdLock < 0)
        return;
    close(pLeft->fdLock);
    pLeft->fdLock = -1;
}
