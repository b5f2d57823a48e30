// Keeping the current song recoverable: what the window thread hands over,
// and the writer thread that puts it on disk.
//
// Who owns what:
// - The window thread owns the song and the recording buffer, and the
//   producer's side here (g_ulTake, g_ulLastTake, g_fTakeCut, g_fKept and
//   the ring's head). It hands over copies only: a snapshot is a deep copy
//   of the song made on the window thread, and each recorded message is
//   copied into the ring, which it fills without ever locking or waiting.
// - The hand-over record g_handover belongs to whoever holds g_lock;
//   neither side holds the lock while it copies a song or touches the disk.
//   A snapshot put there is the record's until the writer takes it.
// - The writer thread owns what it writes from (WRITER): the last
//   snapshot, the running take's messages and held notes, and the file.
// The ring has one producer (the window thread) and one consumer (the
// writer): a slot is written before the head that covers it is published
// (release) and read only after that head was seen (acquire), and the tail
// goes back the same way, so a slot is never read and written at once.
//
// Every message carries the serial number of its take. A snapshot always
// holds every take that had ended when it was made and never the running
// one, so the writer keeps the messages of the running take only, drops
// those of takes that have ended (they are in the snapshot), and leaves
// those of a take it has not yet been told about in the ring.
#include "recovery.h"
#include "statefolder.h"

#include "fileutil.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// At 10 messages a second a full ring is more than ten minutes of playing
// that a stalled disk kept from being written.
constexpr ULONG kRingSlots = 8192;
static_assert((kRingSlots & (kRingSlots - 1)) == 0, "the ring's indices wrap with the counters");

// How often the running take is brought up to date on disk: what a crash
// loses at most is this and the time of one write. A song so large that
// its write takes longer than a third of that is written less often, so
// that the disk is never kept busy all the time.
constexpr auto kTakeInterval = std::chrono::milliseconds(100);
constexpr int kWriteShare = 3;
// How long the window thread waits for the disk when it must (a flush, the
// end of the program): a disk that does not answer does not hold it up.
constexpr auto kFlushTimeout = std::chrono::milliseconds(150);

// The velocity of the Note Offs that end a kept take's held notes: the
// keyboard's own default.
constexpr ULONG kClosingVelocity = 64;

struct RINGSLOT {
    ULONG ulTake;
    MIDIMSG msg;
};

RINGSLOT g_aRing[kRingSlots];
std::atomic<ULONG> g_ulHead{0}; // the next slot the window thread fills
std::atomic<ULONG> g_ulTail{0}; // the next slot the writer reads

// The window thread's own.
BOOL g_fStarted = FALSE;
ULONG g_ulTake = 0;      // serial of the running take; 0 when none runs
ULONG g_ulLastTake = 0;  // the last serial given
BOOL g_fTakeCut = FALSE; // the ring was full once: the take is kept as far as it got
BOOL g_fKept = FALSE;    // something was handed over since the last forget

struct HANDOVER {
    PSONG pSnapshot = nullptr; // newest snapshot the writer has not taken
    BOOL fForget = FALSE;      // nothing is to be kept any longer
    ULONG ulTake = 0;          // the running take, 0 when none
    ULONG ulLastTake = 0;      // messages of later takes are not yet known
    ULONG ulTakeTrack = 0;
    BYTE bTakeProgram = 0;
    BOOL fWork = FALSE;        // something above changed, or a flush is asked
    BOOL fStop = FALSE;
    ULONG ulFlushAsked = 0;
    ULONG ulFlushDone = 0;     // every flush up to this one is answered
    BOOL fUpToDate = TRUE;     // the file held everything when it was answered
    BOOL fSongKept = FALSE;    // the file is there
    BOOL fEnded = FALSE;       // the writer has ended
};

std::mutex g_lock;
std::condition_variable g_cvWork; // window thread to writer
std::condition_variable g_cvDone; // writer to window thread
HANDOVER g_handover;
std::thread g_writer;

