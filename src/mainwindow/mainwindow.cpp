// The main window: dialog IDD_MAIN with the keyboard window, the control
// panel, the transport buttons and the File menu. It owns the MIDI
// connection and the current song.
//
// A window whose initialisation failed has no instance data and acts on
// nothing but its close; one without a song acts on no command that needs
// one.
#include "mainwindow.h"

#include "midiwin.h"
#include "recovery.h"

#include <cstdlib>

HAB hab;
HWND hwndMain;

// Volume slider: 127 increments, positions 0 to 126; channel volume takes
// the position as it is.
static const USHORT usVolumeMax = 126;

PMAINWNDPARAMS MainWindowParams(HWND hwnd)
{
    return static_cast<PMAINWNDPARAMS>(WinQueryWindowPtr(hwnd, QWL_USER));
}

void FocusKeyboard(HWND hwnd)
{
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, ID_KEYBOARD));
}

ULONG QuerySpinValue(HWND hwnd, ULONG idSpin)
{
    ULONG ulValue = 0;
    WinSendDlgItemMsg(hwnd, idSpin, SPBM_QUERYVALUE, MPFROMP(&ulValue), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID));
    return ulValue;
}

BYTE QueryChannel(HWND hwnd)
{
    // The field's limits keep it in range; a track index must be, whatever
    // the field holds.
    ULONG ulChannel = QuerySpinValue(hwnd, ID_CHANNEL);
    return static_cast<BYTE>(ulChannel < NUM_TRACKS ? ulChannel : NUM_TRACKS - 1);
}

void ApplyChannel(HWND hwnd, PMAINWNDPARAMS pThis, BOOL fAlways)
{
    BYTE bChannel = QueryChannel(hwnd);
    if (!fAlways && bChannel == pThis->bChannelApplied)
        return;
    WinSendDlgItemMsg(hwnd, ID_KEYBOARD, MWM_SETCHANNEL, MPFROMLONG(bChannel), MPVOID);
    MidiChangeProgram(pThis->pmidi, bChannel, static_cast<BYTE>(QuerySpinValue(hwnd, ID_INSTRUMENT)));
    pThis->bChannelApplied = bChannel;
}

void InitControls(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    static const struct {
        ULONG id;
        LONG lUpper;
        LONG lValue;
    } aSpin[] = {
        {ID_INSTRUMENT, 127, 0},
        {ID_ATTACK, 127, 64},
        {ID_RELEASE, 127, 64},
        {ID_CHANNEL, NUM_TRACKS - 1, 0},
    };
    for (const auto& spin : aSpin)
        WinSendDlgItemMsg(hwnd, spin.id, SPBM_SETLIMITS, MPFROMLONG(spin.lUpper), MPFROMLONG(0));
    for (const auto& spin : aSpin)
        WinSendDlgItemMsg(hwnd, spin.id, SPBM_SETCURRENTVALUE, MPFROMLONG(spin.lValue), MPVOID);

    if (pThis && pThis->psong) {
        WinSetDlgItemText(hwnd, ID_SONGNAME, pThis->psong->pszName);
        WinSetDlgItemText(hwnd, ID_COMPOSER, pThis->psong->pszComposer);
    }

    WinSendDlgItemMsg(hwnd, ID_VOLUME, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                      MPFROMLONG(125));
    static const struct {
        USHORT usTick;
        PCSZ pszText;
    } aTick[] = {{0, "0%"}, {63, "50%"}, {usVolumeMax, "100%"}};
    for (const auto& tick : aTick)
        WinSendDlgItemMsg(hwnd, ID_VOLUME, SLM_SETTICKSIZE, MPFROM2SHORT(tick.usTick, 3), MPVOID);
    for (const auto& tick : aTick)
        WinSendDlgItemMsg(hwnd, ID_VOLUME, SLM_SETSCALETEXT, MPFROMSHORT(tick.usTick), MPFROMP(tick.pszText));
}

