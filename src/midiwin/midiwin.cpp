// The keyboard window's procedure and its own message protocol.
#include "midiwin.h"

#include <cstdlib>

HMQ hmq;

// Presentation space and paint rectangle of the message being handled;
// shared by all instances because neither outlives one message.
static HPS hps;
static RECTL rclPaint;

static PWINDOWPARAMS ThisOf(HWND hwnd)
{
    return static_cast<PWINDOWPARAMS>(WinQueryWindowPtr(hwnd, QWL_USER));
}

static MRESULT OnCreate(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    WinDefWindowProc(hwnd, WM_CREATE, mp1, mp2);
    PWINDOWPARAMS pThis = static_cast<PWINDOWPARAMS>(calloc(1, sizeof(WINDOWPARAMS)));
    if (!pThis)
        return MRFROMLONG(TRUE);
    WinSetWindowPtr(hwnd, QWL_USER, pThis);
    // Without labels the window still plays; the keys are drawn blank.
    GetKeyboardCodes(hwnd, pThis);
    return MRFROMLONG(0);
}

static MRESULT OnDestroy(HWND hwnd, PWINDOWPARAMS pThis)
{
    CloseMidiInput(hwnd, pThis);
    WinSetWindowPtr(hwnd, QWL_USER, NULL);
    free(pThis->pchMajorKeys);
    free(pThis->pchMinorKeys);
    free(pThis);
    return MRFROMLONG(0);
}

static MRESULT OnSetFocus(HWND hwnd, PWINDOWPARAMS pThis, MPARAM mp2)
{
    pThis->fIsSelected = SHORT1FROMMP(mp2) != 0 ? TRUE : FALSE;
    // A key held while the focus leaves has its release delivered to
    // another window; end its note here so it does not hang.
    if (!pThis->fIsSelected)
        EndSoundingNotes(hwnd, pThis);
    hps = WinGetPS(hwnd);
    DrawSelectionBorder(hwnd, hps, pThis->fIsSelected);
    WinReleasePS(hps);
    return MRFROMLONG(0);
}

// The user switched keyboard layouts: the keys get the labels of the new
// one; the notes, which go by scan code, and everything else stay.
static MRESULT OnLayoutChanged(HWND hwnd, PWINDOWPARAMS pThis)
{
    free(pThis->pchMajorKeys);
    free(pThis->pchMinorKeys);
    pThis->pchMajorKeys = NULL;
    pThis->pchMinorKeys = NULL;
    GetKeyboardCodes(hwnd, pThis);
    WinInvalidateRect(hwnd, NULL, FALSE);
    return MRFROMLONG(0);
}

static MRESULT OnPaint(HWND hwnd)
{
    hps = WinBeginPaint(hwnd, NULLHANDLE, &rclPaint);
    PaintMidiWin(hwnd, hps, &rclPaint);
    WinEndPaint(hps);
    return MRFROMLONG(0);
}

static MRESULT OnInitMidi(HWND hwnd, PWINDOWPARAMS pThis, MPARAM mp1, MPARAM mp2)
{
    // The input plays through the connection: it ends with it.
    CloseMidiInput(hwnd, pThis);
    pThis->pmidi = static_cast<PMIDIPARAMS>(PVOIDFROMMP(mp1));
    pThis->bMidiChannel = CHAR1FROMMP(mp2);
    pThis->bMidiRelease = 64;
    pThis->bMidiAttack = 64;
    if (pThis->pmidi) {
        MidiChangeProgram(pThis->pmidi, pThis->bMidiChannel, 0);
        MidiChangeControl(pThis->pmidi, pThis->bMidiChannel, 7, 127);
        OpenMidiInput(hwnd, pThis);
    }
    return MRFROMLONG(0);
}