// --- The window thread's side -------------------------------------------------------

PSZ CopyText(PCSZ psz)
{
    size_t cb = (psz ? strlen(psz) : 0) + 1;
    PSZ pszCopy = static_cast<PSZ>(calloc(1, cb));
    if (pszCopy && psz)
        memcpy(pszCopy, psz, cb);
    return pszCopy;
}

// The recorded tracks of the song with their texts, in memory of its own.
BOOL CopyTrack(const TRACK& from, PTRACK pTo)
{
    pTo->bProgram = from.bProgram;
    if (from.bFlags != TRACK_RECORDED)
        return TRUE;
    pTo->bFlags = TRACK_RECORDED;
    PMSGCHUNK pLast = NULL;
    ULONG cLeft = from.ulNumMsgs;
    for (PMSGCHUNK p = from.pMsgChunk; p && cLeft > 0; p = p->pNextChunk) {
        ULONG cTake = p->ulBuffLen < cLeft ? p->ulBuffLen : cLeft;
        if (cTake == 0)
            continue;
        pLast = MidiChainChunk(pTo, pLast);
        if (!pLast)
            return FALSE;
        memcpy(pLast->aMsgBuffer, p->aMsgBuffer, cTake * sizeof(MIDIMSG));
        pLast->ulBuffLen = cTake;
        pTo->ulNumMsgs += cTake;
        cLeft -= cTake;
    }
    return TRUE;
}

PSONG CopyRecorded(PSONG pSong)
{
    PSONG pCopy = MidiNewSong(NULL);
    if (!pCopy)
        return NULL;
    free(pCopy->pszName);
    free(pCopy->pszComposer);
    pCopy->pszName = CopyText(pSong->pszName);
    pCopy->pszComposer = CopyText(pSong->pszComposer);
    BOOL fOK = pCopy->pszName && pCopy->pszComposer;
    for (ULONG i = 0; fOK && i < NUM_TRACKS; i++)
        fOK = CopyTrack(pSong->aTrack[i], &pCopy->aTrack[i]);
    if (!fOK) {
        MidiClearSong(pCopy);
        return NULL;
    }
    return pCopy;
}

// --- The writer ---------------------------------------------------------------------------

struct WRITER {
    PSONG pBase = nullptr; // the last snapshot
    ULONG ulTake = 0;      // the take whose messages are collected, 0 when none
    ULONG ulTrack = 0;
    BYTE bProgram = 0;
    TRACK trkTake = {};
    PMSGCHUNK pLast = nullptr; // trkTake's last chunk
    BOOL fTakeFull = FALSE;    // memory ran out: the take stays as far as it got
    BYTE abHeld[NUM_TRACKS][128] = {}; // the take's notes now on, by channel
    ULONG ulLastTime = 0;
    BOOL fDirty = FALSE;     // the file does not hold everything above
    BOOL fFileThere = FALSE;
    BOOL fSaidFailure = FALSE;
    char szPath[PATH_MAX] = "";
};

// The one place the kept song goes to disk, through the song save: the file
// is complete and synced before it takes the old one's place.
BOOL WriteRecoveryFile(PSONG pSong, PCSZ pszPath)
{
    return WriteSong(pSong, pszPath);
}

void ClearTake(WRITER& w)
{
    MidiFreeChunks(w.trkTake.pMsgChunk);
    w.trkTake = {};
    w.pLast = nullptr;
    w.fTakeFull = FALSE;
    memset(w.abHeld, 0, sizeof(w.abHeld));
    w.ulLastTime = 0;
    w.ulTake = 0;
}

