// Key messages to Note On and Note Off: each goes to the device at once
// and, while a recording runs, into the recording.
#include "midiwin.h"

// Filled by each note event; only the window thread touches it, and the
// service is done with it when the send returns.
static MESSAGE aMessage;

// Tab, Enter and the like lie among the played scan codes but stay the
// dialog's, as do the right bracket, apostrophe, grave accent and backslash.
static bool IsExcludedScan(UCHAR uchScan)
{
    switch (uchScan) {
    case 13: // equals sign
    case 14: // Backspace
    case 15: // Tab
    case 27: // right bracket
    case 28: // Enter
    case 29: // left Ctrl
    case 40: // apostrophe
    case 41: // grave accent
    case 42: // left Shift
    case 43: // backslash
        return true;
    default:
        return false;
    }
}

// Sends one note message now and records it while recording; the message is
// sent before it is recorded.
static void SendNote(HWND hwnd, PWINDOWPARAMS pThis, BYTE bStatus, BYTE bNote, BYTE bVelocity)
{
    PMIDIPARAMS pmidi = pThis->pmidi;
    aMessage.ulSourceInstance = pmidi->minstApplication;
    aMessage.ulTime = MIDIReadTime(pmidi->pulMidiTime);
    aMessage.ulTrack = 0;
    aMessage.msg.bytes.bStatus = bStatus;
    aMessage.msg.bytes.abData[0] = bNote;
    aMessage.msg.bytes.abData[1] = bVelocity;
    MIDISendMessages(&aMessage, 1, 0);
    if (pThis->fRecording)
        AddMsgToBuffer(hwnd, pThis, &aMessage);
}

// The Note Off of a sounding key, on the channel and note of its Note On:
// a channel changed while the key was held must not leave the note on.
// The key is drawn released after the message has gone.
static void EndNote(HWND hwnd, PWINDOWPARAMS pThis, UCHAR uchScan)
{
    PSOUNDINGKEY pKey = &pThis->aSounding[uchScan];
    pKey->fSounding = 0;
    SendNote(hwnd, pThis, static_cast<BYTE>(0x80 + pKey->bChannel), pKey->bNote, pThis->bMidiRelease);
    InvalidateKey(hwnd, uchScan);
}

MRESULT ProcessWMChar(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PWINDOWPARAMS pThis = static_cast<PWINDOWPARAMS>(WinQueryWindowPtr(hwnd, QWL_USER));
    USHORT fsFlags = SHORT1FROMMP(mp1);
    if (!pThis || !(fsFlags & KC_SCANCODE))
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    UCHAR uchScan = CHAR4FROMMP(mp1);
    bool fPlayedRow = uchScan >= KEYTABLE_FIRST && uchScan <= KEYTABLE_LAST && !IsExcludedScan(uchScan);
    // A key let go while a modifier is held still ends the note its press
    // started; only presses with a modifier belong to the dialog.
    if (fPlayedRow && (fsFlags & KC_KEYUP) && pThis->aSounding[uchScan].fSounding && pThis->pmidi &&
        pThis->pmidi->fMidiOK) {
        EndNote(hwnd, pThis, uchScan);
        return MRFROMLONG(TRUE);
    }
    if (fsFlags & (KC_SHIFT | KC_ALT | KC_CTRL))
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    if (!fPlayedRow)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);
    // Without a usable connection (none yet, or no time counter) a key
    // must not reach it.
    if (!pThis->pmidi || !pThis->pmidi->fMidiOK)
        return WinDefWindowProc(hwnd, WM_CHAR, mp1, mp2);

    // The rows' keys without a drawn key play nothing; they stay the
    // keyboard's, so a letter among them cannot reach a dialog mnemonic.
    BYTE bNote = KeyTable[uchScan - KEYTABLE_FIRST];
    if (bNote == 0)
        return MRFROMLONG(TRUE);
    PSOUNDINGKEY pKey = &pThis->aSounding[uchScan];
    // The release is tested before the repeat, so it is never taken for
    // one. A release whose press this window did not play sends nothing.
    if (fsFlags & KC_KEYUP) {
        if (pKey->fSounding)
            EndNote(hwnd, pThis, uchScan);
    } else if (!(fsFlags & KC_PREVDOWN)) {
        // A held key plays its note once. A press whose release never came
        // here ends the note it left on before playing again.
        if (pKey->fSounding)
            EndNote(hwnd, pThis, uchScan);
        pKey->fSounding = 1;
        pKey->bChannel = pThis->bMidiChannel;
        pKey->bNote = bNote;
        SendNote(hwnd, pThis, static_cast<BYTE>(0x90 + pThis->bMidiChannel), bNote, pThis->bMidiAttack);
        // Drawn pressed once the note is on its way, not before.
        InvalidateKey(hwnd, uchScan);
    }
    return MRFROMLONG(TRUE);
}

void EndSoundingNotes(HWND hwnd, PWINDOWPARAMS pThis)
{
    if (!pThis->pmidi || !pThis->pmidi->fMidiOK)
        return;
    for (UCHAR uchScan = KEYTABLE_FIRST; uchScan <= KEYTABLE_LAST; uchScan++)
        if (pThis->aSounding[uchScan].fSounding)
            EndNote(hwnd, pThis, uchScan);
}
