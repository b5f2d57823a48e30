// A song as a Standard MIDI File of format 1.
#pragma once

#include <os2def.h>

#include <cstdio>

#include "midiutil.h"

typedef struct _SMFEXPORTREPORT {
    ULONG cSkipped;     // messages that are no MIDI channel messages, which a MIDI file cannot hold
    char szError[160];  // why the file was not written
} SMFEXPORTREPORT, *PSMFEXPORTREPORT;

// Writes the song to pszOut, a file name or "-" for standard output (see
// SaveOutput): a first track with the song's name (track name), composer
// (copyright) and a tempo that makes one tick one millisecond, then one
// track per recorded track with its program at time 0 and every message at
// its millisecond. Texts are written as UTF-8. FALSE, with the reason in
// the report, when the file could not be written.
BOOL SongToSmf(PSONG pSong, PCSZ pszOut, PSMFEXPORTREPORT pReport);

// The file SongToSmf writes, front to back into f, which may be a pipe: each
// track's length is counted before the track is written. Any gap between
// two messages is kept (one a variable-length time cannot span is bridged
// by restating the tempo), texts of any length are kept whole, and a track
// whose messages are out of time order is written in order. Time and
// memory grow with the song alone; only a track out of order is copied.
// FALSE with the reason in the report when the song cannot be written (or
// f failed).
BOOL WriteSmfStream(FILE* f, PSONG pSong, PSMFEXPORTREPORT pReport);
