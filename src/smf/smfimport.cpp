// The import: two walks over the file, the first for the tempo map, the
// second for the events, whose times then convert at once and which go
// straight into the song's chains, so memory holds the file and the song
// and nothing more (but for half a track to merge, when a channel's
// messages come from several track chunks).
#include "smfimport.h"

#include "fileutil.h"
#include "smfread.h"
#include "smftime.h"
#include "songtext.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#define RELEASE_VELOCITY 64 // the keyboard's default release, and MIDI's neutral one

namespace {

void CollectTempo(const SMFEVENT* pev, void* pvUser)
{
    if (pev->bStatus == SMF_STATUS_META && pev->bMetaType == SMF_META_TEMPO && pev->cbData == 3) {
        ULONG ulUs = ULONG(pev->pbData[0]) << 16 | ULONG(pev->pbData[1]) << 8 | pev->pbData[2];
        static_cast<std::vector<TEMPOCHANGE>*>(pvUser)->push_back({pev->ullTick, ulUs});
    }
}

// Where a channel's messages go: straight into its track's chain, in the
// order the file gives them.
struct CHANNEL {
    PMSGCHUNK pLast = NULL;    // the chain's last chunk
    ULONG ulSourceTrack = ~0u; // the track chunk its last message came from
    BOOL fMixed = FALSE;       // messages from more than one track chunk, to merge by time
};

struct IMPORT {
    SMFCLOCK clock;
    PSONG pSong = NULL;
    CHANNEL aChannel[NUM_TRACKS];
    BOOL fName = FALSE, fComposer = FALSE;
    std::string strName, strComposer;
    BOOL fTooLong = FALSE;
    BOOL fNoRoom = FALSE; // a chunk could not be had, or a track would count beyond 32 bits
    PSMFIMPORTREPORT pReport;
};

ULONG PackMessage(BYTE bStatus, const BYTE* pbData, ULONG cbData)
{
    ULONG ul = bStatus;
    for (ULONG i = 0; i < cbData; i++)
        ul |= ULONG(pbData[i]) << (8 * (i + 1));
    return ul;
}

void TakeMeta(const SMFEVENT* pev, IMPORT* pImport)
{
    BYTE bType = pev->bMetaType;
    if (bType == SMF_META_TEMPO && pev->cbData == 3)
        return; // in the times already
    if (bType == SMF_META_ENDOFTRACK)
        return;
    // The song's texts are the first track's name and copyright.
    if (pev->ulTrack == 0 && bType == SMF_META_TRACKNAME && !pImport->fName) {
        pImport->fName = TRUE;
        pImport->strName = FileTextToSongText(pev->pbData, pev->cbData);
        return;
    }
    if (pev->ulTrack == 0 && bType == SMF_META_COPYRIGHT && !pImport->fComposer) {
        pImport->fComposer = TRUE;
        pImport->strComposer = FileTextToSongText(pev->pbData, pev->cbData);
        return;
    }
    pImport->pReport->cMeta++;
}

void TakeEvent(const SMFEVENT* pev, void* pvUser)
{
    IMPORT* pImport = static_cast<IMPORT*>(pvUser);
    if (pev->bStatus == SMF_STATUS_META) {
        TakeMeta(pev, pImport);
        return;
    }
    if (pev->bStatus == SMF_STATUS_SYSEX || pev->bStatus == SMF_STATUS_ESCAPE) {
        pImport->pReport->cSysex++;
        return;
    }
    MIDIMSG msg;
    if (!SmfTickToMs(&pImport->clock, pev->ullTick, &msg.ulTime)) {
        pImport->fTooLong = TRUE;
        return;
    }
    BYTE bStatus = pev->bStatus;
    BYTE bChannel = bStatus & 0x0F;
    msg.ulMessage = PackMessage(bStatus, pev->pbData, pev->cbData);
    if ((bStatus & 0xF0) == 0x90 && pev->pbData[1] == 0)
        msg.ulMessage = PackMessage(0x80 | bChannel, pev->pbData, 1) | RELEASE_VELOCITY << 16;
    CHANNEL& chan = pImport->aChannel[bChannel];
    TRACK& trk = pImport->pSong->aTrack[bChannel];
    if (trk.ulNumMsgs && chan.ulSourceTrack != pev->ulTrack)
        chan.fMixed = TRUE;
    chan.ulSourceTrack = pev->ulTrack;
    if (pImport->fNoRoom)
        return;
    if (trk.ulNumMsgs == 0xFFFFFFFFu || ((!chan.pLast || chan.pLast->ulBuffLen == CHUNK_MSGS)
                                            && !(chan.pLast = MidiChainChunk(&trk, chan.pLast)))) {
        pImport->fNoRoom = TRUE;
        return;
    }
    chan.pLast->aMsgBuffer[chan.pLast->ulBuffLen++] = msg;
    trk.ulNumMsgs++;
}

BOOL IsProgramChange(const MIDIMSG& msg)
{
    return (msg.ulMessage & 0xF0) == 0xC0;
}

BOOL IsNote(const MIDIMSG& msg)
{
    return (msg.ulMessage & 0xE0) == 0x80; // Note Off 0x8n and Note On 0x9n
}

// The messages of a chain in which every chunk but the last is full (as
// the import builds them) as one range, for sorting them where they are;
// with what std::stable_sort asks of an iterator.
class ChainIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MIDIMSG;
    using difference_type = ptrdiff_t;
    using pointer = MIDIMSG*;
    using reference = MIDIMSG&;

