// A song from a Standard MIDI File (formats 0 and 1).
#pragma once

#include <os2def.h>

#include <cstddef>

#include "midiutil.h"

typedef struct _SMFIMPORTREPORT {
    ULONG cSysex;        // SysEx messages, which a song cannot hold
    ULONG cMeta;         // meta events other than the song's texts, tempo and end of track
    BOOL fTextCut;       // a text longer than a song file holds was cut
    char szError[160];   // why the file was refused
} SMFIMPORTREPORT, *PSMFIMPORTREPORT;

// Builds a new song (owned by the caller) from the bytes of a file, or
// returns NULL with the reason in the report. Every channel's messages go
// to the track of that channel, at their times in ms from the start of the
// file; Note On of velocity 0 becomes the Note Off the keyboard records
// (status 0x80, velocity 64). A channel's first Program Change becomes its
// track's program when no note comes before it, and leaves the messages
// when it is the channel's first message. The song's name and composer are
// the first track's name and copyright, as a new song has them otherwise.
PSONG SmfToSong(const BYTE* pb, size_t cb, PSMFIMPORTREPORT pReport);
