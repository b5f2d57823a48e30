// The song reader's input over a file descriptor. Reads of a regular file
// use explicit offsets, so passing over bytes never touches the file; a
// stream is read in order, and what is passed over is read and dropped.
#include "songinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

BOOL OpenSongInput(PSONGINPUT pIn, PCSZ pszFileName)
{
    // The type is known before the open: opening a FIFO waits for a writer,
    // and opening a device can do things of its own (a terminal, a tape).
    struct stat st;
    if (stat(pszFileName, &st) != 0 || !S_ISREG(st.st_mode))
        return FALSE;
    // Should the name have become something else since, the open still
    // returns at once and the check below refuses it.
    int fd = open(pszFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FALSE;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1)
        (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    pIn->fd = fd;
    pIn->offBuffer = 0;
    pIn->cbBuffer = 0;
    pIn->iPos = 0;
    pIn->fStream = FALSE;
    return TRUE;
}

BOOL OpenSongInputFromDescriptor(PSONGINPUT pIn, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        return FALSE;
    // A copy of the caller's descriptor, which CloseSongInput closes.
    int fdOwn = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fdOwn < 0)
        return FALSE;
    off_t off = S_ISREG(st.st_mode) ? lseek(fdOwn, 0, SEEK_CUR) : -1;
    pIn->fd = fdOwn;
    pIn->offBuffer = off > 0 ? uint64_t(off) : 0;
    pIn->cbBuffer = 0;
    pIn->iPos = 0;
    pIn->fStream = off < 0;
    return TRUE;
}

void CloseSongInput(PSONGINPUT pIn)
{
    close(pIn->fd);
    pIn->fd = -1;
}

// Keeps the bytes not yet handed out and fills the rest of the buffer after
// them. A read error ends the data like the end of the file does.
static void Refill(PSONGINPUT pIn)
{
    size_t cbLeft = pIn->cbBuffer - pIn->iPos;
    memmove(pIn->abBuffer, pIn->abBuffer + pIn->iPos, cbLeft);
    pIn->offBuffer += pIn->iPos;
    pIn->iPos = 0;
    pIn->cbBuffer = cbLeft;
    while (pIn->cbBuffer < sizeof pIn->abBuffer) {
        BYTE* pbFree = pIn->abBuffer + pIn->cbBuffer;
        size_t cbFree = sizeof pIn->abBuffer - pIn->cbBuffer;
        ssize_t cb = pIn->fStream ? read(pIn->fd, pbFree, cbFree)
                                  : pread(pIn->fd, pbFree, cbFree, off_t(pIn->offBuffer + pIn->cbBuffer));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            break;
        pIn->cbBuffer += size_t(cb);
    }
}

size_t ReadSongInput(PSONGINPUT pIn, void* pv, size_t cb)
{
    BYTE* pb = static_cast<BYTE*>(pv);
    size_t cbDone = 0;
    while (cbDone < cb) {
        if (pIn->iPos == pIn->cbBuffer) {
            Refill(pIn);
            if (pIn->cbBuffer == 0)
                break;
        }
        size_t cbPart = pIn->cbBuffer - pIn->iPos;
        if (cbPart > cb - cbDone)
            cbPart = cb - cbDone;
        memcpy(pb + cbDone, pIn->abBuffer + pIn->iPos, cbPart);
        pIn->iPos += cbPart;
        cbDone += cbPart;
    }
    return cbDone;
}

const BYTE* PeekSongInput(PSONGINPUT pIn, size_t cbMin, size_t* pcb)
{
    if (pIn->cbBuffer - pIn->iPos < cbMin)
        Refill(pIn);
    *pcb = pIn->cbBuffer - pIn->iPos;
    return pIn->abBuffer + pIn->iPos;
}

void SkipSongInput(PSONGINPUT pIn, uint64_t cb)
{
    if (cb <= pIn->cbBuffer - pIn->iPos) {
        pIn->iPos += size_t(cb);
        return;
    }
    uint64_t cbBeyond = cb - (pIn->cbBuffer - pIn->iPos);
    pIn->offBuffer += pIn->cbBuffer;
    pIn->cbBuffer = 0;
    pIn->iPos = 0;
    if (!pIn->fStream) {
        pIn->offBuffer += cbBeyond;
        return;
    }
    while (cbBeyond > 0) {
        Refill(pIn);
        if (pIn->cbBuffer == 0)
            return; // the end of the stream
        size_t cbDrop = pIn->cbBuffer < cbBeyond ? pIn->cbBuffer : size_t(cbBeyond);
        pIn->iPos = cbDrop;
        cbBeyond -= cbDrop;
    }
}

uint64_t ZerosAhead(PSONGINPUT pIn)
{
    if (pIn->fStream || pIn->iPos != pIn->cbBuffer)
        return 0;
    uint64_t off = pIn->offBuffer + pIn->iPos;
    off_t offData = lseek(pIn->fd, off_t(off), SEEK_DATA);
    if (offData >= 0)
        return uint64_t(offData) > off ? uint64_t(offData) - off : 0;
    // No data after off: a hole reaches to the end of the file. A file
    // system that keeps no record of holes says EINVAL, and is read.
    struct stat st;
    if (errno != ENXIO || fstat(pIn->fd, &st) != 0 || uint64_t(st.st_size) <= off)
        return 0;
    return uint64_t(st.st_size) - off;
}
