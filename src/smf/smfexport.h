// A song as a Standard MIDI File of format 1.
#pragma once

#include <os2def.h>

#include "midiutil.h"

typedef struct _SMFEXPORTREPORT {
    ULONG cSkipped;     // messages that are no MIDI channel messages, which a MIDI file cannot hold
    char szError[160];  // why the file was not written
} SMFEXPORTREPORT, *PSMFEXPORTREPORT;

// Writes the song to pszFileName (safely: see SaveBeside): a first track
// with the song's name (track name), composer (copyright) and a tempo that
// makes one tick one millisecond, then one track per recorded track with
// its program at time 0 and every message at its millisecond. Texts are
// written as UTF-8. FALSE, with the reason in the report, when the file
// could not be written.
BOOL SongToSmf(PSONG pSong, PCSZ pszFileName, PSMFEXPORTREPORT pReport);
