// The export, through libsmf's writer: the song's messages are always well
// formed by the time they reach it, which is what that library needs.
#include "smfexport.h"

#include "savebeside.h"
#include "smfread.h"
#include "songtext.h"

#include <smf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

// 500 ticks per quarter note at 500,000 µs per quarter: a tick is one ms.
#define TICKS_PER_QUARTER 500
#define US_PER_QUARTER 500000

namespace {

// libsmf reports through GLib's log; its last word becomes part of ours.
char g_szLibraryMessage[128];

void KeepLibraryMessage(const gchar*, GLogLevelFlags, const gchar* pszMessage, gpointer)
{
    snprintf(g_szLibraryMessage, sizeof g_szLibraryMessage, "%s", pszMessage);
}

BOOL AddEvent(smf_track_t* pTrack, const BYTE* pb, int cb, ULONG ulTime)
{
    smf_event_t* pEvent = smf_event_new_from_pointer(const_cast<BYTE*>(pb), cb);
    if (!pEvent)
        return FALSE;
    smf_track_add_event_pulses(pTrack, pEvent, static_cast<int>(ulTime));
    return TRUE;
}

BOOL AddText(smf_track_t* pTrack, int iType, PCSZ pszSongText)
{
    smf_event_t* pEvent = smf_event_new_textual(iType, SongTextToUtf8(pszSongText).c_str());
    if (!pEvent)
        return FALSE;
    smf_track_add_event_pulses(pTrack, pEvent, 0);
    return TRUE;
}

BOOL AddFirstTrack(smf_t* pSmf, PSONG pSong)
{
    smf_track_t* pTrack = smf_track_new();
    if (!pTrack)
        return FALSE;
    smf_add_track(pSmf, pTrack);
    static const BYTE abTempo[] = {SMF_STATUS_META, SMF_META_TEMPO, 3, US_PER_QUARTER >> 16, (US_PER_QUARTER >> 8) & 0xFF,
        US_PER_QUARTER & 0xFF};
    return AddText(pTrack, SMF_META_TRACKNAME, pSong->pszName) && AddText(pTrack, SMF_META_COPYRIGHT, pSong->pszComposer)
        && AddEvent(pTrack, abTempo, sizeof abTempo, 0);
}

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

BOOL AddSongTrack(smf_t* pSmf, const TRACK& trk, ULONG ulTrack, PSMFEXPORTREPORT pReport)
{
    std::vector<MIDIMSG> aMsgs;
    aMsgs.reserve(trk.ulNumMsgs);
    for (PMSGCHUNK pChunk = trk.pMsgChunk; pChunk; pChunk = pChunk->pNextChunk)
        aMsgs.insert(aMsgs.end(), pChunk->aMsgBuffer, pChunk->aMsgBuffer + std::min<ULONG>(pChunk->ulBuffLen, CHUNK_MSGS));
    // A MIDI file's track runs forward in time; a recording always does.
    std::stable_sort(aMsgs.begin(), aMsgs.end(), [](const MIDIMSG& a, const MIDIMSG& b) { return a.ulTime < b.ulTime; });
    if (!aMsgs.empty() && aMsgs.back().ulTime > ULONG(INT_MAX)) {
        snprintf(pReport->szError, sizeof pReport->szError,
            "track %u plays longer than the 24 days a MIDI file holds here", ulTrack);
        return FALSE;
    }

    smf_track_t* pTrack = smf_track_new();
    if (!pTrack)
        return FALSE;
    smf_add_track(pSmf, pTrack);
    BYTE abProgram[2] = {static_cast<BYTE>(0xC0 | ulTrack), static_cast<BYTE>(trk.bProgram & 0x7F)};
    if (!AddEvent(pTrack, abProgram, sizeof abProgram, 0))
        return FALSE;
    for (const MIDIMSG& msg : aMsgs) {
        BYTE ab[3];
        int cb = MessageBytes(msg.ulMessage, ab);
        if (cb == 0) {
            pReport->cSkipped++;
            continue;
        }
        if (!AddEvent(pTrack, ab, cb, msg.ulTime))
            return FALSE;
    }
    return TRUE;
}

smf_t* BuildSmf(PSONG pSong, PSMFEXPORTREPORT pReport)
{
    smf_t* pSmf = smf_new();
    if (!pSmf)
        return NULL;
    BOOL fOK = smf_set_ppqn(pSmf, TICKS_PER_QUARTER) == 0 && AddFirstTrack(pSmf, pSong);
    for (ULONG ulTrack = 0; fOK && ulTrack < NUM_TRACKS; ulTrack++) {
        if (pSong->aTrack[ulTrack].bFlags == TRACK_RECORDED)
            fOK = AddSongTrack(pSmf, pSong->aTrack[ulTrack], ulTrack, pReport);
    }
    // Format 1 even for a song without tracks: the first track is the
    // song's, never one to play.
    if (!fOK || smf_set_format(pSmf, 1) != 0) {
        smf_delete(pSmf);
        return NULL;
    }
    return pSmf;
}

BOOL SaveSmf(PCSZ pszPath, void* pvSmf)
{
    return smf_save(static_cast<smf_t*>(pvSmf), pszPath) == 0;
}

} // namespace

BOOL SongToSmf(PSONG pSong, PCSZ pszFileName, PSMFEXPORTREPORT pReport)
{
    memset(pReport, 0, sizeof *pReport);
    g_szLibraryMessage[0] = '\0';
    guint idHandler = g_log_set_handler("libsmf", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), KeepLibraryMessage, NULL);
    smf_t* pSmf = BuildSmf(pSong, pReport);
    BOOL fOK = pSmf != NULL;
    if (fOK) {
        errno = 0;
        fOK = SaveBeside(pszFileName, SaveSmf, pSmf);
        if (!fOK && !pReport->szError[0]) {
            snprintf(pReport->szError, sizeof pReport->szError, "cannot be written%s%s", errno ? ": " : "",
                errno ? strerror(errno) : g_szLibraryMessage);
        }
        smf_delete(pSmf);
    } else if (!pReport->szError[0]) {
        snprintf(pReport->szError, sizeof pReport->szError, "cannot be made: %s",
            g_szLibraryMessage[0] ? g_szLibraryMessage : "not enough memory");
    }
    g_log_remove_handler("libsmf", idHandler);
    return fOK;
}
