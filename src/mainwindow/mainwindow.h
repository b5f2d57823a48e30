// The main window: the dialog IDD_MAIN with its control panel, the
// transport commands (Play, Record, Stop) and the file commands (New, Open,
// Save, Save as).
#pragma once

#include <os2.h>

#include "midiutil.h"
#include "quorvelids.h"

// The window thread's globals, set by the program's entry: the anchor block
// (message texts are loaded through it) and the main dialog. Its message
// queue, hmq, is the keyboard window's (midiwin.h).
extern HAB hab;
extern HWND hwndMain;

// Instance data of the main window, in window word QWL_USER, allocated
// zero-filled at WM_INITDLG and released at WM_DESTROY. It owns the MIDI
// connection record and the current song.
typedef struct _MAINWNDPARAMS {
    PMIDIPARAMS pmidi;
    PSONG psong;            // the current song; NULL only if none could be made
    ULONG ulRecordingTrack; // the track the running (or last) recording fills

    // What runs, kept here so that no command releases memory that a
    // playback thread or the keyboard window still uses, and no song plays
    // twice over. The semaphores cannot tell: hevSequencerStopped is still
    // posted while a thread just started has not yet taken its tracks.
    TID tidPlayback;       // a started playback thread not yet waited for; 0 when none
    BOOL fRecording;       // the keyboard window records into track ulRecordingTrack
    BOOL fReportPending;   // a recording began whose MWM_RECORDINGDONE has not arrived
    BOOL fReportDiscarded; // its track went with a released song: the report marks nothing
    // A command's modal box or dialog is up; its nested loop must not run
    // another command (or the close) on the song the command holds.
    BOOL fModal;
    BOOL fClosed;          // WM_CLOSE released the song and the connection
    HPOINTER hptrIcon;
    // The song holds what no file has: a recording ended with messages, or
    // a track was erased to record over it, since the last New, Open or
    // Save. A recording still running counts too (see HasUnsavedChanges).
    BOOL fUnsaved;
    // The channel the keyboard window plays on: a channel typed into the
    // field reaches it when the field loses the focus.
    BYTE bChannelApplied;
    // The dialog's own title, shown whenever nothing runs; NULL if it
    // could not be kept, and then the title never changes.
    PSZ pszTitle;
    // What the title and the Record button show: IDS_RECORDING,
    // IDS_PLAYING, or 0 at rest.
    ULONG idsShown;
    // The playback-watch timer runs: a playback ends by itself, and only
    // looking tells.
    BOOL fWatchingPlayback;
} MAINWNDPARAMS, *PMAINWNDPARAMS;

// Posted by the main window to itself: the command in mp1 (ID_PLAY or
// ID_RECORD) waited for the report of the recording that had just ended.
#define MWM_DEFERREDCOMMAND (WM_USER + 20)

// The main window's timer that looks, while a playback runs, whether it
// has ended, and how often.
#define TID_PLAYBACKWATCH 1
#define PLAYBACKWATCH_MS 100

// The dialog procedure of IDD_MAIN.
MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// WM_INITDLG's set-up: 0 when complete, 1 when an allocation failed.
MRESULT InitMainWindow(HWND hwnd, MPARAM mp1, MPARAM mp2);
void InitControls(HWND hwnd);
MRESULT ProcessWMControl(HWND hwnd, MPARAM mp1, MPARAM mp2);

// --- Transport commands -------------------------------------------------------
MRESULT Play(HWND hwnd);
MRESULT Record(HWND hwnd);
MRESULT Stop(HWND hwnd);
// Starts a playback thread on the song; its id, 0 when the parameter record
// cannot be allocated, or -1 when the thread cannot be created.
long BeginPlayback(HWND hwnd, PMIDIPARAMS pMidi, PSONG pSong);
// Prepares the track of the channel shown, starts the accompaniment and
// arms the keyboard window.
void BeginRecording(HWND hwnd, PSONG pSong);
// Stop's steps: ends a recording and a playback, waits until the playback
// thread has really ended (it stops at once on the request), and silences
// every channel.
void EndTransport(HWND hwnd, PMAINWNDPARAMS pThis);
// The same, but only when a recording or a playback runs; otherwise it only
// forgets a playback thread that has ended by itself.
void EndTransportIfRunning(HWND hwnd, PMAINWNDPARAMS pThis);
// The end of a recording: its track holds ulNumMsgs messages.
void MarkRecordedTrack(PMAINWNDPARAMS pThis, ULONG ulNumMsgs);
// Ends a running recording and marks its track at once rather than when
// the keyboard window's report arrives, so that a save right after holds it.
void FinishRecordingNow(HWND hwnd, PMAINWNDPARAMS pThis);
// Shows what runs: "Recording..." (also while the other tracks play along)
// or "Playing..." after the dialog's title, and the Record button pushed
// while recording; at rest the title is the dialog's own and the button is
// as it always is. Called after everything that may start or end either.
void ShowRunningState(HWND hwnd);

