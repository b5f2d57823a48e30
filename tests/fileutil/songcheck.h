// Checks on loaded songs, shared by the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <cstring>

#include "fileutil.h"

// What breaks the song model's invariants in a loaded song, or nullptr.
inline const char* SongFault(PSONG pSong)
{
    if (!pSong->pszName || strlen(pSong->pszName) > QMF_MAX_TEXT)
        return "name";
    if (!pSong->pszComposer || strlen(pSong->pszComposer) > QMF_MAX_TEXT)
        return "composer";
    for (const TRACK& trk : pSong->aTrack) {
        uint64_t cMsgs = 0;
        PMSGCHUNK pPrev = nullptr;
        for (PMSGCHUNK p = trk.pMsgChunk; p; pPrev = p, p = p->pNextChunk) {
            if (p->pPrevChunk != pPrev)
                return "back link";
            if (p->ulBuffLen == 0 || p->ulBuffLen > CHUNK_MSGS)
                return "chunk fill";
            if (p->pNextChunk && p->ulBuffLen != CHUNK_MSGS)
                return "a chunk before the last is not full";
            cMsgs += p->ulBuffLen;
        }
        if (cMsgs != trk.ulNumMsgs)
            return "count differs from the chain";
        if (trk.bFlags != (cMsgs ? TRACK_RECORDED : TRACK_EMPTY))
            return "state does not match the messages";
    }
    return nullptr;
}

// Whether two songs hold the same texts and recorded tracks. The program of
// a track without messages is not saved, so it is not compared.
inline bool SameSong(PSONG a, PSONG b)
{
    if (strcmp(a->pszName, b->pszName) != 0 || strcmp(a->pszComposer, b->pszComposer) != 0)
        return false;
    for (ULONG i = 0; i < NUM_TRACKS; i++) {
        const TRACK& ta = a->aTrack[i];
        const TRACK& tb = b->aTrack[i];
        if (ta.bFlags != tb.bFlags || ta.ulNumMsgs != tb.ulNumMsgs)
            return false;
        if (ta.bFlags == TRACK_RECORDED && ta.bProgram != tb.bProgram)
            return false;
        PMSGCHUNK pa = ta.pMsgChunk, pb = tb.pMsgChunk;
        for (; pa && pb; pa = pa->pNextChunk, pb = pb->pNextChunk) {
            if (pa->ulBuffLen != pb->ulBuffLen || pa->ulBuffLen > CHUNK_MSGS
                || memcmp(pa->aMsgBuffer, pb->aMsgBuffer, pa->ulBuffLen * sizeof(MIDIMSG)) != 0)
                return false;
        }
        if (pa || pb)
            return false;
    }
    return true;
}