MRESULT InitMainWindow(HWND hwnd, MPARAM /*mp1*/, MPARAM /*mp2*/)
{
    PMAINWNDPARAMS pThis = static_cast<PMAINWNDPARAMS>(calloc(1, sizeof(MAINWNDPARAMS)));
    if (!pThis)
        return MRFROMLONG(TRUE);
    pThis->pmidi = static_cast<PMIDIPARAMS>(calloc(1, sizeof(MIDIPARAMS)));
    if (!pThis->pmidi) {
        free(pThis);
        return MRFROMLONG(TRUE);
    }
    // Without a song the window still runs; the commands that need one
    // do nothing until New or Open makes one.
    pThis->psong = MidiNewSong(pThis->pmidi);
    WinSetWindowPtr(hwnd, QWL_USER, pThis);

    // Kept to be put back exactly when nothing runs any more.
    LONG cchTitle = WinQueryWindowTextLength(hwnd);
    pThis->pszTitle = static_cast<PSZ>(calloc(static_cast<size_t>(cchTitle) + 1, 1));
    if (pThis->pszTitle)
        WinQueryWindowText(hwnd, cchTitle + 1, pThis->pszTitle);

    pThis->hptrIcon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    WinSendMsg(hwnd, WM_SETICON, reinterpret_cast<MPARAM>(pThis->hptrIcon), MPVOID);

    // Not ready until InitMIDI: what the controls notify while they are set
    // up below is sent nowhere.
    pThis->pmidi->fMidiOK = FALSE;
    InitControls(hwnd);
    InitMIDI(pThis->pmidi);
    WinSendDlgItemMsg(hwnd, ID_KEYBOARD, MWM_INITMIDI, MPFROMP(pThis->pmidi), MPFROMLONG(0));
    FocusKeyboard(hwnd);
    return MRFROMLONG(FALSE);
}

static MRESULT OnInitDlg(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    WinDefDlgProc(hwnd, WM_INITDLG, mp1, mp2);
    if (!WinLoadMenu(hwnd, NULLHANDLE, ID_MAINMENU))
        return MRFROMLONG(TRUE);
    WinSendMsg(hwnd, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), MPVOID);
    return InitMainWindow(hwnd, mp1, mp2);
}

static MRESULT OnAbout(HWND hwnd, PMAINWNDPARAMS pThis)
{
    pThis->fModal = TRUE;
    WinDlgBox(HWND_DESKTOP, hwnd, WinDefDlgProc, NULLHANDLE, IDD_ABOUT, NULL);
    pThis->fModal = FALSE;
    FocusKeyboard(hwnd);
    return MRFROMLONG(0);
}

// Play or Record between the end of a recording and its report: a thread
// started now would read the track flags while the report writes them, and
// would miss the track just recorded. The report is already queued, so the
// command goes in the queue behind it, once.
static BOOL DeferredBehindReport(HWND hwnd, PMAINWNDPARAMS pThis, USHORT usCommand)
{
    if (!pThis->fReportPending || pThis->fRecording)
        return FALSE;
    WinPostMsg(hwnd, MWM_DEFERREDCOMMAND, MPFROMSHORT(usCommand), MPVOID);
    return TRUE;
}

static MRESULT OnCommand(HWND hwnd, MPARAM mp1)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    // A command's box or dialog is up: its nested loop runs no other command.
    if (!pThis || pThis->fClosed || pThis->fModal)
        return MRFROMLONG(0);
    switch (SHORT1FROMMP(mp1)) {
    case ID_PLAY:
        if (DeferredBehindReport(hwnd, pThis, ID_PLAY))
            return MRFROMLONG(0);
        return Play(hwnd);
    case ID_RECORD:
        if (DeferredBehindReport(hwnd, pThis, ID_RECORD))
            return MRFROMLONG(0);
        return Record(hwnd);
    case ID_STOP:
        return Stop(hwnd);
    case IDM_NEW:
        return New(hwnd);
    case IDM_OPEN:
        return ProcessFileLoad(hwnd, &pThis->psong);
    case IDM_SAVE:
    case IDM_SAVEAS:
        return ProcessFileSave(hwnd, pThis->psong);
    case IDM_EXIT:
        WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
        return MRFROMLONG(0);
    case ID_ABOUT:
        return OnAbout(hwnd, pThis);
    default:
        // Escape's DID_CANCEL among them: default processing would end the dialog.
        return MRFROMLONG(0);
    }
}