static MRESULT OnStartRecording(PWINDOWPARAMS pThis, MPARAM mp1, MPARAM mp2)
{
    // No chunk to fill is no recording.
    if (pThis->fRecording || !PVOIDFROMMP(mp1))
        return MRFROMLONG(0);
    pThis->pMsgChunk = static_cast<PMSGCHUNK>(PVOIDFROMMP(mp1));
    pThis->ulBuffLen = LONGFROMMP(mp2);
    pThis->ulBuffPos = 0;
    pThis->ulTotalMsgs = 0;
    pThis->fRecording = TRUE;
    DosBeep(500, 50);
    // Read after the tone, so the recording counts from when it was heard.
    // A connection without a time counter starts the recording at 0.
    if (pThis->pmidi && pThis->pmidi->pulMidiTime)
        pThis->ulStartTime = MIDIReadTime(pThis->pmidi->pulMidiTime);
    else
        pThis->ulStartTime = 0;
    return MRFROMLONG(0);
}

// Also the main window's word that a stop silences everything: held keys
// and the notes an instrument holds end here, recording or not, with their
// Note Offs at the stop time (in the recording too, so no track ends with a
// note on), and the keys' late releases send nothing.
static MRESULT OnStopRecording(HWND hwnd, PWINDOWPARAMS pThis)
{
    // A chunk without room is the recording that ends for want of memory:
    // nothing more can go into it.
    if (!pThis->fRecording || pThis->ulBuffPos < CHUNK_MSGS) {
        EndSoundingNotes(hwnd, pThis);
        EndInputNotes(hwnd, pThis);
    }
    // Chaining a chunk for those Note Offs may have failed and ended the
    // recording already.
    if (!pThis->fRecording)
        return MRFROMLONG(0);
    pThis->fRecording = FALSE;
    pThis->pMsgChunk->ulBuffLen = pThis->ulBuffPos;
    DosBeep(500, 50);
    WinPostMsg(WinQueryWindow(hwnd, QW_PARENT), MWM_RECORDINGDONE, MPFROMLONG(pThis->ulTotalMsgs), MPVOID);
    return MRFROMLONG(0);
}

MRESULT MidiWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE)
        return OnCreate(hwnd, mp1, mp2);

    // Every other handler needs the record; a window without one (creation
    // abandoned) gets default processing only.
    PWINDOWPARAMS pThis = ThisOf(hwnd);
    if (!pThis)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);

    switch (msg) {
    case WM_DESTROY:
        return OnDestroy(hwnd, pThis);
    case WM_SETFOCUS:
        return OnSetFocus(hwnd, pThis, mp2);
    case WM_PAINT:
        return OnPaint(hwnd);
    case WM_KBDLAYOUTCHANGED:
        return OnLayoutChanged(hwnd, pThis);
    case WM_CHAR:
        return ProcessWMChar(hwnd, mp1, mp2);
    case WM_BUTTON1CLICK:
        // Clicks only take the focus; they never play notes.
        if (!pThis->fIsSelected)
            WinSetFocus(HWND_DESKTOP, hwnd);
        return MRFROMLONG(0);
    case MWM_SETATTACK:
        pThis->bMidiAttack = CHAR1FROMMP(mp1);
        return MRFROMLONG(0);
    case MWM_SETRELEASE:
        pThis->bMidiRelease = CHAR1FROMMP(mp1);
        return MRFROMLONG(0);
    case MWM_INITMIDI:
        return OnInitMidi(hwnd, pThis, mp1, mp2);
    case MWM_STARTRECORDING:
        return OnStartRecording(pThis, mp1, mp2);
    case MWM_STOPRECORDING:
        return OnStopRecording(hwnd, pThis);
    case MWM_SETCHANNEL:
        // The main window sends the program change for the new channel.
        pThis->bMidiChannel = CHAR1FROMMP(mp1);
        SetInputChannel(hwnd, pThis, pThis->bMidiChannel);
        return MRFROMLONG(0);
    case MWM_MIDIINPUT:
        ReadMidiInput(hwnd, pThis);
        return MRFROMLONG(0);
    case MWM_CLOSEINPUT:
        CloseMidiInput(hwnd, pThis);
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}
