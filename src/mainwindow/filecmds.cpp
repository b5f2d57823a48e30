// The file commands: New, Open, Save and Save as.
#include "mainwindow.h"

#include "fileutil.h"

#include <cstdlib>
#include <cstring>

void ReplaceSong(HWND hwnd, PMAINWNDPARAMS pThis, PSONG* ppSong, PSONG pNewSong)
{
    // Neither a playback thread nor the keyboard window may go on with the
    // old song's memory.
    EndTransportIfRunning(hwnd, pThis);
    if (pThis->fReportPending)
        pThis->fReportDiscarded = TRUE;
    MidiClearSong(*ppSong);
    *ppSong = pNewSong;
}

MRESULT New(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || !ConfirmDiscard(hwnd, pThis))
        return MRFROMLONG(0);
    // Made first: when memory is short the old song stays rather than none.
    PSONG pNewSong = MidiNewSong(pThis->pmidi);
    if (pNewSong) {
        ReplaceSong(hwnd, pThis, &pThis->psong, pNewSong);
        pThis->fUnsaved = FALSE;
        KeepRecoverable(hwnd, pThis, FALSE);
    }
    return MRFROMLONG(0);
}

// Runs the standard file dialog owned by the main window; TRUE with the
// chosen name in pfd->szFullFile when the user confirmed a file.
static BOOL ChooseFile(HWND hwnd, PMAINWNDPARAMS pThis, PFILEDLG pfd, ULONG fl, PCSZ pszTitle, PCSZ pszOKButton)
{
    memset(pfd, 0, sizeof(*pfd));
    pfd->cbSize = sizeof(*pfd);
    pfd->fl = fl;
    pfd->pszTitle = const_cast<PSZ>(pszTitle);
    pfd->pszOKButton = const_cast<PSZ>(pszOKButton);
    strcpy(pfd->szFullFile, "*.qmf"); // the initial name is also the mask
    pThis->fModal = TRUE;
    WinFileDlg(HWND_DESKTOP, hwnd, pfd);
    pThis->fModal = FALSE;
    return pfd->lReturn == DID_OK;
}

// The Save dialog, the same for Save, Save as and a save before discarding.
static BOOL ChooseSaveFile(HWND hwnd, PMAINWNDPARAMS pThis, PFILEDLG pfd)
{
    return ChooseFile(hwnd, pThis, pfd, FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB, "Save as...", "Save");
}

void ShowError(HWND hwnd, PMAINWNDPARAMS pThis, ULONG ulMsgId)
{
    pThis->fModal = TRUE;
    MessageBox(hwnd, ulMsgId, MB_OK | MB_ERROR);
    pThis->fModal = FALSE;
}

MRESULT ProcessFileLoad(HWND hwnd, PSONG* ppSong)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || !ConfirmDiscard(hwnd, pThis))
        return MRFROMLONG(0);
    FILEDLG filedlg;
    if (!ChooseFile(hwnd, pThis, &filedlg, FDS_OPEN_DIALOG, "Open file...", "Open"))
        return MRFROMLONG(0);
    LoadSong(hwnd, pThis, ppSong, filedlg.szFullFile);
    return MRFROMLONG(0);
}

void LoadSong(HWND hwnd, PMAINWNDPARAMS pThis, PSONG* ppSong, PCSZ pszFile)
{
    // Read beside the current song, which plays on undisturbed until the
    // new one is known to be good.
    PSONG pNewSong = ReadSong(pszFile);
    if (!pNewSong) {
        ShowError(hwnd, pThis, IDMSG_LOADERROR);
        return;
    }
    TakeNewSong(hwnd, pThis, ppSong, pNewSong);
    pThis->fUnsaved = FALSE;
    KeepRecoverable(hwnd, pThis, FALSE);
}

void TakeNewSong(HWND hwnd, PMAINWNDPARAMS pThis, PSONG* ppSong, PSONG pNewSong)
{
    WinSetDlgItemText(hwnd, ID_SONGNAME, pNewSong->pszName);
    WinSetDlgItemText(hwnd, ID_COMPOSER, pNewSong->pszComposer);
    ReplaceSong(hwnd, pThis, ppSong, pNewSong);
}

