// Unsaved changes kept for recovery: what the main window hands over while
// the song has them, and the offer at start of what a program that no
// longer runs left.
#include "mainwindow.h"

#include "recovery.h"

void KeepRecoverable(HWND hwnd, PMAINWNDPARAMS pThis, BOOL fNewTake)
{
    if (!HasUnsavedChanges(pThis)) {
        RecoveryForget();
        return;
    }
    // The texts shown are what a save would write.
    TakeFieldTexts(hwnd, pThis->psong);
    RecoveryKeepSong(pThis->psong, fNewTake);
}

// Yes to the offer: the song becomes the current one, its changes unsaved
// and kept as this program's own; what was left goes only once that is on
// disk, so that no moment is without a copy. FALSE when it could not be
// read: it is refused like a damaged song file.
static BOOL Recover(HWND hwnd, PMAINWNDPARAMS pThis, PLEFTSONG pLeft)
{
    PSONG pSong = RecoveryLoadLeft(pLeft);
    if (!pSong) {
        ShowError(hwnd, pThis, IDMSG_LOADERROR);
        return FALSE;
    }
    TakeNewSong(hwnd, pThis, &pThis->psong, pSong);
    pThis->fUnsaved = TRUE;
    KeepRecoverable(hwnd, pThis, FALSE);
    if (RecoveryFlush())
        RecoveryDiscardLeft(pLeft);
    else
        RecoveryReleaseLeft(pLeft);
    return TRUE;
}

void OfferRecovery(HWND hwnd)
{
    PMAINWNDPARAMS pThis = MainWindowParams(hwnd);
    if (!pThis || !pThis->psong || pThis->fClosed)
        return;
    LEFTSONG left;
    while (RecoveryFindLeft(&left)) {
        pThis->fModal = TRUE;
        ULONG ulAnswer = MessageBox(hwnd, IDMSG_RECOVER, MB_YESNO | MB_WARNING);
        pThis->fModal = FALSE;
        if (ulAnswer == MBID_NO) {
            RecoveryDiscardLeft(&left);
            continue;
        }
        // A box that could not be shown, or a program ended meanwhile,
        // decides nothing: the song waits for the next start.
        if (ulAnswer != MBID_YES) {
            RecoveryReleaseLeft(&left);
            return;
        }
        if (Recover(hwnd, pThis, &left))
            return;
    }
}