// --- File commands ----------------------------------------------------------------
MRESULT New(HWND hwnd);
// Whether discarding the song would lose something no file holds.
BOOL HasUnsavedChanges(PMAINWNDPARAMS pThis);
// Before New, Open or closing: asks whether to save unsaved changes first.
// TRUE to go on (No, or Yes and the save succeeded); FALSE leaves
// everything as it was (Cancel, Escape, a cancelled or failed save).
BOOL ConfirmDiscard(HWND hwnd, PMAINWNDPARAMS pThis);
MRESULT ProcessFileLoad(HWND hwnd, PSONG* ppSong);
MRESULT ProcessFileSave(HWND hwnd, PSONG pSong);
// Open's reading step: reads the song file and makes it the song at
// *ppSong with its texts in the entry fields, or shows the load error box
// and leaves everything as it was.
void LoadSong(HWND hwnd, PMAINWNDPARAMS pThis, PSONG* ppSong, PCSZ pszFile);
// The same for the main window's current song: a file named on the
// command line.
void OpenSongFile(HWND hwnd, PCSZ pszFile);
// Puts pNewSong (may be NULL) in the place of the song at *ppSong, the
// main window's current song: whatever runs on the old one is ended first,
// then the old one is released.
void ReplaceSong(HWND hwnd, PMAINWNDPARAMS pThis, PSONG* ppSong, PSONG pNewSong);
// The same for a song just read: its texts go into the entry fields.
void TakeNewSong(HWND hwnd, PMAINWNDPARAMS pThis, PSONG* ppSong, PSONG pNewSong);
// Takes the texts of the Song and Composer fields into the song; an empty
// field leaves the song's text.
void TakeFieldTexts(HWND hwnd, PSONG pSong);
// An error box with a message-table text, no command running meanwhile.
void ShowError(HWND hwnd, PMAINWNDPARAMS pThis, ULONG ulMsgId);

// --- Keeping unsaved changes for recovery ---------------------------------------------
// Called after everything that changes what the song holds unsaved: while
// it has unsaved changes, the song with the texts of the fields is handed
// over to be kept for recovery (fNewTake: a recording has just begun);
// once it has none, nothing is kept.
void KeepRecoverable(HWND hwnd, PMAINWNDPARAMS pThis, BOOL fNewTake);
// At start: asks whether to recover each song that a program no longer
// running left with unsaved changes, newest first, until one is recovered
// (it becomes the current song, its changes unsaved) or none is left.
void OfferRecovery(HWND hwnd);

// --- Message boxes ---------------------------------------------------------------
// Shows message-table entry ulMsgId under the program's title; returns the
// button pressed (MBID_OK, MBID_YES, MBID_NO, MBID_ERROR).
ULONG MessageBox(HWND hwndParent, ULONG ulMsgId, ULONG flStyle);

// --- Shared by the command handlers ------------------------------------------------
PMAINWNDPARAMS MainWindowParams(HWND hwnd);
// Focus to the keyboard window, so that typing plays notes again at once.
void FocusKeyboard(HWND hwnd);
// The value of a spin button of the dialog.
ULONG QuerySpinValue(HWND hwnd, ULONG idSpin);
// The channel shown, 0 to 15: also the number of the track it records.
BYTE QueryChannel(HWND hwnd);
// Hands the channel shown to the keyboard window, with the instrument shown
// as its Program Change, when it is not the one the keyboard plays on.
void ApplyChannel(HWND hwnd, PMAINWNDPARAMS pThis, BOOL fAlways);