    ChainIterator(const PMSGCHUNK* ppChunks, ptrdiff_t i) : m_ppChunks(ppChunks), m_i(i) {}
    reference operator*() const { return m_ppChunks[m_i / CHUNK_MSGS]->aMsgBuffer[m_i % CHUNK_MSGS]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    ChainIterator& operator++() { return *this += 1; }
    ChainIterator& operator--() { return *this -= 1; }
    ChainIterator operator++(int) { ChainIterator it = *this; m_i++; return it; }
    ChainIterator operator--(int) { ChainIterator it = *this; m_i--; return it; }
    ChainIterator& operator+=(difference_type n) { m_i += n; return *this; }
    ChainIterator& operator-=(difference_type n) { m_i -= n; return *this; }
    friend ChainIterator operator+(ChainIterator it, difference_type n) { return it += n; }
    friend ChainIterator operator-(ChainIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const ChainIterator& a, const ChainIterator& b) { return a.m_i - b.m_i; }
    friend bool operator==(const ChainIterator& a, const ChainIterator& b) { return a.m_i == b.m_i; }
    friend bool operator!=(const ChainIterator& a, const ChainIterator& b) { return a.m_i != b.m_i; }

private:
    const PMSGCHUNK* m_ppChunks;
    ptrdiff_t m_i;
};

// Each track chunk is in time order; merged, the earlier chunk's messages
// come first among those of one millisecond. The sort needs room for half
// the track, or sorts without it (more slowly) when there is none.
void MergeByTime(PTRACK pTrack)
{
    std::vector<PMSGCHUNK> apChunks;
    for (PMSGCHUNK p = pTrack->pMsgChunk; p; p = p->pNextChunk)
        apChunks.push_back(p);
    std::stable_sort(ChainIterator(apChunks.data(), 0), ChainIterator(apChunks.data(), ptrdiff_t(pTrack->ulNumMsgs)),
        [](const MIDIMSG& a, const MIDIMSG& b) { return a.ulTime < b.ulTime; });
}

// Takes the first message out of a chain that keeps every chunk but the
// last full; a last chunk left empty goes.
void RemoveFirstMessage(PTRACK pTrack)
{
    PMSGCHUNK pLast = NULL;
    for (PMSGCHUNK p = pTrack->pMsgChunk; p; pLast = p, p = p->pNextChunk) {
        memmove(p->aMsgBuffer, p->aMsgBuffer + 1, (p->ulBuffLen - 1) * sizeof(MIDIMSG));
        if (p->pNextChunk)
            p->aMsgBuffer[p->ulBuffLen - 1] = p->pNextChunk->aMsgBuffer[0];
        else
            p->ulBuffLen--;
    }
    pTrack->ulNumMsgs--;
    if (pLast && pLast->ulBuffLen == 0) {
        (pLast->pPrevChunk ? pLast->pPrevChunk->pNextChunk : pTrack->pMsgChunk) = NULL;
        MidiFreeChunks(pLast);
    }
}

// The track's program, from its messages in time order. The playback sends
// a track's program before its first message, so a Program Change that
// comes before any note is that program, and leaves the messages when it is
// the first of them.
BYTE TakeProgram(PTRACK pTrack)
{
    ULONG i = 0;
    for (PMSGCHUNK p = pTrack->pMsgChunk; p; p = p->pNextChunk) {
        for (ULONG j = 0; j < p->ulBuffLen; j++, i++) {
            const MIDIMSG& msg = p->aMsgBuffer[j];
            if (IsNote(msg))
                return 0; // the notes before it play with the program every MIDI device starts with
            if (!IsProgramChange(msg))
                continue;
            BYTE bProgram = static_cast<BYTE>(msg.ulMessage >> 8);
            if (i == 0)
                RemoveFirstMessage(pTrack);
            return bProgram;
        }
    }
    return 0;
}

// Replaces *ppsz with a copy of str, cut to what a song file holds.
BOOL SetText(PSZ* ppsz, std::string str, PSMFIMPORTREPORT pReport)
{
    if (str.size() > QMF_MAX_TEXT) {
        str.resize(QMF_MAX_TEXT);
        pReport->fTextCut = TRUE;
    }
    PSZ psz = static_cast<PSZ>(calloc(1, str.size() + 1));
    if (!psz)
        return FALSE;
    memcpy(psz, str.data(), str.size());
    free(*ppsz);
    *ppsz = psz;
    return TRUE;
}

// Gives the song its texts and each track its order and program. FALSE
// when memory ran out.
BOOL FinishSong(IMPORT* pImport)
{
    PSONG pSong = pImport->pSong;
    if (pImport->fNoRoom)
        return FALSE;
    if (pImport->fName && !SetText(&pSong->pszName, pImport->strName, pImport->pReport))
        return FALSE;
    if (pImport->fComposer && !SetText(&pSong->pszComposer, pImport->strComposer, pImport->pReport))
        return FALSE;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        PTRACK pTrack = &pSong->aTrack[ulTrack];
        if (pImport->aChannel[ulTrack].fMixed)
            MergeByTime(pTrack);
        pTrack->bProgram = TakeProgram(pTrack);
        if (pTrack->ulNumMsgs)
            pTrack->bFlags = TRACK_RECORDED;
    }
    return TRUE;
}

} // namespace

