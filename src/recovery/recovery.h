// Keeping an unsaved song recoverable. While the current song holds what
// no file has, a copy of it is kept in the state folder
// ($XDG_STATE_HOME/quorvel/, by default ~/.local/state/quorvel/): the song
// as of the last recording's end together with the recording that runs,
// its notes still held written as ended. A thread of its own writes it,
// each time as safely as a song is saved, and never the window thread or
// the playback thread, so that nothing of the key path waits for a disk.
//
// Each running program holds a lock on a file of its own in that folder
// for as long as it runs; what a program left there is found by the lock
// being free, so two programs at once never take each other's song.
#pragma once

#include <os2def.h>

#include "midiutil.h"

// --- The current song of this program -------------------------------------------

// Sets up the state folder, this program's lock and the writer thread.
// FALSE (said once on standard error) when the folder cannot be used:
// every other call of this part then does nothing.
BOOL RecoveryStart(void);
// Writes what was handed over, within a bounded time, and ends the writer.
// A song kept at that moment stays in the folder for the next start; when
// none is kept, the program leaves nothing there.
void RecoveryStop(void);

// Window thread only, from here on.

// Keeps a copy of the song's recorded tracks and texts: the song is taken
// as it is now, its running recording (the track in state TRACK_RECORDING)
// from here on through RecoveryTakeMessage. fNewTake says that this
// recording has just begun, its messages all still to come.
void RecoveryKeepSong(PSONG pSong, BOOL fNewTake);
// A message just stored in the running recording. Never waits: it goes to
// the writer through a ring of fixed size (a recording that outruns it for
// long is kept as far as it fitted until it ends).
void RecoveryTakeMessage(const MIDIMSG* pMsg);
// The song is in a file or was discarded: nothing is kept any longer.
void RecoveryForget(void);
// Waits (a bounded time) until everything handed over is on disk; TRUE
// when it is there.
BOOL RecoveryFlush(void);

// --- Songs left by programs that no longer run ---------------------------------------

typedef struct _LEFTSONG {
    int fdLock;     // the lock of the program that left it, held while deciding
    CHAR szId[20];  // the name both of its files share
} LEFTSONG, *PLEFTSONG;

// Finds the newest song a program no longer running left, and holds its
// lock (no other program takes it meanwhile). FALSE when there is none.
BOOL RecoveryFindLeft(PLEFTSONG pLeft);
// Reads it into a new song owned by the caller. NULL when it cannot be read
// as a song: the file is then put aside under another name (kept, never
// offered again) and the lock given up.
PSONG RecoveryLoadLeft(PLEFTSONG pLeft);
// Removes it (discarded, or recovered and kept again as this program's)
// and gives up its lock.
void RecoveryDiscardLeft(PLEFTSONG pLeft);
// Gives up its lock and leaves it for another start.
void RecoveryReleaseLeft(PLEFTSONG pLeft);
