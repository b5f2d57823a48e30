// The transport commands Play, Record and Stop, and the start of a playback
// thread.
//
// At most one playback thread runs at a time, and the main window knows its
// id: a command that restarts a playback, or that releases the song or a
// chain the thread may have taken, first asks it to stop and waits until it
// has ended. Every started thread gets exactly one start signal, right after
// it was started, so no thread is ever left waiting for one.
#include "mainwindow.h"

#include <cstdlib>
#include <cstring>

long BeginPlayback(HWND hwnd, PMIDIPARAMS pMidi, PSONG pSong)
{
    PPBTHREADPARAMS ppbParams = static_cast<PPBTHREADPARAMS>(calloc(1, sizeof(PBTHREADPARAMS)));
    if (!ppbParams)
        return 0;
    ppbParams->hwndOwner = hwnd;
    ppbParams->pMidi = pMidi;
    ppbParams->pSong = pSong;

    ULONG ulPostCt = 0;
    DosResetEventSem(hevStopPlayback, &ulPostCt);
    int iTid = _beginthread(MidiPlaySong, NULL, 4096, ppbParams);
    if (iTid <= 0) {
        // No thread took the record: it is still ours to release.
        free(ppbParams);
        return iTid;
    }
    DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, static_cast<ULONG>(iTid));
    return iTid; // the record now belongs to the thread
}

// Whether the playback thread still runs. One that has ended by itself is
// collected and forgotten here.
static BOOL PlaybackRuns(PMAINWNDPARAMS pThis)
{
    if (pThis->tidPlayback == 0)
        return FALSE;
    TID tid = pThis->tidPlayback;
    if (DosWaitThread(&tid, DCWW_NOWAIT) == ERROR_THREAD_NOT_TERMINATED)
        return TRUE;
    pThis->tidPlayback = 0;
    return FALSE;
}

// Starts a playback thread and records its id; the caller posts the start
// signal once it is ready.
static void StartThread(HWND hwnd, PMAINWNDPARAMS pThis)
{
    ULONG ulPostCt = 0;
    DosResetEventSem(hevStartSequencer, &ulPostCt);
    long iTid = BeginPlayback(hwnd, pThis->pmidi, pThis->psong);
    pThis->tidPlayback = iTid > 0 ? static_cast<TID>(iTid) : 0;
}

void EndTransport(HWND hwnd, PMAINWNDPARAMS pThis)
{
    DosPostEventSem(hevStopPlayback);
    // The keyboard window closes the last chunk now and posts its report;
    // it ignores this when it is not recording.
    WinSendDlgItemMsg(hwnd, ID_KEYBOARD, MWM_STOPRECORDING, MPVOID, MPVOID);
    pThis->fRecording = FALSE;
    DosWaitEventSem(hevSequencerStopped, 200);
    // The thread may have been started too recently to have reset the end
    // signal yet, and it drains what it handed over before it ends: only
    // its end tells that it no longer reads the song and that nothing of
    // it can sound after the All Notes Off below.
    if (pThis->tidPlayback != 0) {
        TID tid = pThis->tidPlayback;
        DosWaitThread(&tid, DCWW_WAIT);
        pThis->tidPlayback = 0;
    }
    MidiPanic(pThis->pmidi);
}

void EndTransportIfRunning(HWND hwnd, PMAINWNDPARAMS pThis)
{
    if (PlaybackRuns(pThis) || pThis->fRecording)
        EndTransport(hwnd, pThis);
}

void MarkRecordedTrack(PMAINWNDPARAMS pThis, ULONG ulNumMsgs)
{
    PTRACK pTrack = &pThis->psong->aTrack[pThis->ulRecordingTrack];
    pTrack->bFlags = TRACK_RECORDED;
    pTrack->ulNumMsgs = ulNumMsgs;
    if (ulNumMsgs > 0)
        pThis->fUnsaved = TRUE;
}

void FinishRecordingNow(HWND hwnd, PMAINWNDPARAMS pThis)
{
    if (pThis->fRecording)
        EndTransport(hwnd, pThis);
    if (!pThis->fReportPending || pThis->fReportDiscarded || !pThis->psong)
        return;
    // The keyboard window has closed the chain: every chunk but the last
    // holds its full count, the last what it got, and together they are
    // the count its report carries.
    ULONG ulNumMsgs = 0;
    for (PMSGCHUNK p = pThis->psong->aTrack[pThis->ulRecordingTrack].pMsgChunk; p; p = p->pNextChunk)
        ulNumMsgs += p->ulBuffLen;
    MarkRecordedTrack(pThis, ulNumMsgs);
    KeepRecoverable(hwnd, pThis, FALSE);
    // The report still comes, and then changes nothing.
    pThis->fReportDiscarded = TRUE;
}