void OpenSongFile(HWND hwnd, PCSZ pszFile)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    // A song recovered at start is asked about as before any Open.
    if (pThis && ConfirmDiscard(hwnd, pThis))
        LoadSong(hwnd, pThis, &pThis->psong, pszFile);
}

// Takes an entry field's text into *ppsz; an empty field, or no memory for
// the copy, leaves the old text.
static void TakeFieldText(HWND hwnd, ULONG idField, PSZ* ppsz)
{
    LONG cch = WinQueryDlgItemTextLength(hwnd, idField);
    if (cch <= 0)
        return;
    PSZ psz = static_cast<PSZ>(calloc(static_cast<size_t>(cch) + 1, 1));
    if (!psz)
        return;
    WinQueryDlgItemText(hwnd, idField, cch + 1, psz);
    free(*ppsz);
    *ppsz = psz;
}

void TakeFieldTexts(HWND hwnd, PSONG pSong)
{
    TakeFieldText(hwnd, ID_SONGNAME, &pSong->pszName);
    TakeFieldText(hwnd, ID_COMPOSER, &pSong->pszComposer);
}

// Writes the song, with the texts of the fields, under the chosen name;
// FALSE (after the error box) when the write fails.
static BOOL WriteChosenFile(HWND hwnd, PMAINWNDPARAMS pThis, PSONG pSong, const FILEDLG& filedlg)
{
    TakeFieldTexts(hwnd, pSong);
    // The name exactly as chosen: no extension is added. The writer
    // replaces an existing file only once the new one is complete.
    if (!WriteSong(pSong, filedlg.szFullFile)) {
        ShowError(hwnd, pThis, IDMSG_SAVEERROR);
        return FALSE;
    }
    // A recording still running is not in the file, and still counts.
    pThis->fUnsaved = FALSE;
    KeepRecoverable(hwnd, pThis, FALSE);
    return TRUE;
}

MRESULT ProcessFileSave(HWND hwnd, PSONG pSong)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || !pSong)
        return MRFROMLONG(0);
    // There is no remembered file name: Save asks every time, like Save as.
    FILEDLG filedlg;
    if (ChooseSaveFile(hwnd, pThis, &filedlg))
        WriteChosenFile(hwnd, pThis, pSong, filedlg);
    return MRFROMLONG(0);
}

BOOL HasUnsavedChanges(PMAINWNDPARAMS pThis)
{
    if (!pThis->psong)
        return FALSE;
    return pThis->fUnsaved || pThis->fRecording || (pThis->fReportPending && !pThis->fReportDiscarded);
}

// Yes to the question: Save, and TRUE only when the song is in a file. A
// running recording is ended once a file has been chosen, so that the take
// is in it; until then it runs on, and a cancelled dialog changes nothing.
static BOOL SaveBeforeDiscard(HWND hwnd, PMAINWNDPARAMS pThis)
{
    FILEDLG filedlg;
    if (!ChooseSaveFile(hwnd, pThis, &filedlg))
        return FALSE;
    FinishRecordingNow(hwnd, pThis);
    return WriteChosenFile(hwnd, pThis, pThis->psong, filedlg);
}

BOOL ConfirmDiscard(HWND hwnd, PMAINWNDPARAMS pThis)
{
    if (!HasUnsavedChanges(pThis))
        return TRUE;
    // Playback and recording go on while the box is up.
    pThis->fModal = TRUE;
    ULONG ulAnswer = MessageBox(hwnd, IDMSG_NOTSAVED, MB_YESNOCANCEL | MB_WARNING);
    pThis->fModal = FALSE;
    if (ulAnswer == MBID_NO)
        return TRUE;
    // Cancel, Escape, and a box that could not be shown keep the song.
    if (ulAnswer != MBID_YES)
        return FALSE;
    return SaveBeforeDiscard(hwnd, pThis);
}
