// The MIDI engine: the connection to the MIDI service, the song model and
// the playback thread.
#pragma once

#include <bsedos.h>
#include <midisvc.h>
#include <os2def.h>

// --- MIDI port -------------------------------------------------------------
// The one connection of the process, owned by the main window. The keyboard
// window and each playback thread hold a pointer to it without owning it.
typedef struct _MIDIPARAMS {
    BOOL fMidiOK;            // FALSE until InitMIDI completed with a usable service
    MINSTANCE minstApplication;
    MINSTANCE minstHardware; // 0 while none has been found
    PULONG pulMidiTime;      // the service's current-time counter; read with MIDIReadTime
} MIDIPARAMS, *PMIDIPARAMS;

// Start, stop and end of a playback (see MidiPlaySong).
extern HEV hevStartSequencer;
extern HEV hevStopPlayback;
extern HEV hevSequencerStopped;

void InitMIDI(PMIDIPARAMS pmidi);
void StopMidi(PMIDIPARAMS pmidi);
void MidiChangeProgram(PMIDIPARAMS pmidi, BYTE bChannel, BYTE bProgram);
void MidiChangeControl(PMIDIPARAMS pmidi, BYTE bChannel, BYTE bControl, USHORT usValue);
void MidiPanic(PMIDIPARAMS pmidi);

// --- Messages ------------------------------------------------------------------
// Whether a packed message (status byte lowest) is a channel message that
// may go to a synthesizer: a status byte of 0x80 to 0xEF followed by the data
// bytes it needs (one for Program Change and Channel Pressure, two for the
// others), each below 0x80. The bytes a message does not use are not looked
// at: the program writes them as 0, and nothing sends them.
BOOL MidiIsWellFormed(ULONG ulMessage);

// --- Song model --------------------------------------------------------------
#define TRACK_EMPTY 0
#define TRACK_RECORDED 1
#define TRACK_RECORDING 2

#define NUM_TRACKS 16
#define CHUNK_MSGS 100

typedef struct _MIDIMSG {
    ULONG ulTime;    // ms after the start of the recording that produced it
    ULONG ulMessage; // packed as for the MIDI service, status byte lowest
} MIDIMSG, *PMIDIMSG;

typedef struct _MSGCHUNK {
    struct _MSGCHUNK* pPrevChunk;
    struct _MSGCHUNK* pNextChunk;
    ULONG ulBuffLen; // valid messages from the start of aMsgBuffer, 0 to 100
    MIDIMSG aMsgBuffer[CHUNK_MSGS];
} MSGCHUNK, *PMSGCHUNK;

typedef struct _TRACK {
    BYTE bProgram;
    BYTE bFlags; // TRACK_EMPTY, TRACK_RECORDED or TRACK_RECORDING
    ULONG ulNumMsgs;
    PMSGCHUNK pMsgChunk;
} TRACK, *PTRACK;

typedef struct _SONG {
    PSZ pszName;
    PSZ pszComposer;
    ULONG ulTrackFlags; // reserved, always 0
    TRACK aTrack[NUM_TRACKS];
} SONG, *PSONG;

// A new empty song, or NULL when memory is exhausted (nothing left allocated).
// The argument is not used.
PSONG MidiNewSong(PMIDIPARAMS pmidi);
// Releases the song, its strings and every chunk of every track.
void MidiClearSong(PSONG pSong);
// Releases a chain of chunks, following pNextChunk.
void MidiFreeChunks(PMSGCHUNK pChunk);
// A new empty chunk chained after pLast, or as the track's first when pLast
// is NULL; NULL when memory runs out (the chain is then unchanged).
PMSGCHUNK MidiChainChunk(PTRACK pTrack, PMSGCHUNK pLast);
// Appends messages to a track not being recorded, filling its last chunk
// and then new ones; the track counts them and is TRACK_RECORDED once it
// holds any. FALSE when a chunk cannot be allocated: the messages appended
// until then stay, counted.
BOOL MidiAppendMessages(PTRACK pTrack, const MIDIMSG* pMsgs, ULONG cMsgs);

// --- Playback thread -------------------------------------------------------------
typedef struct _PBTHREADPARAMS {
    HWND hwndOwner;
    PMIDIPARAMS pMidi;
    PSONG pSong;
} PBTHREADPARAMS, *PPBTHREADPARAMS;

// Thread entry for _beginthread: plays the song's recorded tracks merged in
// time. Releases its argument record as it ends.
void MidiPlaySong(void* ppb);
