// The playback thread: plays the song's recorded tracks merged in time and
// keeps the start/stop/stopped protocol of the three event semaphores.
//
// The thread owns nothing but its argument record. It reads the song and the
// port record without a lock: the tracks it takes are in TRACK_RECORDED and
// their chains stay untouched until it has ended; the PM thread changes only
// a track in TRACK_RECORDING, which is never taken.
#include "midiutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A message is handed to the service at most this long before it is due;
// after a pause the thread wakes this long before the message is due.
constexpr ULONG kMaxLeadMs = 100;
constexpr ULONG kWakeLeadMs = 50;
// Extra time after the last handed-over stamp before the end is signalled,
// so that the service's own delivery of that message is behind us too.
constexpr ULONG kDrainSlackMs = 10;
// Upper bound of rounds for that last wait, should the clock stand still.
constexpr int kDrainRounds = 4;

// The thread's state, all of it local to the thread.
struct PLAYSTATE {
    ULONG ulNumTracks;
    ULONG aulInUseList[NUM_TRACKS]; // track number of each taken track
    PMSGCHUNK apChunk[NUM_TRACKS];  // its current chunk
    PMIDIMSG pTrackPtr[NUM_TRACKS]; // its next message
    ULONG aulBufferPos[NUM_TRACKS]; // position of that message in the chunk
    ULONG aulBuffLen[NUM_TRACKS];   // valid messages in the chunk
};

// A chunk never holds more than CHUNK_MSGS messages; a damaged count must not
// make the thread read past the buffer.
ULONG ValidMessages(const MSGCHUNK* pChunk)
{
    return pChunk->ulBuffLen < CHUNK_MSGS ? pChunk->ulBuffLen : CHUNK_MSGS;
}

// Moves a cursor that has used up its chunk on along the chain, past empty
// chunks, so that a track has a pending message exactly when its position
// differs from its chunk's length. A used-up last chunk stays current.
void SettleCursor(PLAYSTATE& st, ULONG i)
{
    while (st.aulBufferPos[i] == st.aulBuffLen[i] && st.apChunk[i]->pNextChunk) {
        st.apChunk[i] = st.apChunk[i]->pNextChunk;
        st.pTrackPtr[i] = st.apChunk[i]->aMsgBuffer;
        st.aulBufferPos[i] = 0;
        st.aulBuffLen[i] = ValidMessages(st.apChunk[i]);
    }
}

// Moves the cursor of taken track i past its pending message.
void AdvanceTrack(PLAYSTATE& st, ULONG i)
{
    st.pTrackPtr[i]++;
    st.aulBufferPos[i]++;
    SettleCursor(st, i);
}

// Takes every recorded track in track order and selects its program on the
// channel of the same number. A track without a chunk is not a cursor: it
// has nothing to play, but its program is still sent.
void TakeTracks(PLAYSTATE& st, PMIDIPARAMS pmidi, PSONG pSong)
{
    st.ulNumTracks = 0;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        PTRACK pTrack = &pSong->aTrack[ulTrack];
        if (pTrack->bFlags != TRACK_RECORDED)
            continue;
        // A program above 127 (a damaged file) names no instrument: the
        // channel keeps the one it has rather than receive a garbage byte.
        if (pmidi && pTrack->bProgram < 0x80)
            MidiChangeProgram(pmidi, static_cast<BYTE>(ulTrack), pTrack->bProgram);
        if (!pTrack->pMsgChunk)
            continue;
        ULONG i = st.ulNumTracks++;
        st.aulInUseList[i] = ulTrack;
        st.apChunk[i] = pTrack->pMsgChunk;
        st.pTrackPtr[i] = pTrack->pMsgChunk->aMsgBuffer;
        st.aulBufferPos[i] = 0;
        st.aulBuffLen[i] = ValidMessages(pTrack->pMsgChunk);
        SettleCursor(st, i);
    }
}

// The taken track with the earliest pending message, the lowest one among
// equal times; ulNumTracks when every track is used up.
ULONG ChooseTrack(const PLAYSTATE& st)
{
    ULONG ulChosen = st.ulNumTracks;
    for (ULONG i = 0; i < st.ulNumTracks; i++) {
        if (st.aulBufferPos[i] == st.aulBuffLen[i])
            continue;
        if (ulChosen == st.ulNumTracks || st.pTrackPtr[i]->ulTime < st.pTrackPtr[ulChosen]->ulTime)
            ulChosen = i;
    }
    return ulChosen;
}

