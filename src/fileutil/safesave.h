// Where a save's bytes go. An existing song file is replaced only by a
// complete new one, through a file without a name until it is whole; where
// replacing would change what the file is (its links, owner, group or
// access list), or its folder takes no new file, it is written in place,
// from a complete image in memory.
#pragma once

#include <os2def.h>

#include "fileutil.h"

// The name of a save's temporary file, used where the file system has no
// unnamed files (and for the moment a finished file is renamed over its
// target): this prefix and 16 lowercase hexadecimal digits.
#define QMF_TEMP_PREFIX ".qmfsave-"
#define QMF_TEMP_DIGITS 16

// Save as on a file system without unnamed files: through a named
// temporary file.
#define SAVE_NAMEDTEMP 0x0001

// WriteSong with a choice of the way; flSave is 0 or SAVE_NAMEDTEMP.
BOOL SaveSongFile(PSONG pSong, PCSZ pszFileName, ULONG flSave);
