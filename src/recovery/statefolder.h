// The state folder and this program's files in it; part of the recovery
// module only.
//
// Each program has an id of 16 hexadecimal digits, drawn at random when it
// starts: ID.lock, locked (flock) while it runs, and ID.qmf, its kept song.
#pragma once

#include <os2def.h>

#include <climits>

#define RECOVERY_ID_DIGITS 16
#define RECOVERY_LOCK_SUFFIX ".lock"
#define RECOVERY_SONG_SUFFIX ".qmf"
// A kept song that could not be read is renamed to this prefix and its id.
#define RECOVERY_DAMAGED_PREFIX "damaged-"

// Makes the folder (when missing) and this program's locked file. FALSE,
// said once on standard error, when either cannot be had.
BOOL OpenStateFolder(void);
// Gives up this program's lock; its lock file goes too unless a song is
// kept beside it.
void CloseStateFolder(BOOL fSongKept);
// This program's id.
PCSZ OwnId(void);
// The path of a program's file in the folder: the id with a suffix, or a
// prefix and the id. FALSE when it does not fit PATH_MAX.
BOOL StatePath(PCSZ pszPrefix, PCSZ pszId, PCSZ pszSuffix, char* pszPath);
// Whether an open file still is the one of that name: a lock taken on a
// file that was removed or replaced meanwhile locks nothing.
BOOL StillNamed(int fd, PCSZ pszPath);