PSONG SmfToSong(const BYTE* pb, size_t cb, PSMFIMPORTREPORT pReport)
{
    memset(pReport, 0, sizeof *pReport);
    SMFHEADER hdr;
    std::vector<TEMPOCHANGE> aTempo;
    if (!WalkSmf(pb, cb, &hdr, CollectTempo, &aTempo, pReport->szError, sizeof pReport->szError))
        return NULL;
    if (hdr.usFormat == 2) {
        snprintf(pReport->szError, sizeof pReport->szError,
            "a MIDI file of format 2 (independent patterns), which a song cannot hold");
        return NULL;
    }
    if (hdr.usFormat > 2) {
        snprintf(pReport->szError, sizeof pReport->szError, "a MIDI file of unknown format %u", unsigned(hdr.usFormat));
        return NULL;
    }
    IMPORT import;
    import.pReport = pReport;
    try {
        const char* pszError = NULL;
        if (!InitSmfClock(&import.clock, hdr.usDivision, std::move(aTempo), &pszError)) {
            snprintf(pReport->szError, sizeof pReport->szError, "%s", pszError);
            return NULL;
        }
        import.pSong = MidiNewSong(NULL);
        if (!import.pSong)
            throw std::bad_alloc();
        if (!WalkSmf(pb, cb, &hdr, TakeEvent, &import, pReport->szError, sizeof pReport->szError)) {
            MidiClearSong(import.pSong);
            return NULL;
        }
        if (import.fTooLong) {
            MidiClearSong(import.pSong);
            snprintf(pReport->szError, sizeof pReport->szError,
                "longer than a song can be (its times end at 49 days)");
            return NULL;
        }
        if (!FinishSong(&import))
            throw std::bad_alloc();
        return import.pSong;
    } catch (const std::bad_alloc&) {
        MidiClearSong(import.pSong);
        snprintf(pReport->szError, sizeof pReport->szError, "not enough memory for the song");
        return NULL;
    }
}