// Song time (ms since the start signal) on the service clock. Unsigned
// subtraction stays right across a wrap of the clock.
ULONG SongTime(PMIDIPARAMS pmidi, ULONG ulStartTime)
{
    return MIDIReadTime(pmidi->pulMidiTime) - ulStartTime;
}

// Pauses until the message at song time ulTime is at most kMaxLeadMs ahead,
// waking kWakeLeadMs before it is due. The pause is computed from the same
// reading that showed it to be needed, so it is always more than
// kMaxLeadMs - kWakeLeadMs and can never wrap. The pause waits on the stop
// request, so a Stop ends it at once.
void WaitUntilNear(PMIDIPARAMS pmidi, ULONG ulStartTime, ULONG ulTime)
{
    for (;;) {
        ULONG ulNow = SongTime(pmidi, ulStartTime);
        if (ulTime <= ulNow || ulTime - ulNow <= kMaxLeadMs)
            return;
        ULONG ulPause = ulTime - ulNow - kWakeLeadMs;
        APIRET rc = DosWaitEventSem(hevStopPlayback, ulPause);
        if (rc == NO_ERROR)
            return; // stop posted; the caller's query sees it
        if (rc != ERROR_TIMEOUT && TimerSleep(ulPause, 0) != MIDI_SUCCESS)
            return; // neither wait works: hand the message over early, the service holds it
    }
}

// The stop request's post count. A failing query is made audible and does
// not end the playback.
ULONG StopRequested()
{
    ULONG ulPostCt = 0;
    if (DosQueryEventSem(hevStopPlayback, &ulPostCt) != NO_ERROR) {
        DosBeep(500, 50);
        return 0;
    }
    return ulPostCt;
}

// Returns once song time ulTime, the latest stamp handed over, has passed,
// so that nothing of the song can sound after the end has been signalled
// (the Stop command sends All Notes Off right after that signal). The
// messages were handed over at most kMaxLeadMs ahead, so this is short; the
// bound on rounds keeps a standing clock from holding the thread.
void WaitPast(PMIDIPARAMS pmidi, ULONG ulStartTime, ULONG ulTime)
{
    for (int iRound = 0; iRound < kDrainRounds; iRound++) {
        ULONG ulNow = SongTime(pmidi, ulStartTime);
        ULONG ulLeft;
        if (ulTime >= ulNow)
            ulLeft = ulTime - ulNow + kDrainSlackMs;
        else if (ulNow - ulTime < kDrainSlackMs)
            ulLeft = kDrainSlackMs - (ulNow - ulTime);
        else
            return;
        if (ulLeft > kMaxLeadMs + kDrainSlackMs)
            ulLeft = kMaxLeadMs + kDrainSlackMs;
        // Not on the stop request: after a Stop it stays posted and would not wait.
        if (TimerSleep(ulLeft, 0) != MIDI_SUCCESS)
            return;
    }
}

// The notes the song has turned on and not yet off, a bit per channel and
// note, so that a song ending with notes on leaves nothing sounding. It
// lives on the thread's stack: the loop allocates nothing.
struct SOUNDINGNOTES {
    uint32_t aulBits[16][128 / 32];
};

void TrackNote(SOUNDINGNOTES& on, ULONG ulMessage)
{
    BYTE bStatus = static_cast<BYTE>(ulMessage);
    BYTE bNote = static_cast<BYTE>(ulMessage >> 8);
    BYTE bVelocity = static_cast<BYTE>(ulMessage >> 16);
    BYTE bKind = bStatus & 0xF0;
    if ((bKind != 0x90 && bKind != 0x80) || bNote > 0x7F)
        return;
    uint32_t& ulWord = on.aulBits[bStatus & 0x0F][bNote / 32];
    uint32_t ulBit = uint32_t(1) << (bNote % 32);
    // A Note On of velocity 0 is a Note Off.
    if (bKind == 0x90 && bVelocity != 0)
        ulWord |= ulBit;
    else
        ulWord &= ~ulBit;
}

