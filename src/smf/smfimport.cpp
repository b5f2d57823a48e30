// The import: two walks over the file, the first for the tempo map, the
// second for the events, whose times then convert at once.
#include "smfimport.h"

#include "fileutil.h"
#include "smfread.h"
#include "smftime.h"
#include "songtext.h"

#include <algorithm>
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

struct CHANNELMSGS {
    std::vector<MIDIMSG> aMsgs;
    ULONG ulSourceTrack = ~0u; // the track chunk its last message came from
    BOOL fMixed = FALSE;       // messages from more than one track chunk, to merge by time
};

struct IMPORT {
    SMFCLOCK clock;
    CHANNELMSGS aChannel[NUM_TRACKS];
    BOOL fName = FALSE, fComposer = FALSE;
    std::string strName, strComposer;
    BOOL fTooLong = FALSE;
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
    CHANNELMSGS& chan = pImport->aChannel[bChannel];
    if (!chan.aMsgs.empty() && chan.ulSourceTrack != pev->ulTrack)
        chan.fMixed = TRUE;
    chan.ulSourceTrack = pev->ulTrack;
    chan.aMsgs.push_back(msg);
}

BOOL IsProgramChange(const MIDIMSG& msg)
{
    return (msg.ulMessage & 0xF0) == 0xC0;
}

BOOL IsNote(const MIDIMSG& msg)
{
    return (msg.ulMessage & 0xE0) == 0x80; // Note Off 0x8n and Note On 0x9n
}

// The track's program and the messages it keeps, from the channel's
// messages in time order. The playback sends a track's program before its
// first message, so a Program Change that comes first is that program.
BYTE TakeProgram(std::vector<MIDIMSG>* paMsgs)
{
    auto itProgram = std::find_if(paMsgs->begin(), paMsgs->end(), IsProgramChange);
    if (itProgram == paMsgs->end() || std::any_of(paMsgs->begin(), itProgram, IsNote))
        return 0; // the notes before it play with the program every MIDI device starts with
    BYTE bProgram = static_cast<BYTE>(itProgram->ulMessage >> 8);
    if (itProgram == paMsgs->begin())
        paMsgs->erase(itProgram);
    return bProgram;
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

PSONG BuildSong(IMPORT* pImport)
{
    PSONG pSong = MidiNewSong(NULL);
    BOOL fOK = pSong != NULL;
    if (fOK && pImport->fName)
        fOK = SetText(&pSong->pszName, pImport->strName, pImport->pReport);
    if (fOK && pImport->fComposer)
        fOK = SetText(&pSong->pszComposer, pImport->strComposer, pImport->pReport);
    for (ULONG ulTrack = 0; fOK && ulTrack < NUM_TRACKS; ulTrack++) {
        CHANNELMSGS& chan = pImport->aChannel[ulTrack];
        if (chan.aMsgs.size() > 0xFFFFFFFFu) {
            fOK = FALSE;
            break;
        }
        // Each track chunk is in time order; merged, the earlier chunk's
        // messages come first among those of one millisecond.
        if (chan.fMixed) {
            std::stable_sort(chan.aMsgs.begin(), chan.aMsgs.end(),
                [](const MIDIMSG& a, const MIDIMSG& b) { return a.ulTime < b.ulTime; });
        }
        pSong->aTrack[ulTrack].bProgram = TakeProgram(&chan.aMsgs);
        fOK = MidiAppendMessages(&pSong->aTrack[ulTrack], chan.aMsgs.data(), static_cast<ULONG>(chan.aMsgs.size()));
        std::vector<MIDIMSG>().swap(chan.aMsgs);
    }
    if (!fOK) {
        MidiClearSong(pSong);
        snprintf(pImport->pReport->szError, sizeof pImport->pReport->szError, "not enough memory for the song");
        return NULL;
    }
    return pSong;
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
    try {
        IMPORT import;
        import.pReport = pReport;
        const char* pszError = NULL;
        if (!InitSmfClock(&import.clock, hdr.usDivision, std::move(aTempo), &pszError)) {
            snprintf(pReport->szError, sizeof pReport->szError, "%s", pszError);
            return NULL;
        }
        if (!WalkSmf(pb, cb, &hdr, TakeEvent, &import, pReport->szError, sizeof pReport->szError))
            return NULL;
        if (import.fTooLong) {
            snprintf(pReport->szError, sizeof pReport->szError,
                "longer than a song can be (its times end at 49 days)");
            return NULL;
        }
        return BuildSong(&import);
    } catch (const std::bad_alloc&) {
        snprintf(pReport->szError, sizeof pReport->szError, "not enough memory for the song");
        return NULL;
    }
}
