// The song model: creation and release of a song and its chunk chains.
#include "midiutil.h"

#include <cstdlib>
#include <cstring>

// Builds and frees songs whose tracks each own a doubly linked chain of zero-filled, fixed-size
// message chunks. Appending walks to the last chunk and chains another when that one is full;
// clearing releases each chain before the strings and the song. Nothing here locks, so callers
// must keep other threads off a chain while it changes.
static PSZ CopyString(PCSZ psz)
{
    size_t cb = strlen(psz) + 1;
    PSZ pszCopy = static_cast<PSZ>(calloc(1, cb));
    if (pszCopy)
        memcpy(pszCopy, psz, cb);
    return pszCopy;
}

PSONG MidiNewSong(PMIDIPARAMS /*pmidi*/)
{
    PSONG pSong = static_cast<PSONG>(calloc(1, sizeof(SONG)));
    if (!pSong)
        return NULL;
    pSong->pszName = CopyString("Untitled masterpiece");
    pSong->pszComposer = CopyString("Quorvel PM Synth");
    if (!pSong->pszName || !pSong->pszComposer) {
        // Every user of a song expects both strings: no half-made song.
        free(pSong->pszName);
        // Either string may be NULL here, which free accepts.
        free(pSong->pszComposer);
        free(pSong);
        return NULL;
    }
    return pSong;
}

void MidiFreeChunks(PMSGCHUNK pChunk)
{
    while (pChunk) {
        // The link must be read before the chunk holding it is freed.
        PMSGCHUNK pNext = pChunk->pNextChunk;
        free(pChunk);
        pChunk = pNext;
    }
}

void MidiClearSong(PSONG pSong)
{
    if (!pSong)
        return;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++)
        MidiFreeChunks(pSong->aTrack[ulTrack].pMsgChunk);
    free(pSong->pszName);
    free(pSong->pszComposer);
    free(pSong);
}

// pLast must be the chain's last chunk, or NULL for an empty track; otherwise the chunks behind it
// are lost. On failure the chain stays unchanged.
PMSGCHUNK MidiChainChunk(PTRACK pTrack, PMSGCHUNK pLast)
{
    PMSGCHUNK pChunk = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
    if (!pChunk)
        return NULL;
    pChunk->pPrevChunk = pLast;
    if (pLast)
        pLast->pNextChunk = pChunk;
    else
        pTrack->pMsgChunk = pChunk;
    return pChunk;
}

// On FALSE, messages already copied stay in the track and are counted.
BOOL MidiAppendMessages(PTRACK pTrack, const MIDIMSG* pMsgs, ULONG cMsgs)
{
    PMSGCHUNK pLast = pTrack->pMsgChunk;
    while (pLast && pLast->pNextChunk)
        pLast = pLast->pNextChunk;
    while (cMsgs > 0) {
        if (!pLast || pLast->ulBuffLen == CHUNK_MSGS) {
            pLast = MidiChainChunk(pTrack, pLast);
            if (!pLast)
                return FALSE;
        }
        // With 10 slots free and 25 messages left, this takes 10 and leaves 15 for the next round.
        ULONG cTake = CHUNK_MSGS - pLast->ulBuffLen < cMsgs ? CHUNK_MSGS - pLast->ulBuffLen : cMsgs;
        memcpy(pLast->aMsgBuffer + pLast->ulBuffLen, pMsgs, cTake * sizeof(MIDIMSG));
        pLast->ulBuffLen += cTake;
        pTrack->ulNumMsgs += cTake;
        pTrack->bFlags = TRACK_RECORDED;
        pMsgs += cTake;
        cMsgs -= cTake;
    }
    return TRUE;
}
