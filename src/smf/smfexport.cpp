// The export: our own Standard MIDI File writer. Each track is produced
// twice, once only counted (its length comes before it in the file) and
// once written, so nothing of the file is held in memory and a pipe gets
// it front to back.
#include "smfexport.h"

#include "fileutil.h"
#include "commandio.h"
#include "smfread.h"
#include "songtext.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// 500 ticks per quarter note at 500,000 µs per quarter: a tick is one ms.
#define TICKS_PER_QUARTER 500
#define US_PER_QUARTER 500000
// The longest time a variable-length quantity holds (four bytes of seven
// bits).
#define SMF_MAX_DELTA 0x0FFFFFFFu

namespace {

const BYTE abTempo[] = {SMF_STATUS_META, SMF_META_TEMPO, 3, US_PER_QUARTER >> 16, (US_PER_QUARTER >> 8) & 0xFF,
    US_PER_QUARTER & 0xFF};
const BYTE abEndOfTrack[] = {SMF_STATUS_META, SMF_META_ENDOFTRACK, 0};

// A track's bytes on their way out, or only counted (no stream).
class TrackOut {
public:
    explicit TrackOut(FILE* f) : m_f(f) {}
    ~TrackOut() { Flush(); }

    void Put(const BYTE* pb, size_t cb)
    {
        m_cb += cb;
        if (!m_f)
            return;
        if (m_cbBuffer + cb > sizeof m_abBuffer)
            Flush();
        // A piece larger than the buffer (a long text) goes out whole.
        if (cb > sizeof m_abBuffer) {
            if (fwrite(pb, 1, cb, m_f) != cb)
                m_fFailed = TRUE;
            return;
        }
        memcpy(m_abBuffer + m_cbBuffer, pb, cb);
        m_cbBuffer += cb;
    }
    void PutVarLen(ULONG ul)
    {
        BYTE ab[4];
        int i = 3;
        ab[i] = ul & 0x7F;
        while ((ul >>= 7) != 0)
            ab[--i] = BYTE(0x80 | (ul & 0x7F));
        Put(ab + i, size_t(4 - i));
    }
    void PutBigEndian(uint64_t ul, int cb)
    {
        BYTE ab[8];
        for (int i = 0; i < cb; i++)
            ab[i] = BYTE(ul >> (8 * (cb - 1 - i)));
        Put(ab, size_t(cb));
    }
    BOOL Flush()
    {
        if (m_f && m_cbBuffer && fwrite(m_abBuffer, 1, m_cbBuffer, m_f) != m_cbBuffer)
            m_fFailed = TRUE;
        m_cbBuffer = 0;
        return !m_fFailed;
    }
    uint64_t Count() const { return m_cb; }

private:
    FILE* m_f;
    uint64_t m_cb = 0;
    BYTE m_abBuffer[4096];
    size_t m_cbBuffer = 0;
    BOOL m_fFailed = FALSE;
};

// The events of a track: times as deltas, running status for channel
// messages (a meta event ends it, as the standard says), and a gap longer
// than one delta bridged by restating the tempo, which changes no time.
class TrackEvents {
public:
    explicit TrackEvents(TrackOut* pOut) : m_pOut(pOut) {}