void FollowNotes(WRITER& w, ULONG ulMessage)
{
    BYTE bStatus = static_cast<BYTE>(ulMessage);
    BYTE bChannel = bStatus & 0x0F;
    BYTE bData1 = static_cast<BYTE>(ulMessage >> 8) & 0x7F;
    BYTE bData2 = static_cast<BYTE>(ulMessage >> 16);
    switch (bStatus & 0xF0) {
    case 0x90:
        w.abHeld[bChannel][bData1] = bData2 != 0;
        break;
    case 0x80:
        w.abHeld[bChannel][bData1] = 0;
        break;
    case 0xB0:
        // All Sound Off and All Notes Off end every note of the channel.
        if (bData1 == 120 || bData1 == 123)
            memset(w.abHeld[bChannel], 0, sizeof(w.abHeld[bChannel]));
        break;
    default:
        break;
    }
}

void AppendToTake(WRITER& w, const MIDIMSG& msg)
{
    if (w.fTakeFull)
        return;
    if (!w.pLast || w.pLast->ulBuffLen == CHUNK_MSGS) {
        PMSGCHUNK pNext = MidiChainChunk(&w.trkTake, w.pLast);
        if (!pNext) {
            w.fTakeFull = TRUE;
            return;
        }
        w.pLast = pNext;
    }
    w.pLast->aMsgBuffer[w.pLast->ulBuffLen++] = msg;
    w.trkTake.ulNumMsgs++;
    w.ulLastTime = msg.ulTime;
    FollowNotes(w, msg.ulMessage);
    w.fDirty = TRUE;
}

void Drain(WRITER& w, ULONG ulLastTake)
{
    ULONG ulTail = g_ulTail.load(std::memory_order_relaxed);
    ULONG ulHead = g_ulHead.load(std::memory_order_acquire);
    for (; ulTail != ulHead; ulTail++) {
        const RINGSLOT& slot = g_aRing[ulTail % kRingSlots];
        if (slot.ulTake > ulLastTake)
            break; // its take's start is on its way
        if (w.ulTake != 0 && slot.ulTake == w.ulTake)
            AppendToTake(w, slot.msg);
    }
    g_ulTail.store(ulTail, std::memory_order_release);
}

// The snapshot with the running take in its track, the take's held notes
// ended by Note Offs at the time of its last message.
BOOL WriteKept(WRITER& w)
{
    SONG view = *w.pBase; // shares the memory: nothing of it is released here
    TRACK trkClosing = {};
    if (w.ulTake != 0 && w.trkTake.ulNumMsgs > 0) {
        for (ULONG ch = 0; ch < NUM_TRACKS; ch++)
            for (ULONG note = 0; note < 128; note++)
                if (w.abHeld[ch][note]) {
                    MIDIMSG off = {w.ulLastTime, (0x80 | ch) | note << 8 | kClosingVelocity << 16};
                    MidiAppendMessages(&trkClosing, &off, 1);
                }
        w.pLast->pNextChunk = trkClosing.pMsgChunk;
        PTRACK pTrack = &view.aTrack[w.ulTrack];
        pTrack->bProgram = w.bProgram;
        pTrack->bFlags = TRACK_RECORDED;
        pTrack->ulNumMsgs = w.trkTake.ulNumMsgs + trkClosing.ulNumMsgs;
        pTrack->pMsgChunk = w.trkTake.pMsgChunk;
    }
    BOOL fOK = WriteRecoveryFile(&view, w.szPath);
    if (w.pLast)
        w.pLast->pNextChunk = nullptr;
    MidiFreeChunks(trkClosing.pMsgChunk);
    return fOK;
}

void Forget(WRITER& w)
{
    MidiClearSong(w.pBase);
    w.pBase = nullptr;
    ClearTake(w);
    if (unlink(w.szPath) == 0 || errno == ENOENT)
        w.fFileThere = FALSE;
    w.fDirty = FALSE;
}

