// Saving a file the way the program saves songs: written in full under a
// new name in the target's folder, synced, and only then moved over the
// target, so a failed save leaves the old file as it was.
#pragma once

#include <os2def.h>

// Writes the file through pfnWrite, which gets the path to write to and
// returns whether it wrote the whole file. An existing target keeps its
// permission bits; a symbolic link is followed; a target that is no
// regular file (a device, a FIFO) is written in place. FALSE on any
// failure, with errno telling why when the system said.
BOOL SaveBeside(PCSZ pszTarget, BOOL (*pfnWrite)(PCSZ pszPath, void* pvUser), void* pvUser);
