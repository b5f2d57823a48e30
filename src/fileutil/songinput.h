// The song reader's input: a regular file, opened without ever waiting, read
// in large blocks, with the ranges the file system keeps no data for (holes
// of a sparse file) known to be zeros without reading them; or a stream (a
// pipe), read in order.
#pragma once

#include <os2def.h>

#include <cstddef>
#include <cstdint>

#define SONGINPUT_BUFFER (64 * 1024) // a multiple of every record size

typedef struct _SONGINPUT {
    int fd;
    uint64_t offBuffer; // file offset of abBuffer[0]
    size_t cbBuffer;    // bytes read into abBuffer
    size_t iPos;        // next byte to hand out
    BOOL fStream;       // read in order: no offsets, no holes
    BYTE abBuffer[SONGINPUT_BUFFER];
} SONGINPUT, *PSONGINPUT;

// Opens a regular file for reading. Anything else (a folder, a FIFO, a
// device) is refused before it is opened, so that no open waits for a
// writer and no device sees an open. FALSE when the file is refused or
// cannot be opened; nothing is left open then.
BOOL OpenSongInput(PSONGINPUT pIn, PCSZ pszFileName);
// Reads from a descriptor the caller has open, which stays open: a regular
// file from its offset, anything else as a stream. FALSE for a folder.
BOOL OpenSongInputFromDescriptor(PSONGINPUT pIn, int fd);
void CloseSongInput(PSONGINPUT pIn);

// Copies the next cb bytes to pv; fewer only at the end of the file.
size_t ReadSongInput(PSONGINPUT pIn, void* pv, size_t cb);

// The next bytes in place, at least cbMin of them (at most the buffer)
// unless the file ends first; *pcb receives how many there are.
const BYTE* PeekSongInput(PSONGINPUT pIn, size_t cbMin, size_t* pcb);

// Passes over cb bytes without reading them.
void SkipSongInput(PSONGINPUT pIn, uint64_t cb);

// How many of the next bytes the file system knows to be zeros without
// reading them (a hole); 0 when the next bytes are data or already read.
uint64_t ZerosAhead(PSONGINPUT pIn);