// Takes in one hand-over; TRUE when the file holds everything since.
BOOL Work(WRITER& w, HANDOVER& ho)
{
    if (ho.fForget)
        Forget(w);
    if (ho.pSnapshot) {
        MidiClearSong(w.pBase);
        w.pBase = ho.pSnapshot;
        w.fDirty = TRUE;
    }
    if (ho.ulTake != w.ulTake) {
        ClearTake(w);
        w.ulTake = ho.ulTake;
        w.ulTrack = ho.ulTakeTrack;
        w.bProgram = ho.bTakeProgram;
        w.fDirty = TRUE;
    }
    Drain(w, ho.ulLastTake);
    if (!w.fDirty || !w.pBase)
        return !w.fDirty;
    if (!WriteKept(w)) {
        if (!w.fSaidFailure)
            fprintf(stderr, "quorvel: the unsaved song could not be kept for recovery in %s\n", w.szPath);
        w.fSaidFailure = TRUE;
        return FALSE;
    }
    w.fDirty = FALSE;
    w.fFileThere = TRUE;
    return TRUE;
}

void WriterMain()
{
    WRITER w;
    BOOL fPath = StatePath("", OwnId(), RECOVERY_SONG_SUFFIX, w.szPath);
    std::chrono::steady_clock::duration interval = kTakeInterval;
    std::unique_lock lock(g_lock);
    for (;;) {
        auto ready = [] { return g_handover.fWork || g_handover.fStop; };
        // Only a running take is looked at without being asked.
        if (w.ulTake != 0)
            g_cvWork.wait_for(lock, interval, ready);
        else
            g_cvWork.wait(lock, ready);
        HANDOVER ho = g_handover;
        g_handover.pSnapshot = nullptr;
        g_handover.fForget = FALSE;
        g_handover.fWork = FALSE;
        lock.unlock();

        auto tStart = std::chrono::steady_clock::now();
        BOOL fUpToDate = fPath ? Work(w, ho) : FALSE;
        interval = std::max<std::chrono::steady_clock::duration>(
            kTakeInterval, kWriteShare * (std::chrono::steady_clock::now() - tStart));

        lock.lock();
        g_handover.ulFlushDone = ho.ulFlushAsked;
        g_handover.fUpToDate = fUpToDate;
        g_handover.fSongKept = w.fFileThere;
        g_cvDone.notify_all();
        if (ho.fStop)
            break;
    }
    g_handover.fEnded = TRUE;
    g_cvDone.notify_all();
    lock.unlock();
    MidiClearSong(w.pBase);
    ClearTake(w);
}

// Hands the writer a new state: the snapshot (or none, with fForget), the
// take as the window thread's side now has it, and the track of a running
// one. A snapshot the writer did not take yet is obsolete and goes.
void Publish(PSONG pSnapshot, BOOL fForget, const TRACK* pTakeTrack, ULONG ulTakeTrack)
{
    PSONG pOld;
    {
        std::lock_guard guard(g_lock);
        pOld = g_handover.pSnapshot;
        g_handover.pSnapshot = pSnapshot;
        g_handover.fForget = fForget;
        g_handover.ulTake = g_ulTake;
        g_handover.ulLastTake = g_ulLastTake;
        if (pTakeTrack) {
            g_handover.ulTakeTrack = ulTakeTrack;
            g_handover.bTakeProgram = pTakeTrack->bProgram;
        }
        g_handover.fWork = TRUE;
    }
    g_cvWork.notify_one();
    MidiClearSong(pOld);
}

// The thread that started the keeping, the only one that may stop it.
std::thread::id g_starter;

// A process that exits while keeping (its display gone from under it)
// keeps what it has as a stop does; the writer is never left to be
// destroyed running, which would abort the process.
void StopAtExit()
{
    if (!g_fStarted)
        return;
    if (std::this_thread::get_id() == g_starter)
        RecoveryStop();
    else if (g_writer.joinable())
        g_writer.detach();
}

} // namespace

