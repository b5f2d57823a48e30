// An instrument's messages, as the MIDI service's input hands them over:
// the service has sent each at once, on the channel shown; here they go
// into the recording, through the same buffer as the keys, and their notes
// are drawn pressed as the keys' are.
#include "midiwin.h"

#include <cstdint>

#define INPUT_BATCH 64

// Called on one of the input's threads: it only posts, so the reading is
// done here, on the window thread, in the window's own time.
static void InputWaiting(PVOID pvWindow)
{
    WinPostMsg(reinterpret_cast<uintptr_t>(pvWindow), MWM_MIDIINPUT, MPVOID, MPVOID);
}

void OpenMidiInput(HWND hwnd, PWINDOWPARAMS pThis)
{
    if (pThis->fInputOpen || !pThis->pmidi || !pThis->pmidi->fMidiOK)
        return;
    MIDIINPUTSETUP setup;
    setup.ulStructLength = sizeof(setup);
    setup.minstSource = pThis->pmidi->minstApplication;
    setup.ulChannel = pThis->bMidiChannel;
    setup.pfnNotify = InputWaiting;
    setup.pvNotifyData = reinterpret_cast<PVOID>(hwnd);
    pThis->fInputOpen = MIDIOpenInput(&setup, 0) == MIDI_SUCCESS ? TRUE : FALSE;
}

// The time of the message recorded last, from the start of the recording;
// 0 before the first.
static ULONG LastRecordedTime(PWINDOWPARAMS pThis)
{
    PMSGCHUNK pChunk = pThis->pMsgChunk;
    if (pThis->ulBuffPos > 0)
        return pChunk->aMsgBuffer[pThis->ulBuffPos - 1].ulTime;
    if (pChunk->pPrevChunk)
        return pChunk->pPrevChunk->aMsgBuffer[CHUNK_MSGS - 1].ulTime;
    return 0;
}

// A message is recorded at the moment it arrived. That can lie before the
// start of the recording (it came in just before Record) or before a key
// recorded meanwhile, and a track's times must not go back: it is then
// recorded at the start, or with that key.
static void RecordInput(HWND hwnd, PWINDOWPARAMS pThis, MESSAGE message)
{
    // A chunk without room is the recording that ends for want of memory.
    if (!pThis->fRecording || pThis->ulBuffPos >= CHUNK_MSGS)
        return;
    LONG lSinceStart = static_cast<LONG>(message.ulTime - pThis->ulStartTime);
    ULONG ulTime = lSinceStart > 0 ? static_cast<ULONG>(lSinceStart) : 0;
    ULONG ulLast = LastRecordedTime(pThis);
    if (ulTime < ulLast)
        ulTime = ulLast;
    message.ulTime = pThis->ulStartTime + ulTime;
    AddMsgToBuffer(hwnd, pThis, &message);
}

static void InvalidateNote(HWND hwnd, BYTE bNote)
{
    for (UCHAR uchScan = KEYTABLE_FIRST; uchScan <= KEYTABLE_LAST; uchScan++)
        if (KeyTable[uchScan - KEYTABLE_FIRST] == bNote)
            InvalidateKey(hwnd, uchScan);
}

static void SetInputNote(HWND hwnd, PWINDOWPARAMS pThis, BYTE bNote, BYTE fHeld)
{
    if (pThis->afInputNote[bNote] == fHeld)
        return;
    pThis->afInputNote[bNote] = fHeld;
    InvalidateNote(hwnd, bNote);
}

// No note of the instrument is drawn held any more.
static void ReleaseInputNotes(HWND hwnd, PWINDOWPARAMS pThis)
{
    for (int iNote = 0; iNote < 128; iNote++)
        SetInputNote(hwnd, pThis, static_cast<BYTE>(iNote), 0);
}

// Note On and Off, and All Notes Off or All Sound Off, change what is drawn.
static void ShowInput(HWND hwnd, PWINDOWPARAMS pThis, ULONG ulMessage)
{
    BYTE bKind = ulMessage & 0xF0;
    BYTE bData1 = (ulMessage >> 8) & 0x7F;
    BYTE bData2 = (ulMessage >> 16) & 0x7F;
    if (bKind == 0x90 || bKind == 0x80) {
        SetInputNote(hwnd, pThis, bData1, bKind == 0x90 && bData2 > 0);
    } else if (bKind == 0xB0 && (bData1 == 123 || bData1 == 120)) {
        ReleaseInputNotes(hwnd, pThis);
    }
}

void ReadMidiInput(HWND hwnd, PWINDOWPARAMS pThis)
{
    if (!pThis->fInputOpen)
        return;
    MESSAGE aBatch[INPUT_BATCH];
    ULONG cRead = 0;
    do {
        if (MIDIReadInput(aBatch, INPUT_BATCH, &cRead, 0) != MIDI_SUCCESS)
            return;
        for (ULONG i = 0; i < cRead; i++) {
            RecordInput(hwnd, pThis, aBatch[i]);
            ShowInput(hwnd, pThis, aBatch[i].msg.ulMessage);
        }
    } while (cRead == INPUT_BATCH);
}

void EndInputNotes(HWND hwnd, PWINDOWPARAMS pThis)
{
    if (!pThis->fInputOpen)
        return;
    // What came in before goes into the recording before the Note Offs.
    ReadMidiInput(hwnd, pThis);
    MIDIEndInputNotes(0);
    ReadMidiInput(hwnd, pThis);
}

void SetInputChannel(HWND hwnd, PWINDOWPARAMS pThis, BYTE bChannel)
{
    if (!pThis->fInputOpen)
        return;
    ReadMidiInput(hwnd, pThis);
    MIDISetInputChannel(bChannel, 0);
    ReadMidiInput(hwnd, pThis);
}

void CloseMidiInput(HWND hwnd, PWINDOWPARAMS pThis)
{
    if (!pThis->fInputOpen)
        return;
    EndInputNotes(hwnd, pThis);
    MIDICloseInput(0);
    pThis->fInputOpen = FALSE;
    ReleaseInputNotes(hwnd, pThis);
}

BOOL IsInputKey(PWINDOWPARAMS pThis, UCHAR uchScan)
{
    if (uchScan < KEYTABLE_FIRST || uchScan > KEYTABLE_LAST)
        return FALSE;
    BYTE bNote = KeyTable[uchScan - KEYTABLE_FIRST];
    return bNote != 0 && pThis->afInputNote[bNote];
}