    void Meta(ULONG ulTime, const BYTE* pb, size_t cb)
    {
        Delta(ulTime);
        m_pOut->Put(pb, cb);
        m_bRunning = 0;
    }
    void Text(BYTE bType, const std::string& str)
    {
        Delta(0);
        const BYTE ab[2] = {SMF_STATUS_META, bType};
        m_pOut->Put(ab, sizeof ab);
        m_pOut->PutVarLen(ULONG(str.size()));
        m_pOut->Put(reinterpret_cast<const BYTE*>(str.data()), str.size());
        m_bRunning = 0;
    }
    void Channel(ULONG ulTime, const BYTE* pb, size_t cb)
    {
        Delta(ulTime);
        size_t iFrom = pb[0] == m_bRunning ? 1 : 0;
        m_pOut->Put(pb + iFrom, cb - iFrom);
        m_bRunning = pb[0];
    }

private:
    void Delta(ULONG ulTime)
    {
        ULONG ulDelta = ulTime - m_ulNow;
        while (ulDelta > SMF_MAX_DELTA) {
            m_pOut->PutVarLen(SMF_MAX_DELTA);
            m_pOut->Put(abTempo, sizeof abTempo);
            m_bRunning = 0;
            ulDelta -= SMF_MAX_DELTA;
        }
        m_pOut->PutVarLen(ulDelta);
        m_ulNow = ulTime;
    }
    TrackOut* m_pOut;
    ULONG m_ulNow = 0;
    BYTE m_bRunning = 0;
};

// A MIDI channel message with data bytes of seven bits, as bytes; 0 when
// the record holds anything else.
int MessageBytes(ULONG ulMessage, BYTE* pb)
{
    BYTE bStatus = static_cast<BYTE>(ulMessage);
    if (bStatus < 0x80 || bStatus >= 0xF0)
        return 0;
    int cb = 1 + static_cast<int>(SmfChannelDataLength(bStatus));
    for (int i = 0; i < cb; i++)
        pb[i] = static_cast<BYTE>(ulMessage >> (8 * i));
    for (int i = 1; i < cb; i++) {
        if (pb[i] & 0x80)
            return 0;
    }
    return cb;
}

// A song track's messages in time order: the chain itself when it is in
// order (a recording always is), else a sorted copy.
struct SONGTRACK {
    ULONG ulTrack;
    const TRACK* pTrack;
    std::vector<MIDIMSG> aSorted; // empty when the chain is in order

