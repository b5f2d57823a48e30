// libFuzzer target for ReadSong. Every input is loaded from a memory-backed
// file; a loaded song must keep the song model's invariants, and saving it
// and loading that file again must give the same song.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileutil.h"

namespace {

struct MemFile {
    int fd;
    char szPath[64];
};

MemFile OpenMemFile(const char* pszName)
{
    MemFile mf;
    mf.fd = memfd_create(pszName, 0);
    if (mf.fd < 0)
        abort();
    snprintf(mf.szPath, sizeof mf.szPath, "/proc/self/fd/%d", mf.fd);
    return mf;
}

void Check(bool f, const char* pszWhat)
{
    if (!f) {
        fprintf(stderr, "broken: %s\n", pszWhat);
        abort();
    }
}

void CheckSong(PSONG pSong)
{
    Check(pSong->pszName && strlen(pSong->pszName) <= QMF_MAX_TEXT, "name");
    Check(pSong->pszComposer && strlen(pSong->pszComposer) <= QMF_MAX_TEXT, "composer");
    for (const TRACK& trk : pSong->aTrack) {
        uint64_t cMsgs = 0;
        PMSGCHUNK pPrev = nullptr;
        for (PMSGCHUNK p = trk.pMsgChunk; p; pPrev = p, p = p->pNextChunk) {
            Check(p->pPrevChunk == pPrev, "back link");
            Check(p->ulBuffLen > 0 && p->ulBuffLen <= CHUNK_MSGS, "chunk fill");
            Check(!p->pNextChunk || p->ulBuffLen == CHUNK_MSGS, "only the last chunk is part full");
            cMsgs += p->ulBuffLen;
        }
        Check(cMsgs == trk.ulNumMsgs, "count equals the chain");
        Check(trk.bFlags == (cMsgs ? TRACK_RECORDED : TRACK_EMPTY), "state matches the messages");
    }
}

bool SameSong(PSONG a, PSONG b)
{
    if (strcmp(a->pszName, b->pszName) != 0 || strcmp(a->pszComposer, b->pszComposer) != 0)
        return false;
    for (ULONG i = 0; i < NUM_TRACKS; i++) {
        const TRACK& ta = a->aTrack[i];
        const TRACK& tb = b->aTrack[i];
        if (ta.bFlags != tb.bFlags || ta.ulNumMsgs != tb.ulNumMsgs)
            return false;
        // An empty track's program is not saved.
        if (ta.bFlags == TRACK_RECORDED && ta.bProgram != tb.bProgram)
            return false;
        for (PMSGCHUNK pa = ta.pMsgChunk, pb = tb.pMsgChunk; pa || pb; pa = pa->pNextChunk, pb = pb->pNextChunk) {
            if (!pa || !pb || pa->ulBuffLen != pb->ulBuffLen
                || memcmp(pa->aMsgBuffer, pb->aMsgBuffer, pa->ulBuffLen * sizeof(MIDIMSG)) != 0)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    static MemFile mfIn = OpenMemFile("qmf-in");
    static MemFile mfOut = OpenMemFile("qmf-out");
    if (ftruncate(mfIn.fd, 0) != 0 || pwrite(mfIn.fd, pb, cb, 0) != ssize_t(cb))
        abort();
    PSONG pSong = ReadSong(mfIn.szPath);
    if (!pSong)
        return 0;
    CheckSong(pSong);

    if (ftruncate(mfOut.fd, 0) != 0)
        abort();
    FILE* f = fopen(mfOut.szPath, "wb");
    Check(f != nullptr, "open the copy");
    Check(WriteSongStream(f, pSong), "save the loaded song");
    Check(CloseSongStream(f), "close the copy");
    PSONG pAgain = ReadSong(mfOut.szPath);
    Check(pAgain != nullptr, "load the saved copy");
    Check(SameSong(pSong, pAgain), "the copy loads as the same song");
    MidiClearSong(pAgain);
    MidiClearSong(pSong);
    return 0;
}
