// Song files (".qmf"): the writer and the reader; and the safe saving that
// every file we write goes through (songs, MIDI files).
//
// A song file is a 24-byte header, the song's name and composer, 0 to 3 zero
// bytes that bring the first track block to a multiple of 4, and one block per
// recorded track: an 8-byte track header followed by 8 bytes per message. All
// integers are unsigned little-endian and are encoded byte by byte, so the
// layout does not depend on the host or on the compiler's record layout.
#pragma once

#include <os2def.h>

#include <cstdio>

#include "midiutil.h"

#define QMF_ID_STRING "Quorvel Music File"
#define QMF_ID_LENGTH 18
#define QMF_MAJOR_VERSION 1
#define QMF_MINOR_VERSION 0

// Sizes in the file. The records below are the decoded form: their own
// in-memory size and padding play no part in the file.
#define QMF_HEADER_SIZE 24
#define QMF_TRCKHDR_SIZE 8
#define QMF_MSG_SIZE 8
#define QMF_MAX_TEXT 255 // longer names and composers are stored cut to this length
#define QMF_VOLUME 127   // the only bVolume ever written

typedef struct _QMFHEADER {
    CHAR achIdString[QMF_ID_LENGTH]; // QMF_ID_STRING, no terminator
    BYTE bMajorversion;
    BYTE bMinorversion;
    BYTE bNumTracks; // track blocks that follow
    BYTE bReserved;
    BYTE cchNameLength;
    BYTE cchComposerLength;
} QMFHEADER, *PQMFHEADER;

typedef struct _QMFTRCKHDR {
    BYTE bChannel; // track index, 0 to 15
    BYTE bProgram;
    BYTE bVolume;  // ignored on reading
    BYTE bReserved;
    ULONG ulNumMsgs; // message records that follow
} QMFTRCKHDR, *PQMFTRCKHDR;

// Saves every track in state TRACK_RECORDED. The song is not changed. The
// file is written through SaveFile (below): an existing file is
// replaced only once the new one is complete, flushed and synced, so a
// failed save leaves it as it was; its permission bits, owner and group are
// kept, a file the caller may not write is refused, and a symbolic link is
// followed to the file it names. Where replacing the file could not keep it
// what it is, it is written in place once the room for the new content is
// sure. A FIFO or a character device is written as it is, without waiting
// for a reader, and gets the whole file; any other kind of target is
// refused. Returns TRUE when the whole file reached its place, FALSE on any
// failure.
BOOL WriteSong(PSONG pSong, PCSZ pszFileName);

// WriteSong with a choice of the way (flSave: 0 or the SAVE_ flags
// below).
BOOL SaveSongFile(PSONG pSong, PCSZ pszFileName, ULONG flSave);

// Loads a song file into a new song owned by the caller (MidiClearSong).
// Returns NULL, with the file closed and nothing allocated, when the file
// cannot be opened, is not a regular file (nothing else is opened, so
// nothing waits), is no song file of version 1.0, names a track index of 16
// or more or the same track twice, or memory runs out. A track keeps only
// the records that are well-formed messages (MidiIsWellFormed), and its
// count says how many it kept; a track left with none is empty, with only
// its program set, like a block of count 0. A file cut short loads with the
// complete records it holds; nothing is made up for the rest.
PSONG ReadSong(PCSZ pszFileName);

// ReadSong of a file the caller has open (standard input): a regular file
// from the descriptor's offset, or a pipe, FIFO or device read as a stream
// to its end. The descriptor stays open.
PSONG ReadSongFromDescriptor(int fd);

// The writer of song files: the whole file from its first byte, forward
// only, so a pipe gets it complete. The chains are checked before the first
// byte: a song whose chains do not hold their counts writes nothing and
// fails.
BOOL WriteSongStream(FILE* f, PSONG pSong);
// The same as a PFNWRITEFILE for SaveFile and SaveToDescriptor, the song
// given as the writer's data.
BOOL WriteSongToFile(FILE* f, void* pvSong);

// Whether a track's chain holds exactly its ulNumMsgs messages, in chunks
// of at most CHUNK_MSGS, and ends.
BOOL TrackChainHoldsCount(const TRACK* pTrack);

// --- Saving a file -----------------------------------------------------------------
// Where a save's bytes go, for every file we write (songs, MIDI files). An
// existing file is replaced only by a complete new one, through a file
// without a name until it is whole; where replacing would change what the
// file is (its links, owner, group or access list), or its folder takes no
// new file, it is written in place, once the space for the new content is
// sure. A FIFO or a character device takes the bytes as they come.
//
// The file's content comes from a writer, which knows nothing of where it
// goes: the same writer serves a named file, a pipe and standard output.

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
