// The Standard MIDI File reader. Every read is checked against the end of
// its chunk, so a damaged length or a cut file ends the walk with a reason
// rather than a read beyond the buffer.
#include "smfread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct CURSOR {
    const BYTE* pbStart; // the file, for offsets in messages
    const BYTE* pb;
    const BYTE* pbEnd;
};

ULONG GetBigEndian(const BYTE* pb, int cb)
{
    ULONG ul = 0;
    for (int i = 0; i < cb; i++)
        ul = ul << 8 | pb[i];
    return ul;
}

void Fail(char* pszError, size_t cchError, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(pszError, cchError, pszFormat, args);
    va_end(args);
}

// A variable-length quantity: at most four bytes of seven bits.
BOOL ReadVarLen(CURSOR* pcur, ULONG* pul)
{
    ULONG ul = 0;
    for (int i = 0; i < 4; i++) {
        if (pcur->pb >= pcur->pbEnd)
            return FALSE;
        BYTE b = *pcur->pb++;
        ul = ul << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *pul = ul;
            return TRUE;
        }
    }
    return FALSE;
}

// SysEx and meta events: a length, then that many bytes inside the chunk.
BOOL ReadPayload(CURSOR* pcur, SMFEVENT* pev)
{
    ULONG cb;
    if (!ReadVarLen(pcur, &cb) || cb > size_t(pcur->pbEnd - pcur->pb))
        return FALSE;
    pev->pbData = pcur->pb;
    pev->cbData = cb;
    pcur->pb += cb;
    return TRUE;
}

// Walks one track chunk. NULL when it was walked to its end, else what is
// wrong, with *ppbAt where it was found.
const char* WalkTrack(CURSOR* pcur, ULONG ulTrack, PFNSMFEVENT pfnEvent, void* pvUser, const BYTE** ppbAt)
{
    uint64_t ullTick = 0;
    BYTE bRunning = 0; // the running status; 0 when none is in force
    while (pcur->pb < pcur->pbEnd) {
        *ppbAt = pcur->pb;
        ULONG ulDelta;
        if (!ReadVarLen(pcur, &ulDelta))
            return "a time that does not end inside the track";
        ullTick += ulDelta;
        if (pcur->pb >= pcur->pbEnd)
            return "the track ends inside an event";
        SMFEVENT ev = {};
        ev.ulTrack = ulTrack;
        ev.ullTick = ullTick;
        BYTE b = *pcur->pb;
        if (b & 0x80) {
            pcur->pb++;
            ev.bStatus = b;
        } else if (bRunning) {
            ev.bStatus = bRunning; // running status: the status byte was left out
        } else {
            return "a data byte where a status byte must be";
        }

        if (ev.bStatus < 0xF0) {
            ULONG cbData = SmfChannelDataLength(ev.bStatus);
            if (cbData > size_t(pcur->pbEnd - pcur->pb))
                return "the track ends inside a message";
            for (ULONG i = 0; i < cbData; i++) {
                if (pcur->pb[i] & 0x80)
                    return "a message whose data byte has its high bit set";
            }
            ev.pbData = pcur->pb;
            ev.cbData = cbData;
            pcur->pb += cbData;
            bRunning = ev.bStatus;
        } else if (ev.bStatus == SMF_STATUS_SYSEX || ev.bStatus == SMF_STATUS_ESCAPE) {
            if (!ReadPayload(pcur, &ev))
                return "a SysEx message longer than its track";
            bRunning = 0; // SysEx cancels running status
        } else if (ev.bStatus == SMF_STATUS_META) {
            if (pcur->pb >= pcur->pbEnd || (*pcur->pb & 0x80))
                return "a meta event without its type";
            ev.bMetaType = *pcur->pb++;
            if (!ReadPayload(pcur, &ev))
                return "a meta event longer than its track";
            // Meta events leave running status as it was: files in use rely
            // on that, and no channel message is lost by allowing it.
        } else {
            return "a system message, which a MIDI file cannot hold";
        }
        pfnEvent(&ev, pvUser);
        if (ev.bStatus == SMF_STATUS_META && ev.bMetaType == SMF_META_ENDOFTRACK)
            return NULL; // whatever follows in the chunk is not part of the track
    }
    return NULL;
}

} // namespace

ULONG SmfChannelDataLength(BYTE bStatus)
{
    BYTE bKind = bStatus & 0xF0;
    return bKind == 0xC0 || bKind == 0xD0 ? 1 : 2;
}

BOOL WalkSmf(const BYTE* pb, size_t cb, PSMFHEADER phdr, PFNSMFEVENT pfnEvent, void* pvUser,
    char* pszError, size_t cchError)
{
    if (cb < 14 || memcmp(pb, "MThd", 4) != 0) {
        Fail(pszError, cchError, "not a Standard MIDI File");
        return FALSE;
    }
    ULONG cbHeader = GetBigEndian(pb + 4, 4);
    if (cbHeader < 6 || cbHeader > cb - 8) {
        Fail(pszError, cchError, "damaged: a file header of %u bytes", cbHeader);
        return FALSE;
    }
    phdr->usFormat = static_cast<USHORT>(GetBigEndian(pb + 8, 2));
    phdr->usTracks = static_cast<USHORT>(GetBigEndian(pb + 10, 2));
    phdr->usDivision = static_cast<USHORT>(GetBigEndian(pb + 12, 2));

    CURSOR cur = {pb, pb + 8 + cbHeader, pb + cb};
    ULONG ulTrack = 0;
    while (ulTrack < phdr->usTracks) {
        size_t cbLeft = size_t(cur.pbEnd - cur.pb);
        if (cbLeft < 8) {
            Fail(pszError, cchError, "cut short: the file ends after %u of its %u tracks", ulTrack,
                unsigned(phdr->usTracks));
            return FALSE;
        }
        ULONG cbChunk = GetBigEndian(cur.pb + 4, 4);
        BOOL fTrack = memcmp(cur.pb, "MTrk", 4) == 0;
        if (cbChunk > cbLeft - 8) {
            Fail(pszError, cchError, "cut short: the file ends inside %s %u", fTrack ? "track" : "the chunk before track",
                ulTrack + 1);
            return FALSE;
        }
        CURSOR curChunk = {pb, cur.pb + 8, cur.pb + 8 + cbChunk};
        cur.pb = curChunk.pbEnd;
        if (!fTrack)
            continue; // a chunk of a kind this reader does not know
        const BYTE* pbAt = curChunk.pb;
        const char* pszFault = WalkTrack(&curChunk, ulTrack, pfnEvent, pvUser, &pbAt);
        if (pszFault) {
            Fail(pszError, cchError, "damaged: %s (track %u, byte %zu)", pszFault, ulTrack + 1, size_t(pbAt - pb));
            return FALSE;
        }
        ulTrack++;
    }
    return TRUE;
}