// Releases what the window owns apart from its instance data: the song
// (after what runs on it has ended) and the connection.
static void ReleaseSongAndMidi(HWND hwnd, PMAINWNDPARAMS pThis)
{
    // Held keys and the playback end on the output before the connection
    // closes: an external synthesizer must not keep a note on.
    EndTransport(hwnd, pThis);
    // An instrument's notes too, and nothing more may come in to sound.
    WinSendDlgItemMsg(hwnd, ID_KEYBOARD, MWM_CLOSEINPUT, MPVOID, MPVOID);
    ReplaceSong(hwnd, pThis, &pThis->psong, NULL);
    StopMidi(pThis->pmidi);
    // The keyboard window sends nothing more through the closed connection.
    pThis->pmidi->fMidiOK = FALSE;
    pThis->fClosed = TRUE;
}

// The song saved, or discarded by the user's word: nothing of it is kept
// for recovery, and the window releases what it owns.
static void CloseAsAnswered(HWND hwnd, PMAINWNDPARAMS pThis)
{
    RecoveryForget();
    ReleaseSongAndMidi(hwnd, pThis);
}

// Every way of closing comes here (File > Exit, the title bar, the window
// manager, the task list). A close refused leaves the window open with
// whatever runs still running.
static MRESULT OnClose(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (pThis && pThis->fModal)
        return MRFROMLONG(0);
    if (pThis && !pThis->fClosed && !ConfirmDiscard(hwnd, pThis))
        return MRFROMLONG(0);
    if (pThis && !pThis->fClosed)
        CloseAsAnswered(hwnd, pThis);
    WinDismissDlg(hwnd, 0);
    return MRFROMLONG(0);
}

// The session or the system ends the program. Where the user may be asked,
// unsaved changes are asked about as at Exit and the program closes; a
// Cancel asks the session not to end. Otherwise nothing is asked: the song
// is kept for recovery as it is, a running recording with it, and is on
// disk before the end that follows.
static MRESULT OnSaveApplication(HWND hwnd, MPARAM mp1)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || pThis->fClosed)
        return MRFROMLONG(0);
    if ((LONGFROMMP(mp1) & SAVEAPP_MAYASK) && !pThis->fModal) {
        if (!ConfirmDiscard(hwnd, pThis)) {
            WinCancelShutdown(hmq, FALSE);
            return MRFROMLONG(0);
        }
        CloseAsAnswered(hwnd, pThis);
        WinDismissDlg(hwnd, 0);
        return MRFROMLONG(0);
    }
    KeepRecoverable(hwnd, pThis, FALSE);
    RecoveryFlush();
    return MRFROMLONG(0);
}

static MRESULT OnDestroy(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (pThis) {
        // Destroyed without a close first (the program always closes).
        if (!pThis->fClosed)
            ReleaseSongAndMidi(hwnd, pThis);
        // The keyboard window may outlive this message by a moment: it
        // must not keep the connection record released here.
        WinSendDlgItemMsg(hwnd, ID_KEYBOARD, MWM_INITMIDI, MPVOID, MPFROMLONG(0));
        WinSetWindowPtr(hwnd, QWL_USER, NULL);
        if (pThis->hptrIcon)
            WinDestroyPointer(pThis->hptrIcon);
        if (pThis->fWatchingPlayback)
            WinStopTimer(hab, hwnd, TID_PLAYBACKWATCH);
        free(pThis->pszTitle);
        free(pThis->pmidi);
        free(pThis);
    }
    return WinDefDlgProc(hwnd, WM_DESTROY, mp1, mp2);
}