BOOL RecoveryStart(void)
{
    if (g_fStarted)
        return TRUE;
    if (!OpenStateFolder())
        return FALSE;
    g_handover = HANDOVER{};
    g_ulHead.store(0);
    g_ulTail.store(0);
    g_ulTake = 0;
    g_fTakeCut = FALSE;
    g_fKept = FALSE;
    try {
        g_writer = std::thread(WriterMain);
    } catch (const std::system_error&) {
        fprintf(stderr, "quorvel: unsaved songs cannot be kept for recovery: no thread to write them\n");
        CloseStateFolder(FALSE);
        return FALSE;
    }
    g_fStarted = TRUE;
    g_starter = std::this_thread::get_id();
    static bool fStopRegistered = std::atexit(StopAtExit) == 0;
    (void)fStopRegistered;
    return TRUE;
}

void RecoveryStop(void)
{
    if (!g_fStarted)
        return;
    g_fStarted = FALSE;
    g_ulTake = 0;
    std::unique_lock lock(g_lock);
    g_handover.fStop = TRUE;
    g_cvWork.notify_one();
    BOOL fEnded = g_cvDone.wait_for(lock, kFlushTimeout, [] { return g_handover.fEnded; });
    BOOL fKept = g_handover.fSongKept;
    PSONG pUntaken = g_handover.pSnapshot;
    g_handover.pSnapshot = nullptr;
    lock.unlock();
    MidiClearSong(pUntaken);
    if (fEnded) {
        g_writer.join();
    } else {
        // A disk that does not answer: the file written last stays whole,
        // and is found at the next start with its lock free.
        g_writer.detach();
        fKept = TRUE;
    }
    CloseStateFolder(fKept);
}

void RecoveryKeepSong(PSONG pSong, BOOL fNewTake)
{
    if (!g_fStarted || !pSong)
        return;
    ULONG ulTrack = NUM_TRACKS;
    for (ULONG i = 0; i < NUM_TRACKS; i++)
        if (pSong->aTrack[i].bFlags == TRACK_RECORDING)
            ulTrack = i;
    PSONG pCopy = CopyRecorded(pSong);
    if (!pCopy)
        return; // memory is short: what was kept before stays
    if (ulTrack == NUM_TRACKS) {
        g_ulTake = 0;
    } else if (fNewTake || g_ulTake == 0) {
        g_ulTake = ++g_ulLastTake;
        g_fTakeCut = FALSE;
    }
    Publish(pCopy, FALSE, ulTrack < NUM_TRACKS ? &pSong->aTrack[ulTrack] : nullptr, ulTrack);
    g_fKept = TRUE;
}

void RecoveryTakeMessage(const MIDIMSG* pMsg)
{
    if (g_ulTake == 0 || g_fTakeCut)
        return;
    ULONG ulHead = g_ulHead.load(std::memory_order_relaxed);
    if (ulHead - g_ulTail.load(std::memory_order_acquire) == kRingSlots) {
        // Nothing after a lost message is kept, so the take on disk never
        // has a hole; its end reaches the file with the next snapshot.
        g_fTakeCut = TRUE;
        return;
    }
    g_aRing[ulHead % kRingSlots] = RINGSLOT{g_ulTake, *pMsg};
    g_ulHead.store(ulHead + 1, std::memory_order_release);
}

void RecoveryForget(void)
{
    if (!g_fStarted || !g_fKept)
        return;
    g_ulTake = 0;
    g_fKept = FALSE;
    Publish(nullptr, TRUE, nullptr, 0);
}

BOOL RecoveryFlush(void)
{
    if (!g_fStarted)
        return FALSE;
    std::unique_lock lock(g_lock);
    ULONG ulAsked = ++g_handover.ulFlushAsked;
    g_handover.fWork = TRUE;
    g_cvWork.notify_one();
    BOOL fAnswered = g_cvDone.wait_for(lock, kFlushTimeout, [ulAsked] {
        return g_handover.ulFlushDone >= ulAsked || g_handover.fEnded;
    });
    return fAnswered && g_handover.ulFlushDone >= ulAsked && g_handover.fUpToDate;
}