// The dialog's title followed by the state's string, or the title alone.
static void ShowTitle(HWND hwnd, PMAINWNDPARAMS pThis, ULONG idsState)
{
    if (!pThis->pszTitle)
        return;
    if (idsState == 0) {
        WinSetWindowText(hwnd, pThis->pszTitle);
        return;
    }
    CHAR szState[64] = "";
    WinLoadString(hab, NULLHANDLE, idsState, sizeof(szState), szState);
    static const char szBetween[] = " - ";
    size_t cb = strlen(pThis->pszTitle) + sizeof(szBetween) + strlen(szState);
    PSZ pszShown = static_cast<PSZ>(calloc(cb, 1));
    if (!pszShown)
        return; // the title stays as it was
    strcpy(pszShown, pThis->pszTitle);
    strcat(pszShown, szBetween);
    strcat(pszShown, szState);
    WinSetWindowText(hwnd, pszShown);
    free(pszShown);
}

void ShowRunningState(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis)
        return;
    BOOL fPlaying = PlaybackRuns(pThis);
    if (fPlaying != pThis->fWatchingPlayback) {
        if (fPlaying)
            WinStartTimer(hab, hwnd, TID_PLAYBACKWATCH, PLAYBACKWATCH_MS);
        else
            WinStopTimer(hab, hwnd, TID_PLAYBACKWATCH);
        pThis->fWatchingPlayback = fPlaying;
    }
    ULONG idsState = pThis->fRecording ? IDS_RECORDING : fPlaying ? IDS_PLAYING : 0;
    if (idsState == pThis->idsShown)
        return;
    ShowTitle(hwnd, pThis, idsState);
    WinSendDlgItemMsg(hwnd, ID_RECORD, BM_SETHILITE, MPFROMSHORT(pThis->fRecording), MPVOID);
    pThis->idsShown = idsState;
}

MRESULT Play(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    // During a recording the accompaniment already plays.
    if (pThis && pThis->psong && !pThis->fRecording) {
        // A second Play starts the song again from the beginning.
        EndTransportIfRunning(hwnd, pThis);
        StartThread(hwnd, pThis);
        DosPostEventSem(hevStartSequencer);
    }
    FocusKeyboard(hwnd);
    return MRFROMLONG(0);
}

// Asks before a track in use is recorded over; FALSE when the user keeps
// it. A playback goes on while the question is up, and after a No.
static BOOL MayRecordOver(HWND hwnd, PMAINWNDPARAMS pThis, PTRACK pTrack)
{
    if (pTrack->bFlags == TRACK_EMPTY)
        return TRUE;
    pThis->fModal = TRUE;
    ULONG ulAnswer = MessageBox(hwnd, IDMSG_TRACKINUSE, MB_YESNO | MB_WARNING);
    pThis->fModal = FALSE;
    return ulAnswer == MBID_YES;
}

void BeginRecording(HWND hwnd, PSONG pSong)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || !pSong || !WinWindowFromID(hwnd, ID_KEYBOARD))
        return;
    BYTE bTrack = QueryChannel(hwnd);
    PTRACK pTrack = &pSong->aTrack[bTrack];
    if (!MayRecordOver(hwnd, pThis, pTrack))
        return;
    // The accompaniment starts anew with the recording. Once the old
    // playback has ended nobody holds the track's chain.
    EndTransportIfRunning(hwnd, pThis);
    if (pTrack->bFlags != TRACK_EMPTY) {
        MidiFreeChunks(pTrack->pMsgChunk);
        pTrack->pMsgChunk = NULL;
        pTrack->bFlags = TRACK_EMPTY;
        pThis->fUnsaved = TRUE; // what the track held is gone
    }

    ULONG ulProgram = QuerySpinValue(hwnd, ID_INSTRUMENT);
    PMSGCHUNK pChunk = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
    if (!pChunk) {
        // The old chain, if any, is gone as the user agreed; the track
        // holds nothing now.
        pTrack->ulNumMsgs = 0;
        KeepRecoverable(hwnd, pThis, FALSE);
        return;
    }
    // Marked before the thread starts, so the thread never takes the
    // track being recorded.
    pTrack->pMsgChunk = pChunk;
    pTrack->bFlags = TRACK_RECORDING;
    pTrack->bProgram = static_cast<BYTE>(ulProgram);
    pThis->ulRecordingTrack = bTrack;
    pThis->fRecording = TRUE;
    pThis->fReportPending = TRUE;
    pThis->fReportDiscarded = FALSE;
    // Before the keyboard window records its first message.
    KeepRecoverable(hwnd, pThis, TRUE);

    StartThread(hwnd, pThis);
    WinSendDlgItemMsg(hwnd, ID_KEYBOARD, MWM_STARTRECORDING, MPFROMP(pChunk), MPFROMLONG(CHUNK_MSGS));
    // The keyboard window has just read the clock as the recording's time
    // zero; the thread reads it as the song's a moment later.
    DosPostEventSem(hevStartSequencer);
}

MRESULT Record(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    // A recording whose report has not arrived still owns its track.
    if (pThis && pThis->psong && !pThis->fReportPending) {
        // A channel typed and not yet applied (the field keeps the focus
        // through a click on Record): the notes must go on the track's.
        ApplyChannel(hwnd, pThis, FALSE);
        BeginRecording(hwnd, pThis->psong);
    }
    FocusKeyboard(hwnd);
    return MRFROMLONG(0);
}

MRESULT Stop(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (pThis)
        EndTransport(hwnd, pThis);
    FocusKeyboard(hwnd);
    return MRFROMLONG(0);
}