MRESULT ProcessWMControl(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    USHORT usCode = SHORT2FROMMP(mp1);
    if (pThis && !pThis->fClosed) {
        switch (SHORT1FROMMP(mp1)) {
        case ID_CHANNEL:
            if (usCode == SPBN_ENDSPIN) {
                ApplyChannel(hwnd, pThis, TRUE);
                FocusKeyboard(hwnd);
            } else if (usCode == SPBN_KILLFOCUS) {
                // A typed channel: applied as the field is left, so the notes
                // played next, the track Record takes and its header agree.
                // The focus goes where the user sent it.
                ApplyChannel(hwnd, pThis, FALSE);
            }
            break;
        case ID_INSTRUMENT:
            if (usCode == SPBN_ENDSPIN) {
                BYTE bProgram = static_cast<BYTE>(QuerySpinValue(hwnd, ID_INSTRUMENT));
                MidiChangeProgram(pThis->pmidi, QueryChannel(hwnd), bProgram);
                FocusKeyboard(hwnd);
            }
            break;
        case ID_ATTACK:
        case ID_RELEASE:
            if (usCode == SPBN_ENDSPIN) {
                ULONG idSpin = SHORT1FROMMP(mp1);
                ULONG msg = idSpin == ID_ATTACK ? MWM_SETATTACK : MWM_SETRELEASE;
                WinSendDlgItemMsg(hwnd, ID_KEYBOARD, msg, MPFROMLONG(QuerySpinValue(hwnd, idSpin)), MPVOID);
                FocusKeyboard(hwnd);
            }
            break;
        case ID_SONGNAME:
        case ID_COMPOSER:
            // Texts count as no change of their own, but go with one.
            if (usCode == EN_KILLFOCUS && HasUnsavedChanges(pThis))
                KeepRecoverable(hwnd, pThis, FALSE);
            break;
        case ID_VOLUME:
            // While the arm is dragged and once more when it comes to rest;
            // the focus stays on the slider.
            if (usCode == SLN_CHANGE || usCode == SLN_SLIDERTRACK) {
                USHORT usVolume = SHORT1FROMMP(mp2);
                if (usVolume > usVolumeMax)
                    usVolume = usVolumeMax;
                MidiChangeControl(pThis->pmidi, QueryChannel(hwnd), 7, usVolume);
            }
            break;
        default:
            break;
        }
    }
    return WinDefDlgProc(hwnd, WM_CONTROL, mp1, mp2);
}

// The keyboard window's report of a finished recording: the track it was
// started on now holds data, whatever channel is shown by now.
static MRESULT OnRecordingDone(HWND hwnd, MPARAM mp1)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || !pThis->fReportPending)
        return MRFROMLONG(0);
    pThis->fReportPending = FALSE;
    pThis->fRecording = FALSE; // also when the keyboard window ended it itself
    BOOL fDiscarded = pThis->fReportDiscarded;
    pThis->fReportDiscarded = FALSE;
    if (fDiscarded || !pThis->psong)
        return MRFROMLONG(0);
    MarkRecordedTrack(pThis, LONGFROMMP(mp1));
    KeepRecoverable(hwnd, pThis, FALSE);
    return MRFROMLONG(0);
}

// A command that waited for a recording's report. Had the report still not
// come (it always follows the end of a recording), the command is dropped
// rather than deferred again.
static MRESULT OnDeferredCommand(HWND hwnd, MPARAM mp1)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || pThis->fClosed || pThis->fModal || pThis->fReportPending)
        return MRFROMLONG(0);
    return SHORT1FROMMP(mp1) == ID_PLAY ? Play(hwnd) : Record(hwnd);
}

// Every message after which a recording or a playback may have begun or
// ended shows the state anew on its way out.
static MRESULT Shown(HWND hwnd, MRESULT mr)
{
    ShowRunningState(hwnd);
    return mr;
}

MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        return OnInitDlg(hwnd, mp1, mp2);
    case WM_COMMAND:
        return Shown(hwnd, OnCommand(hwnd, mp1));
    case WM_CLOSE:
        return Shown(hwnd, OnClose(hwnd));
    case WM_SAVEAPPLICATION:
        return OnSaveApplication(hwnd, mp1);
    case WM_DESTROY:
        return OnDestroy(hwnd, mp1, mp2);
    case WM_CONTROL:
        return ProcessWMControl(hwnd, mp1, mp2);
    case MWM_RECORDINGDONE:
        return Shown(hwnd, OnRecordingDone(hwnd, mp1));
    case MWM_DEFERREDCOMMAND:
        return Shown(hwnd, OnDeferredCommand(hwnd, mp1));
    case WM_TIMER:
        if (SHORT1FROMMP(mp1) == TID_PLAYBACKWATCH)
            return Shown(hwnd, MRFROMLONG(0));
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}
