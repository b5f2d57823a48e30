// Opening, reading and saving the command's files.
#include "commandio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads a command's whole input into memory and hands its output to the saving code, with "-"
// standing for standard input or output. OpenInput gives a descriptor, from which ReadInput fills
// one malloc'ed block; the descriptor stays open, so OutputIsInput can still compare it with the
// output's name. The input side leaves its reason for failing in errno, and InputError and
// OutputError turn such a number into text.
#define STREAM_START (1u << 20) // the first buffer for an input of unknown size

int OpenInput(PCSZ pszIn)
{
    // Standard input is duplicated, so the caller can close the result in either case.
    int fd = strcmp(pszIn, "-") == 0 ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                     : open(pszIn, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A regular file is read at its size (what it grows by meanwhile is not
// read; if it shrank, what is there is), anything else in growing steps:
// glibc moves large blocks by remapping them, so the step costs no copy.
BOOL ReadInput(int fd, BYTE** ppb, size_t* pcb)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return FALSE;
    // A regular file of size 0 may still give bytes (those of /proc do).
    off_t offNow = S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : 0;
    BOOL fRegular = S_ISREG(st.st_mode) && offNow >= 0 && st.st_size > 0;
    // Counted from the current position, as standard input may be partly read: size 1000 at offset
    // 200 leaves 800.
    uint64_t cbWhole = fRegular && st.st_size > offNow ? uint64_t(st.st_size - offNow) : 0;
    if (cbWhole > MAX_SMF_BYTES) {
        errno = EFBIG;
        return FALSE;
    }
    // The extra byte keeps malloc from being asked for 0 when the position is already at the end.
    size_t cbAlloc = fRegular ? size_t(cbWhole) + 1 : STREAM_START;
    BYTE* pb = static_cast<BYTE*>(malloc(cbAlloc));
    size_t cb = 0;
    while (pb && !(fRegular && cb == cbWhole)) {
        if (cb == cbAlloc) {
            if (cbAlloc > MAX_SMF_BYTES) {
                free(pb);
                errno = EFBIG;
                return FALSE;
            }
            BYTE* pbMore = static_cast<BYTE*>(realloc(pb, cbAlloc * 2));
            // The old block stays valid and full, which the check after the loop takes as out of
            // memory.
            if (!pbMore)
                break;
            pb = pbMore;
            cbAlloc *= 2;
        }
        ssize_t cbNow = read(fd, pb + cb, (fRegular ? size_t(cbWhole) : cbAlloc) - cb);
        if (cbNow < 0 && errno == EINTR)
            continue;
        if (cbNow < 0) {
            int err = errno;
            free(pb);
            errno = err;
            return FALSE;
        }
        if (cbNow == 0)
            break;
        cb += size_t(cbNow);
    }
    if (!pb || (!fRegular && cb == cbAlloc)) {
        free(pb);
        errno = ENOMEM;
        return FALSE;
    }
    // The last doubling can reach past the limit, so a stream's real length is checked once more.
    if (!fRegular && cb > MAX_SMF_BYTES) {
        free(pb);
        errno = EFBIG;
        return FALSE;
    }
    *ppb = pb;
    *pcb = cb;
    return TRUE;
}

BOOL OutputIsInput(int fdIn, PCSZ pszOut)
{
    struct stat stIn, stOut;
    if (fstat(fdIn, &stIn) != 0 || !S_ISREG(stIn.st_mode))
        return FALSE;
    BOOL fOut = strcmp(pszOut, "-") == 0 ? fstat(STDOUT_FILENO, &stOut) == 0 : stat(pszOut, &stOut) == 0;
    // Device and inode together identify a file, so links to the input under other names are found
    // too.
    return fOut && stOut.st_dev == stIn.st_dev && stOut.st_ino == stIn.st_ino;
}

BOOL SaveOutput(PCSZ pszOut, PFNWRITEFILE pfnWrite, void* pvUser)
{
    if (strcmp(pszOut, "-") == 0)
        return SaveToDescriptor(STDOUT_FILENO, pfnWrite, pvUser);
    return SaveFile(pszOut, pfnWrite, pvUser, 0);
}

PCSZ InputError(int err)
{
    // Overwritten by the next call, so the text must be used before then.
    static char szReason[160];
    if (err == EFBIG)
        return "cannot be read: too large for a MIDI file";
    snprintf(szReason, sizeof szReason, "cannot be read: %s", strerror(err));
    return szReason;
}

PCSZ OutputError(int err)
{
    static char szReason[160];
    switch (err) {
    // No reason is known here, and strerror(0) would report success.
    case 0:
        return "cannot be written";
    case ENXIO:
        return "cannot be written: nobody reads it (a FIFO without a reader, or a device that is not there)";
    case ETIMEDOUT:
        return "cannot be written: its reader stopped taking bytes";
    case EINVAL:
        return "cannot be written: not a regular file, FIFO or character device";
    default:
        snprintf(szReason, sizeof szReason, "cannot be written: %s", strerror(err));
        return szReason;
    }
}