    template <typename FN> void ForEach(FN fn) const
    {
        if (!aSorted.empty()) {
            for (const MIDIMSG& msg : aSorted)
                fn(msg);
            return;
        }
        for (PMSGCHUNK p = pTrack->pMsgChunk; p; p = p->pNextChunk) {
            for (ULONG i = 0; i < p->ulBuffLen; i++)
                fn(p->aMsgBuffer[i]);
        }
    }
};

BOOL InTimeOrder(const TRACK& trk)
{
    ULONG ulLast = 0;
    for (PMSGCHUNK p = trk.pMsgChunk; p; p = p->pNextChunk) {
        for (ULONG i = 0; i < p->ulBuffLen; i++) {
            if (p->aMsgBuffer[i].ulTime < ulLast)
                return FALSE;
            ulLast = p->aMsgBuffer[i].ulTime;
        }
    }
    return TRUE;
}

// Throws std::bad_alloc when memory for a sorted copy runs out.
void TakeTrack(const TRACK& trk, ULONG ulTrack, SONGTRACK* pst)
{
    pst->ulTrack = ulTrack;
    pst->pTrack = &trk;
    if (InTimeOrder(trk))
        return;
    pst->aSorted.reserve(trk.ulNumMsgs);
    for (PMSGCHUNK p = trk.pMsgChunk; p; p = p->pNextChunk)
        pst->aSorted.insert(pst->aSorted.end(), p->aMsgBuffer, p->aMsgBuffer + p->ulBuffLen);
    std::stable_sort(pst->aSorted.begin(), pst->aSorted.end(),
        [](const MIDIMSG& a, const MIDIMSG& b) { return a.ulTime < b.ulTime; });
}

void ProduceFirstTrack(TrackOut* pOut, PSONG pSong)
{
    TrackEvents ev(pOut);
    ev.Text(SMF_META_TRACKNAME, SongTextToUtf8(pSong->pszName));
    ev.Text(SMF_META_COPYRIGHT, SongTextToUtf8(pSong->pszComposer));
    ev.Meta(0, abTempo, sizeof abTempo);
    ev.Meta(0, abEndOfTrack, sizeof abEndOfTrack);
}

// Its program at time 0, then its messages. pcSkipped counts the records
// that are no channel messages; NULL when they are counted already.
void ProduceSongTrack(TrackOut* pOut, const SONGTRACK& st, ULONG* pcSkipped)
{
    TrackEvents ev(pOut);
    const BYTE abProgram[2] = {BYTE(0xC0 | st.ulTrack), BYTE(st.pTrack->bProgram & 0x7F)};
    ev.Channel(0, abProgram, sizeof abProgram);
    ULONG ulLast = 0;
    st.ForEach([&](const MIDIMSG& msg) {
        BYTE ab[3];
        int cb = MessageBytes(msg.ulMessage, ab);
        if (cb == 0) {
            if (pcSkipped)
                (*pcSkipped)++;
            return;
        }
        ev.Channel(msg.ulTime, ab, size_t(cb));
        ulLast = msg.ulTime;
    });
    ev.Meta(ulLast, abEndOfTrack, sizeof abEndOfTrack);
}

// A track chunk: counted first, then its header with that length, then
// written.
template <typename PRODUCE> BOOL WriteTrack(FILE* f, PRODUCE produce, PSMFEXPORTREPORT pReport)
{
    TrackOut count(NULL);
    produce(&count, TRUE);
    if (count.Count() > 0xFFFFFFFFu) {
        snprintf(pReport->szError, sizeof pReport->szError, "a track longer than a MIDI file's track can be (4 GiB)");
        return FALSE;
    }
    TrackOut out(f);
    const BYTE abChunk[4] = {'M', 'T', 'r', 'k'};
    out.Put(abChunk, sizeof abChunk);
    out.PutBigEndian(count.Count(), 4);
    produce(&out, FALSE);
    return out.Flush();
}

BOOL WriteSmfStreamOrThrow(FILE* f, PSONG pSong, PSMFEXPORTREPORT pReport)
{
    ULONG cTracks = 0;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        const TRACK& trk = pSong->aTrack[ulTrack];
        if (trk.bFlags != TRACK_RECORDED)
            continue;
        if (!TrackChainHoldsCount(&trk)) {
            snprintf(pReport->szError, sizeof pReport->szError, "track %u of the song is damaged", ulTrack);
            return FALSE;
        }
        cTracks++;
    }
    {
        TrackOut out(f);
        const BYTE abHeader[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
        out.Put(abHeader, sizeof abHeader);
        // Format 1 even for a song without tracks: the first track is the
        // song's, never one to play.
        out.PutBigEndian(1, 2);
        out.PutBigEndian(1 + cTracks, 2);
        out.PutBigEndian(TICKS_PER_QUARTER, 2);
        if (!out.Flush())
            return FALSE;
    }
    if (!WriteTrack(f, [&](TrackOut* pOut, BOOL) { ProduceFirstTrack(pOut, pSong); }, pReport))
        return FALSE;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        if (pSong->aTrack[ulTrack].bFlags != TRACK_RECORDED)
            continue;
        SONGTRACK st;
        TakeTrack(pSong->aTrack[ulTrack], ulTrack, &st);
        auto produce = [&](TrackOut* pOut, BOOL fCounting) {
            ProduceSongTrack(pOut, st, fCounting ? &pReport->cSkipped : NULL);
        };
        if (!WriteTrack(f, produce, pReport))
            return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL WriteSmfStream(FILE* f, PSONG pSong, PSMFEXPORTREPORT pReport)
{
    memset(pReport, 0, sizeof *pReport);
    try {
        return WriteSmfStreamOrThrow(f, pSong, pReport);
    } catch (const std::bad_alloc&) {
        snprintf(pReport->szError, sizeof pReport->szError, "not enough memory");
        errno = ENOMEM;
        return FALSE;
    }
}

namespace {

struct EXPORT {
    PSONG pSong;
    PSMFEXPORTREPORT pReport;
};

BOOL WriteSmfFile(FILE* f, void* pvExport)
{
    EXPORT* pExport = static_cast<EXPORT*>(pvExport);
    return WriteSmfStream(f, pExport->pSong, pExport->pReport);
}

} // namespace

BOOL SongToSmf(PSONG pSong, PCSZ pszOut, PSMFEXPORTREPORT pReport)
{
    memset(pReport, 0, sizeof *pReport);
    EXPORT job = {pSong, pReport};
    errno = 0;
    if (SaveOutput(pszOut, WriteSmfFile, &job))
        return TRUE;
    int err = errno;
    if (!pReport->szError[0])
        snprintf(pReport->szError, sizeof pReport->szError, "%s", OutputError(err));
    return FALSE;
}
