// Write beside, sync, rename.
#include "savebeside.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

BOOL SyncPath(const std::string& strPath, int fl)
{
    int fd = open(strPath.c_str(), fl | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    BOOL fOK = fsync(fd) == 0;
    close(fd);
    return fOK;
}

} // namespace

BOOL SaveBeside(PCSZ pszTarget, BOOL (*pfnWrite)(PCSZ pszPath, void* pvUser), void* pvUser)
{
    std::string strTarget = pszTarget;
    char szReal[PATH_MAX];
    struct stat st;
    BOOL fExists = stat(pszTarget, &st) == 0;
    if (fExists && realpath(pszTarget, szReal))
        strTarget = szReal; // the file a link names is the one replaced
    if (fExists && !S_ISREG(st.st_mode))
        return pfnWrite(strTarget.c_str(), pvUser);
    if (fExists && access(strTarget.c_str(), W_OK) != 0)
        return FALSE; // a read-only file stays, as a save into it would

    size_t iSlash = strTarget.rfind('/');
    std::string strDir = iSlash == std::string::npos ? "." : iSlash == 0 ? "/" : strTarget.substr(0, iSlash);
    std::string strTemp = strDir + "/.quorvel-smf-XXXXXX";
    int fd = mkostemp(&strTemp[0], O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    // The permissions a plain create would give, or those of the old file.
    mode_t mode = fExists ? st.st_mode & 07777 : 0;
    if (!fExists) {
        mode_t umaskOld = umask(0);
        umask(umaskOld);
        mode = 0666 & ~umaskOld;
    }
    BOOL fOK = fchmod(fd, mode) == 0;
    close(fd);
    fOK = fOK && pfnWrite(strTemp.c_str(), pvUser) && SyncPath(strTemp, O_RDONLY);
    if (!fOK || rename(strTemp.c_str(), strTarget.c_str()) != 0) {
        int iErrno = errno;
        unlink(strTemp.c_str());
        errno = iErrno;
        return FALSE;
    }
    // The rename reaches the disk with its folder; the file is in place
    // whatever this says.
    SyncPath(strDir, O_RDONLY | O_DIRECTORY);
    return TRUE;
}
