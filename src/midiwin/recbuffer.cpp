// The recording: every message sent while recording, with its time from the
// start of the recording, in the track's chain of chunks.
#include "midiwin.h"

#include "recovery.h"

#include <cstdlib>

void AddMsgToBuffer(HWND hwnd, PWINDOWPARAMS pThis, PMESSAGE pMessage)
{
    PMSGCHUNK pChunk = pThis->pMsgChunk;
    PMIDIMSG pMsg = &pChunk->aMsgBuffer[pThis->ulBuffPos];
    pMsg->ulTime = pMessage->ulTime - pThis->ulStartTime; // wraps with the clock
    pMsg->ulMessage = pMessage->msg.ulMessage;
    pThis->ulBuffPos++;
    pThis->ulTotalMsgs++;
    // A copy goes to be kept for recovery; that never waits.
    RecoveryTakeMessage(pMsg);

    // A full chunk chains its successor at once, so the current chunk always
    // has room for the next message.
    if (pThis->ulBuffPos != CHUNK_MSGS)
        return;
    PMSGCHUNK pNext = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
    if (!pNext) {
        // Keep what was recorded, this message included, and stop.
        WinSendMsg(hwnd, MWM_STOPRECORDING, MPVOID, MPVOID);
        return;
    }
    pChunk->pNextChunk = pNext;
    pNext->pPrevChunk = pChunk;
    pChunk->ulBuffLen = CHUNK_MSGS;
    pThis->pMsgChunk = pNext;
    pThis->ulBuffPos = 0;
}
