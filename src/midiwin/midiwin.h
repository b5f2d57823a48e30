// The keyboard window, class "MidiWin": the computer keyboard as a
// three-octave piano keyboard that sends, records and draws its notes.
#pragma once

#include <os2.h>

#include "midiutil.h"
#include "quorvelids.h"

// The message queue of the window thread, created by the program's entry.
// The key labels are obtained in its code page.
extern HMQ hmq;

// Scan codes that note input looks up, and the size of KeyTable.
#define KEYTABLE_FIRST 3
#define KEYTABLE_LAST 53
#define KEYTABLE_SIZE (KEYTABLE_LAST - KEYTABLE_FIRST + 1)

#define NUM_MAJOR_KEYS 21
#define NUM_MINOR_KEYS 15

// A note this window has started and not yet ended, kept per scan code:
// its Note Off goes on the channel and note of its Note On, and a release
// with no note of this window behind it (the press went elsewhere, or the
// note was ended by a focus change or a stop) sends nothing.
typedef struct _SOUNDINGKEY {
    BYTE fSounding; // a Note On was sent and no Note Off yet
    BYTE bChannel;  // channel of that Note On
    BYTE bNote;     // note of that Note On
} SOUNDINGKEY, *PSOUNDINGKEY;

// Per-window record, in window word 0, allocated zero-filled on WM_CREATE
// and freed on WM_DESTROY together with the two label blocks.
typedef struct _WINDOWPARAMS {
    BOOL fIsSelected;       // the window has the input focus
    PCHAR pchMajorKeys;     // 21 labels of the white keys + 0, or NULL
    PCHAR pchMinorKeys;     // 15 labels of the black keys + 0, or NULL
    PMIDIPARAMS pmidi;      // the connection, owned by the main window
    BYTE bMidiChannel;      // 0 to 15
    BYTE bMidiAttack;       // Note On velocity
    BYTE bMidiRelease;      // Note Off velocity
    BOOL fRecording;
    PMSGCHUNK pMsgChunk;    // chunk being filled; owned by the track
    ULONG ulBuffLen;        // capacity given with MWM_STARTRECORDING
    ULONG ulBuffPos;        // messages in pMsgChunk, index of its next slot
    ULONG ulTotalMsgs;      // messages recorded since the start
    ULONG ulStartTime;      // service clock at the start of the recording
    SOUNDINGKEY aSounding[KEYTABLE_LAST + 1]; // indexed by scan code
    BOOL fInputOpen;        // the MIDI input is open and plays through pmidi
    BYTE afInputNote[128];  // the instrument holds this note on (as read from the input)
} WINDOWPARAMS, *PWINDOWPARAMS;

// Window procedure of the class "MidiWin" (no class style, 4 bytes of
// window data: the PWINDOWPARAMS).
MRESULT MidiWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// --- Key layout ----------------------------------------------------------
// MIDI note per scan code, entry s - KEYTABLE_FIRST; 0 for rows' other keys.
extern const BYTE KeyTable[KEYTABLE_SIZE];
// Scan codes of the white and the black keys, lowest note first.
extern const BYTE abMajorScan[NUM_MAJOR_KEYS];
extern const BYTE abMinorScan[NUM_MINOR_KEYS];
// Fills pchMajorKeys and pchMinorKeys from the keyboard device; FALSE (and
// both NULL) when the device cannot be opened or a block cannot be had.
BOOL GetKeyboardCodes(HWND hwnd, PWINDOWPARAMS pThis);

// --- Note input ------------------------------------------------------------
// WM_CHAR: plays the piano keys; everything else goes to default processing.
MRESULT ProcessWMChar(HWND hwnd, MPARAM mp1, MPARAM mp2);
// Ends every note this window has sounded and not yet ended (focus loss,
// the end of a recording or a playback), recording the Note Offs while a
// recording runs.
void EndSoundingNotes(HWND hwnd, PWINDOWPARAMS pThis);

// --- Recording buffer ------------------------------------------------------------
// Appends a sent message to the recording; chains a new chunk when one fills.
void AddMsgToBuffer(HWND hwnd, PWINDOWPARAMS pThis, PMESSAGE pMessage);

// --- MIDI input ------------------------------------------------------------
// What an instrument plays comes in through the MIDI service, which sends
// it at once; the keyboard window reads it back to record it and to draw
// its notes pressed. All of it runs on the window thread.
// Opens the input on the connection and the channel the window plays on.
void OpenMidiInput(HWND hwnd, PWINDOWPARAMS pThis);
// MWM_MIDIINPUT: reads what waits, records it while a recording runs and
// draws the notes of the drawn range as they start and end.
void ReadMidiInput(HWND hwnd, PWINDOWPARAMS pThis);
// Ends the notes and the sustain pedal the instrument holds on, with their
// Note Offs in the recording (a stop, the end of a recording).
void EndInputNotes(HWND hwnd, PWINDOWPARAMS pThis);
// The input plays on this channel from now; notes held are ended first.
void SetInputChannel(HWND hwnd, PWINDOWPARAMS pThis, BYTE bChannel);
// Ends the input's notes and closes it.
void CloseMidiInput(HWND hwnd, PWINDOWPARAMS pThis);
// Whether the key of this scan code is held by the instrument.
BOOL IsInputKey(PWINDOWPARAMS pThis, UCHAR uchScan);

// --- Painting ------------------------------------------------------------------
// Draws the window; keys wholly outside prclPaint (when given) are left out.
MRESULT PaintMidiWin(HWND hwnd, HPS hps, PRECTL prclPaint = NULL);
// Asks for the key of this scan code to be drawn again, alone: its note has
// started or ended. Scan codes of no drawn key ask for nothing.
void InvalidateKey(HWND hwnd, UCHAR uchScan);
MRESULT DrawSelectionBorder(HWND hwnd, HPS hps, BOOL fSelected);
