// The files of the command quorvel-smf, as Unix tools take theirs: "-"
// stands for standard input or output, any other input is read as it comes
// (a FIFO or a pipe too), and a named output is saved as the program saves
// songs (SaveFile, fileutil.h), so a failure never leaves a partial file.
#pragma once

#include <os2def.h>

#include <cstddef>

#include "fileutil.h"

// Files beyond this are no MIDI files a song could come from.
#define MAX_SMF_BYTES (256u << 20)

// Opens the input; "-" is standard input. Returns a descriptor the caller
// closes (for standard input a copy of it), or -1 with errno; a folder is
// refused (EISDIR). Opening a FIFO waits for its writer.
int OpenInput(PCSZ pszIn);

// The whole input from the descriptor's offset to its end, in memory the
// caller frees (free). FALSE with errno, EFBIG beyond MAX_SMF_BYTES.
BOOL ReadInput(int fd, BYTE** ppb, size_t* pcb);

// Whether the output names the regular file the input is (the same device
// and inode, through links and other hard links too), which writing it
// would destroy. A terminal or pipe used both ways is no such file.
BOOL OutputIsInput(int fdIn, PCSZ pszOut);

// Saves the file pfnWrite writes to pszOut: "-" is standard output, any
// other name a file (SaveFile). FALSE with errno telling why.
BOOL SaveOutput(PCSZ pszOut, PFNWRITEFILE pfnWrite, void* pvUser);

// Why a file could not be read or written, for errno err: a line's reason.
PCSZ InputError(int err);
PCSZ OutputError(int err);