// Note Offs for what is still on, stamped with the song's last time so that
// they follow its last message.
void EndTrackedNotes(const SOUNDINGNOTES& on, MESSAGE& messageBuff)
{
    for (ULONG ulChannel = 0; ulChannel < 16; ulChannel++) {
        for (ULONG ulNote = 0; ulNote < 128; ulNote++) {
            if (!(on.aulBits[ulChannel][ulNote / 32] & (uint32_t(1) << (ulNote % 32))))
                continue;
            // Release velocity 64: the one to use when none is known.
            messageBuff.msg.ulMessage = (0x80 | ulChannel) | (ulNote << 8) | (0x40 << 16);
            MIDISendMessages(&messageBuff, 1, 0);
        }
    }
}

// The merge loop: from the start signal until every taken track is used up
// or a stop is requested. No allocation, no file, no window call in here.
void PlayTracks(PLAYSTATE& st, PMIDIPARAMS pmidi)
{
    ULONG ulStartTime = MIDIReadTime(pmidi->pulMidiTime);

    MESSAGE messageBuff;
    memset(&messageBuff, 0, sizeof(messageBuff));
    messageBuff.ulSourceInstance = pmidi->minstApplication;
    messageBuff.ulTrack = 0;

    SOUNDINGNOTES on;
    memset(&on, 0, sizeof(on));
    BOOL fHandedOver = FALSE;
    ULONG ulLatest = 0; // latest song time handed over
    ULONG ulStop = 0;
    while (ulStop == 0) {
        ULONG i = ChooseTrack(st);
        if (i == st.ulNumTracks)
            break;
        PMIDIMSG pCurrentMsg = st.pTrackPtr[i];
        // A chain may hold what no synthesizer should get (a song put
        // together by other code than the file reader): it is passed over.
        if (!MidiIsWellFormed(pCurrentMsg->ulMessage)) {
            AdvanceTrack(st, i);
            continue;
        }

        WaitUntilNear(pmidi, ulStartTime, pCurrentMsg->ulTime);
        // Checked before every send: once a stop is seen nothing more goes out.
        ulStop = StopRequested();
        if (ulStop != 0)
            break;

        messageBuff.ulTime = ulStartTime + pCurrentMsg->ulTime;
        messageBuff.msg.ulMessage = pCurrentMsg->ulMessage;
        MIDISendMessages(&messageBuff, 1, 0);
        TrackNote(on, pCurrentMsg->ulMessage);
        if (!fHandedOver || pCurrentMsg->ulTime > ulLatest)
            ulLatest = pCurrentMsg->ulTime;
        fHandedOver = TRUE;

        AdvanceTrack(st, i);
    }
    // A stop is followed by All Notes Off; a song that has played to its
    // end silences what it left on itself.
    if (ulStop == 0 && fHandedOver) {
        messageBuff.ulTime = ulStartTime + ulLatest;
        EndTrackedNotes(on, messageBuff);
    }
    if (fHandedOver)
        WaitPast(pmidi, ulStartTime, ulLatest);
}

} // namespace

void MidiPlaySong(void* pv)
{
    PPBTHREADPARAMS ppb = static_cast<PPBTHREADPARAMS>(pv);
    if (!ppb)
        return;
    // The record was made for this one playback and nobody else reads it:
    // it is released on every way out.
    PMIDIPARAMS pmidi = ppb->pMidi;
    PSONG pSong = ppb->pSong;
    if (!pSong) {
        free(ppb); // no song: no semaphore is touched
        return;
    }

    PLAYSTATE st;
    TakeTracks(st, pmidi, pSong);

    // A failing wait means the port has been disconnected (its semaphores
    // closed): there is nothing left to play to.
    APIRET rcStart = DosWaitEventSem(hevStartSequencer, SEM_INDEFINITE_WAIT);
    DosResetEventSem(hevSequencerStopped, NULL);

    // Without a usable port there is no clock to read: play nothing, but
    // keep the protocol so that a Stop still finds the end signalled.
    if (rcStart == NO_ERROR && pmidi && pmidi->fMidiOK && pmidi->pulMidiTime)
        PlayTracks(st, pmidi);

    free(ppb);
    DosPostEventSem(hevSequencerStopped);
}
