// The state folder: $XDG_STATE_HOME/quorvel, or ~/.local/state/quorvel
// where XDG_STATE_HOME is unset or not an absolute path, made private to
// the user when it has to be made. This program's lock file is made there
// with an id nobody else has and locked until the program ends.
#include "statefolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set once by OpenStateFolder on the window thread before the writer
// starts; read-only afterwards.
static char g_szFolder[PATH_MAX];
static char g_szOwnId[RECOVERY_ID_DIGITS + 1];
static int g_fdOwnLock = -1;

static void SayUnusable(PCSZ pszWhat, PCSZ pszPath, int err)
{
    fprintf(stderr, "quorvel: unsaved songs cannot be kept for recovery: %s %s: %s\n", pszWhat, pszPath,
            strerror(err));
}

static BOOL FolderPath(char* pszFolder)
{
    const char* pszState = getenv("XDG_STATE_HOME");
    int cch;
    if (pszState && pszState[0] == '/') {
        cch = snprintf(pszFolder, PATH_MAX, "%s/quorvel", pszState);
    } else {
        const char* pszHome = getenv("HOME");
        if (!pszHome || pszHome[0] != '/') {
            const struct passwd* ppw = getpwuid(getuid());
            pszHome = ppw ? ppw->pw_dir : NULL;
        }
        if (!pszHome || pszHome[0] != '/') {
            fprintf(stderr, "quorvel: unsaved songs cannot be kept for recovery: no home folder\n");
            return FALSE;
        }
        cch = snprintf(pszFolder, PATH_MAX, "%s/.local/state/quorvel", pszHome);
    }
    if (cch <= 0 || cch >= PATH_MAX) {
        fprintf(stderr, "quorvel: unsaved songs cannot be kept for recovery: the state folder's path is too long\n");
        return FALSE;
    }
    return TRUE;
}

// Makes every missing folder of the path, each private to the user.
static BOOL MakeFolders(char* pszPath)
{
    for (char* p = pszPath + 1;; p++) {
        if (*p != '/' && *p != '\0')
            continue;
        char ch = *p;
        *p = '\0';
        int rc = mkdir(pszPath, 0700);
        int err = errno;
        *p = ch;
        if (rc != 0 && err != EEXIST) {
            SayUnusable("cannot make", pszPath, err);
            return FALSE;
        }
        if (ch == '\0')
            break;
    }
    errno = 0;
    struct stat st;
    if (stat(pszPath, &st) != 0 || !S_ISDIR(st.st_mode)) {
        SayUnusable("cannot use", pszPath, errno ? errno : ENOTDIR);
        return FALSE;
    }
    return TRUE;
}

static BOOL NewId(char* pszId)
{
    unsigned long long ull = 0;
    if (getrandom(&ull, sizeof ull, 0) != static_cast<ssize_t>(sizeof ull))
        return FALSE;
    snprintf(pszId, RECOVERY_ID_DIGITS + 1, "%016llx", ull);
    return TRUE;
}

BOOL StatePath(PCSZ pszPrefix, PCSZ pszId, PCSZ pszSuffix, char* pszPath)
{
    int cch = snprintf(pszPath, PATH_MAX, "%s/%s%s%s", g_szFolder, pszPrefix, pszId, pszSuffix);
    return cch > 0 && cch < PATH_MAX;
}

PCSZ OwnId(void)
{
    return g_szOwnId;
}

BOOL StillNamed(int fd, PCSZ pszPath)
{
    struct stat stOpen, stNamed;
    return fstat(fd, &stOpen) == 0 && stat(pszPath, &stNamed) == 0 && stOpen.st_ino == stNamed.st_ino &&
           stOpen.st_dev == stNamed.st_dev;
}

BOOL OpenStateFolder(void)
{
    if (!FolderPath(g_szFolder) || !MakeFolders(g_szFolder))
        return FALSE;
    char szLock[PATH_MAX] = "";
    int err = 0;
    // Between the file's making and its locking another program may take
    // it for one left unlocked and remove it: then a new id is drawn. A
    // clash of ids is next to impossible; O_EXCL makes it harmless too.
    for (int cTries = 0; cTries < 8 && g_fdOwnLock < 0; cTries++) {
        if (!NewId(g_szOwnId) || !StatePath("", g_szOwnId, RECOVERY_LOCK_SUFFIX, szLock)) {
            err = ENAMETOOLONG;
            break;
        }
        int fd = open(szLock, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            err = errno;
            if (err == EEXIST)
                continue;
            break;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, szLock)) {
            g_fdOwnLock = fd;
            break;
        }
        err = errno ? errno : EAGAIN;
        close(fd);
    }
    if (g_fdOwnLock < 0) {
        SayUnusable("cannot make and lock", szLock, err);
        g_szOwnId[0] = '\0';
        return FALSE;
    }
    return TRUE;
}

void CloseStateFolder(BOOL fSongKept)
{
    if (g_fdOwnLock < 0)
        return;
    char szLock[PATH_MAX];
    // Removed while still locked, so no other program takes it meanwhile.
    if (!fSongKept && StatePath("", g_szOwnId, RECOVERY_LOCK_SUFFIX, szLock))
        unlink(szLock);
    close(g_fdOwnLock);
    g_fdOwnLock = -1;
}
