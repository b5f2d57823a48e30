// Where a save's bytes go, for every file we write (songs, MIDI files). An
// existing file is replaced only by a complete new one, through a file
// without a name until it is whole; where replacing would change what the
// file is (its links, owner, group or access list), or its folder takes no
// new file, it is written in place, once the space for the new content is
// sure. A FIFO or a character device takes the bytes as they come.
//
// The file's content comes from a writer, which knows nothing of where it
// goes: the same writer serves a named file, a pipe and standard output.
#pragma once

#include <os2def.h>

#include <cstdio>

// Writes a whole file to f from its first byte, forward only: f may be a
// pipe, so a writer never seeks and never reads back, and a reader gets the
// file complete (counts that come first are known before they are written).
// A save may run the writer more than once (the first time to learn the
// size of the file before an old one is touched), so it must write the same
// bytes every time. FALSE when it could not write everything; errno then
// says why where the system said, else it is 0.
typedef BOOL (*PFNWRITEFILE)(FILE* f, void* pvUser);

// The name of a save's temporary file, used where the file system has no
// unnamed files (and for the moment a finished file is renamed over its
// target): this prefix and 16 lowercase hexadecimal digits.
#define QMF_TEMP_PREFIX ".qmfsave-"
#define QMF_TEMP_DIGITS 16

// The ways a file system without some feature saves, for the tests: through
// a named temporary file (no unnamed files), and in place without reserving
// the space first (no fallocate).
#define SAVE_NAMEDTEMP 0x0001
#define SAVE_NORESERVE 0x0002

// Writes the file under pszFileName. A failed save leaves an existing file
// as it was, and leaves nothing beside it, killed too; the new file gets the
// old one's permission bits, owner and group, a file the caller may not
// write is refused, and a symbolic link is followed to the file it names
// (a dangling one to the file it would name). A name that reaches its file
// only through the kernel (/proc/self/fd/N, /dev/stdout) writes that file
// itself. A FIFO or a character device is written as it is: a FIFO without
// a reader fails at once, one whose reader stops taking bytes for several
// seconds fails then; a disk device or any other kind of file is refused.
// flSave is 0 or a combination of the SAVE_ flags. FALSE on any failure,
// with errno telling why when the system said.
BOOL SaveFile(PCSZ pszFileName, PFNWRITEFILE pfnWrite, void* pvUser, ULONG flSave);

// Writes the file to a descriptor already open (standard output): a pipe
// or a device as the bytes come, waiting as long as its reader does; a
// regular file from its current offset, with the space reserved first and
// the file cut back to that offset should the write fail. A folder or a
// disk device is refused. The descriptor stays open.
BOOL SaveToDescriptor(int fd, PFNWRITEFILE pfnWrite, void* pvUser);
