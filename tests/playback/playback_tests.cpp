// The playback thread against the real MIDI service (capture output) and the
// real base services: merge order, stamps, chunk chains, which tracks are
// taken, the semaphore protocol and how a Stop ends a playback.
#include "midiutil.h"

#include <gtest/gtest.h>
#include <testing/base_seam.h>
#include <testing/midi_seam.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only to keep a broken build from hanging; no test measures time with it.
constexpr int kHangMs = 20000;

ULONG Pack(BYTE bStatus, BYTE bData1, BYTE bData2)
{
    return static_cast<ULONG>(bStatus) | (static_cast<ULONG>(bData1) << 8) | (static_cast<ULONG>(bData2) << 16);
}

BYTE StatusOf(ULONG ulMessage)
{
    return static_cast<BYTE>(ulMessage & 0xFF);
}

bool IsProgramChange(ULONG ulMessage)
{
    return (StatusOf(ulMessage) & 0xF0) == 0xC0;
}

bool IsAllNotesOff(ULONG ulMessage)
{
    return (StatusOf(ulMessage) & 0xF0) == 0xB0 && ((ulMessage >> 8) & 0xFF) == 123;
}

struct TrackData {
    ULONG ulTrack;
    BYTE bFlags;
    BYTE bProgram;
    std::vector<MIDIMSG> msgs;
    // Messages per chunk along the chain. Empty: as the recorder lays them
    // out, full chunks followed by one holding the rest (possibly none).
    std::vector<ULONG> layout = {};
    bool fNoChunk = false;
};

std::vector<ULONG> RecorderLayout(size_t cMsgs)
{
    std::vector<ULONG> layout(cMsgs / CHUNK_MSGS, CHUNK_MSGS);
    layout.push_back(static_cast<ULONG>(cMsgs % CHUNK_MSGS));
    return layout;
}

// Lays the messages into a fresh chain of zeroed chunks.
void FillTrack(PSONG pSong, const TrackData& track)
{
    PTRACK pTrack = &pSong->aTrack[track.ulTrack];
    pTrack->bFlags = track.bFlags;
    pTrack->bProgram = track.bProgram;
    pTrack->ulNumMsgs = static_cast<ULONG>(track.msgs.size());
    if (track.fNoChunk)
        return;
    std::vector<ULONG> layout = track.layout.empty() ? RecorderLayout(track.msgs.size()) : track.layout;
    PMSGCHUNK pLast = NULL;
    size_t iMsg = 0;
    for (ULONG cInChunk : layout) {
        PMSGCHUNK pChunk = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
        ASSERT_NE(pChunk, nullptr);
        pChunk->pPrevChunk = pLast;
        if (pLast)
            pLast->pNextChunk = pChunk;
        else
            pTrack->pMsgChunk = pChunk;
        for (ULONG i = 0; i < cInChunk; i++)
            pChunk->aMsgBuffer[i] = track.msgs.at(iMsg++);
        pChunk->ulBuffLen = cInChunk;
        pLast = pChunk;
    }
    ASSERT_EQ(iMsg, track.msgs.size()) << "layout does not cover the messages";
}

// Waits until the playback thread is in a pause (blocked on the stop
// request), so that what follows happens during the pause.
bool WaitUntilPausing()
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (baseseam::EventSemWaiters(hevStopPlayback) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// What the service still holds is delivered at its time; wait for it.
void WaitUntilNothingPending()
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (midiseam::PendingCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ULONG PostCount(HEV hev)
{
    ULONG ulPostCt = 0;
    EXPECT_EQ(DosQueryEventSem(hev, &ulPostCt), NO_ERROR);
    return ulPostCt;
}

std::vector<ULONG> MessagesOf(const std::vector<midiseam::Delivery>& deliveries)
{
    std::vector<ULONG> msgs;
    for (const auto& d : deliveries)
        msgs.push_back(d.ulMessage);
    return msgs;
}

// What a song that has played to its end sends: its messages, and then, at
// its last time, a Note Off (velocity 64) for each note it left on, by
// channel and note. A Note On of velocity 0 ends a note too.
std::vector<MIDIMSG> WithEndNoteOffs(std::vector<MIDIMSG> song)
{
    std::map<std::pair<ULONG, ULONG>, bool> on; // channel, note
    ULONG ulLast = 0;
    for (const MIDIMSG& m : song) {
        ulLast = std::max(ulLast, m.ulTime);
        ULONG ulKind = m.ulMessage & 0xF0;
        if (ulKind == 0x90 || ulKind == 0x80)
            on[{m.ulMessage & 0x0F, (m.ulMessage >> 8) & 0xFF}] = ulKind == 0x90 && ((m.ulMessage >> 16) & 0xFF) != 0;
    }
    for (const auto& [note, fOn] : on)
        if (fOn)
            song.push_back({ulLast, Pack(static_cast<BYTE>(0x80 | note.first), static_cast<BYTE>(note.second), 64)});
    return song;
}

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseseam::SetBeepsInstant(true);
        midiseam::UseCaptureOutput();
        memset(&m_midi, 0, sizeof(m_midi));
        InitMIDI(&m_midi);
        ASSERT_TRUE(m_midi.fMidiOK);
        m_pSong = MidiNewSong(&m_midi);
        ASSERT_NE(m_pSong, nullptr);
        midiseam::TakeDelivered();
    }

    void TearDown() override
    {
        // A thread left waiting by a failed test must end before its song goes.
        DosPostEventSem(hevStopPlayback);
        DosPostEventSem(hevStartSequencer);
        EXPECT_TRUE(baseseam::WaitForAllThreads(kHangMs));
        MidiClearSong(m_pSong);
        StopMidi(&m_midi);
    }

    void AddTracks(const std::vector<TrackData>& tracks)
    {
        for (const auto& track : tracks)
            FillTrack(m_pSong, track);
    }

    // As the Play command starts a playback: the thread then waits for the
    // start signal.
    void Start(PSONG pSong, PMIDIPARAMS pmidi)
    {
        DosResetEventSem(hevStartSequencer, NULL);
        PPBTHREADPARAMS ppb = static_cast<PPBTHREADPARAMS>(calloc(1, sizeof(PBTHREADPARAMS)));
        ASSERT_NE(ppb, nullptr);
        ppb->hwndOwner = NULLHANDLE;
        ppb->pMidi = pmidi;
        ppb->pSong = pSong;
        DosResetEventSem(hevStopPlayback, NULL);
        int iTid = _beginthread(MidiPlaySong, NULL, 4096, ppb);
        ASSERT_GT(iTid, 0);
        DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, static_cast<ULONG>(iTid));
    }
    void Start() { Start(m_pSong, &m_midi); }

    // Posts the start signal; returns the service time read just before, no
    // later than the thread's time base.
    ULONG Release()
    {
        ULONG ulBefore = MIDIReadTime(m_midi.pulMidiTime);
        DosPostEventSem(hevStartSequencer);
        return ulBefore;
    }

    // Waits for the program changes a started thread sends before the start
    // signal and takes them.
    std::vector<midiseam::Delivery> TakePrograms(size_t cExpected)
    {
        if (cExpected > 0) {
            EXPECT_TRUE(midiseam::WaitForDeliveries(cExpected, kHangMs));
        }
        std::vector<midiseam::Delivery> programs = midiseam::TakeDelivered();
        EXPECT_EQ(programs.size(), cExpected);
        for (const auto& d : programs)
            EXPECT_TRUE(IsProgramChange(d.ulMessage)) << std::hex << d.ulMessage;
        return programs;
    }

    // Releases the thread, lets it play to its end and returns what it
    // delivered after the start signal; *pulBefore is Release's reading.
    std::vector<midiseam::Delivery> PlayToEnd(ULONG* pulBefore = NULL)
    {
        ULONG ulBefore = Release();
        if (pulBefore)
            *pulBefore = ulBefore;
        EXPECT_TRUE(baseseam::WaitForAllThreads(kHangMs));
        EXPECT_NE(PostCount(hevSequencerStopped), 0u) << "end of playback not signalled";
        WaitUntilNothingPending();
        return midiseam::TakeDelivered();
    }

    // Every message in order, from the application instance, each stamped the
    // thread's time base plus its stored time.
    void ExpectPlayed(const std::vector<midiseam::Delivery>& got, const std::vector<MIDIMSG>& expected,
                      ULONG ulBefore)
    {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_EQ(got[i].ulMessage, expected[i].ulMessage);
            EXPECT_EQ(got[i].source, m_midi.minstApplication);
            EXPECT_EQ(got[i].ulStamp - expected[i].ulTime, got[0].ulStamp - expected[0].ulTime)
                << "stamps are not one time base plus the stored times";
        }
        if (!got.empty()) {
            EXPECT_GE(int64_t(got[0].ulStamp) - int64_t(expected[0].ulTime), int64_t(ulBefore))
                << "time base read before the start signal";
        }
    }

    // The song's messages, merged, and the end's Note Offs.
    void ExpectSongPlayed(const std::vector<midiseam::Delivery>& got, const std::vector<MIDIMSG>& song,
                          ULONG ulBefore)
    {
        ExpectPlayed(got, WithEndNoteOffs(song), ulBefore);
    }

    MIDIPARAMS m_midi;
    PSONG m_pSong = NULL;
};

// --- Merge order -------------------------------------------------------------

struct MergeCase {
    const char* pszName;
    std::vector<TrackData> tracks;
    std::vector<MIDIMSG> expected;
};

void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class MergeTest : public PlaybackTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, PlaysEarliestFirstLowestTrackOnTies)
{
    const MergeCase& c = GetParam();
    AddTracks(c.tracks);
    size_t cTaken = 0;
    for (const auto& t : c.tracks)
        cTaken += t.bFlags == TRACK_RECORDED;
    Start();
    TakePrograms(cTaken);
    ULONG ulBefore = 0;
    std::vector<midiseam::Delivery> got = PlayToEnd(&ulBefore);
    ExpectSongPlayed(got, c.expected, ulBefore);
}

const ULONG A = Pack(0x90, 60, 100), B = Pack(0x91, 62, 100), C = Pack(0x92, 64, 100), D = Pack(0x80, 60, 0),
            E = Pack(0x81, 62, 0), F = Pack(0xB3, 7, 90);

INSTANTIATE_TEST_SUITE_P(
    Songs, MergeTest,
    ::testing::Values(
        MergeCase{"EqualTimesInTrackOrder",
                  {{7, TRACK_RECORDED, 0, {{10, A}}}, {3, TRACK_RECORDED, 0, {{10, B}}}, {12, TRACK_RECORDED, 0, {{10, C}}}},
                  {{10, B}, {10, A}, {10, C}}},
        MergeCase{"EarliestAcrossTracks",
                  {{0, TRACK_RECORDED, 0, {{0, A}, {30, D}}}, {1, TRACK_RECORDED, 0, {{10, B}, {20, E}}}},
                  {{0, A}, {10, B}, {20, E}, {30, D}}},
        MergeCase{"StoredOrderWithinTrack",
                  {{5, TRACK_RECORDED, 0, {{10, A}, {10, B}, {10, C}}}, {2, TRACK_RECORDED, 0, {{10, F}}}},
                  {{10, F}, {10, A}, {10, B}, {10, C}}},
        // Pauses longer than the hand-over lead: the stamps still come from
        // the stored times, not from when the thread woke.
        MergeCase{"AcrossPauses",
                  {{4, TRACK_RECORDED, 0, {{0, A}, {150, D}, {400, C}}}, {9, TRACK_RECORDED, 0, {{151, B}, {400, E}}}},
                  {{0, A}, {150, D}, {151, B}, {400, C}, {400, E}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.pszName); });

// --- The song's end ------------------------------------------------------------

struct EndCase {
    const char* pszName;
    std::vector<TrackData> tracks;
    std::vector<MIDIMSG> expected; // all that is played, the end's Note Offs included
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class SongEndTest : public PlaybackTest, public ::testing::WithParamInterface<EndCase> {};

// A song that plays to its end leaves nothing sounding.
TEST_P(SongEndTest, EndsTheNotesTheSongLeftOn)
{
    const EndCase& c = GetParam();
    AddTracks(c.tracks);
    Start();
    TakePrograms(c.tracks.size());
    ULONG ulBefore = 0;
    std::vector<midiseam::Delivery> got = PlayToEnd(&ulBefore);
    ExpectPlayed(got, c.expected, ulBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, SongEndTest,
    ::testing::Values(
        EndCase{"EveryNoteEnded",
                {{0, TRACK_RECORDED, 0, {{0, Pack(0x90, 60, 100)}, {10, Pack(0x80, 60, 0)}}}},
                {{0, Pack(0x90, 60, 100)}, {10, Pack(0x80, 60, 0)}}},
        EndCase{"VelocityZeroEndsANote",
                {{0, TRACK_RECORDED, 0, {{0, Pack(0x90, 60, 100)}, {10, Pack(0x90, 60, 0)}}}},
                {{0, Pack(0x90, 60, 100)}, {10, Pack(0x90, 60, 0)}}},
        EndCase{"LeftOnByChannelThenNoteAtTheLastTime",
                {{3, TRACK_RECORDED, 0, {{0, Pack(0x93, 64, 90)}}},
                 {1, TRACK_RECORDED, 0, {{5, Pack(0x91, 69, 90)}, {6, Pack(0x91, 48, 90)}, {7, Pack(0x81, 69, 0)}}}},
                {{0, Pack(0x93, 64, 90)},
                 {5, Pack(0x91, 69, 90)},
                 {6, Pack(0x91, 48, 90)},
                 {7, Pack(0x81, 69, 0)},
                 {7, Pack(0x81, 48, 64)},
                 {7, Pack(0x83, 64, 64)}}},
        EndCase{"OnlyNotesCount",
                {{0, TRACK_RECORDED, 0, {{0, Pack(0xB0, 7, 100)}, {1, Pack(0x90, 60, 100)}, {2, Pack(0xC0, 5, 0)}}}},
                {{0, Pack(0xB0, 7, 100)}, {1, Pack(0x90, 60, 100)}, {2, Pack(0xC0, 5, 0)}, {2, Pack(0x80, 60, 64)}}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.pszName); });

// --- Chunk chains ------------------------------------------------------------

struct ChainCase {
    const char* pszName;
    std::vector<ULONG> layout = {};
};

void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class ChainTest : public PlaybackTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainTest, FollowsTheChainToItsEnd)
{
    std::vector<MIDIMSG> msgs;
    ULONG cMsgs = 0;
    for (ULONG c : GetParam().layout)
        cMsgs += c;
    for (ULONG i = 0; i < cMsgs; i++)
        msgs.push_back({i / 4, Pack(0x90, static_cast<BYTE>(i % 128), static_cast<BYTE>(1 + i / 128))});
    AddTracks({{6, TRACK_RECORDED, 0, msgs, GetParam().layout}});
    Start();
    TakePrograms(1);
    ULONG ulBefore = 0;
    std::vector<midiseam::Delivery> got = PlayToEnd(&ulBefore);
    ExpectSongPlayed(got, msgs, ulBefore);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChainTest,
                         ::testing::Values(ChainCase{"FullChunkThenEmpty", {100, 0}},
                                           ChainCase{"ThreeChunks", {100, 100, 50}},
                                           ChainCase{"OneFullChunk", {100}},
                                           ChainCase{"OneEmptyChunk", {0}},
                                           ChainCase{"EmptyFirstChunk", {0, 30}},
                                           ChainCase{"EmptyChunkInside", {50, 0, 50}}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                             return std::string(info.param.pszName);
                         });

// --- Which tracks are taken ----------------------------------------------------

TEST_F(PlaybackTest, OnlyRecordedTracksGetAProgramBeforeTheStartAndPlay)
{
    AddTracks({{1, TRACK_EMPTY, 11, {{0, A}}},
               {2, TRACK_RECORDING, 22, {{0, B}}},
               {4, TRACK_RECORDED, 44, {{0, C}, {5, D}}},
               {9, TRACK_RECORDED, 99, {}, {}, true}});
    Start();

    // Sent while the thread still waits for the start signal.
    std::vector<midiseam::Delivery> programs = TakePrograms(2);
    EXPECT_EQ(MessagesOf(programs), (std::vector<ULONG>{Pack(0xC4, 44, 0), Pack(0xC9, 99, 0)}))
        << "one Program Change per recorded track, on its own channel, in track order";
    EXPECT_NE(PostCount(hevSequencerStopped), 0u) << "reset before the start signal";

    ULONG ulBefore = 0;
    std::vector<midiseam::Delivery> got = PlayToEnd(&ulBefore);
    ExpectSongPlayed(got, {{0, C}, {5, D}}, ulBefore);
}

// A song put together in memory may hold what no synthesizer should get:
// it is neither sent nor waited for (the last record is due 60 s after the
// start), and a program above 127 is not sent at all.
TEST_F(PlaybackTest, OnlyWellFormedMessagesAndProgramsGoOut)
{
    const ULONG ulPressure = Pack(0xD5, 9, 0xFF) | 0xFF000000; // unused bytes do not matter
    AddTracks({{2, TRACK_RECORDED, 200, {{0, A}, {1, 0}, {2, Pack(0x92, 0x80, 1)}, {3, 0xFFFFFFFF}, {4, D}}},
               {5, TRACK_RECORDED, 7, {{0, Pack(0xF0, 1, 2)}, {2, Pack(0xB5, 7, 0xFF)}, {5, ulPressure},
                                       {60000, Pack(0x95, 0x7F, 0x80)}}}});
    Start();
    std::vector<midiseam::Delivery> programs = TakePrograms(1);
    EXPECT_EQ(MessagesOf(programs), std::vector<ULONG>{Pack(0xC5, 7, 0)});
    ULONG ulBefore = 0;
    std::vector<midiseam::Delivery> got = PlayToEnd(&ulBefore);
    ExpectPlayed(got, {{0, A}, {4, D}, {5, ulPressure}}, ulBefore);
}

// --- Songs with nothing to play ------------------------------------------------

TEST_F(PlaybackTest, SongWithoutRecordedTracksWaitsForTheStartThenEnds)
{
    AddTracks({{3, TRACK_RECORDING, 0, {{0, A}}}});
    DosResetEventSem(hevSequencerStopped, NULL); // so that the end signal shows
    Start();
    EXPECT_FALSE(baseseam::WaitForAllThreads(100)) << "ended without the start signal";
    EXPECT_TRUE(PlayToEnd().empty());
}

TEST_F(PlaybackTest, MissingSongEndsAtOnceWithoutTouchingTheSemaphores)
{
    DosResetEventSem(hevSequencerStopped, NULL);
    Start(NULL, &m_midi);
    EXPECT_TRUE(baseseam::WaitForAllThreads(kHangMs)) << "waited for a start signal";
    EXPECT_EQ(PostCount(hevSequencerStopped), 0u);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
}

// Without a usable connection there is no clock to read: nothing is played,
// but the end is still signalled.
TEST_F(PlaybackTest, NoUsablePortPlaysNothingAndKeepsTheProtocol)
{
    AddTracks({{0, TRACK_RECORDED, 5, {{0, A}, {200, D}}}});
    MIDIPARAMS notReady;
    memset(&notReady, 0, sizeof(notReady));
    for (PMIDIPARAMS pmidi : {&notReady, static_cast<PMIDIPARAMS>(NULL)}) {
        SCOPED_TRACE(pmidi ? "fMidiOK FALSE" : "no port record");
        DosResetEventSem(hevSequencerStopped, NULL);
        Start(m_pSong, pmidi);
        EXPECT_TRUE(PlayToEnd().empty());
    }
}

// --- Stop ----------------------------------------------------------------------

TEST_F(PlaybackTest, StopDuringALongPauseEndsThePlaybackAtOnce)
{
    // Far longer than the hang timeout: only a stop that cuts the pause short passes.
    AddTracks({{0, TRACK_RECORDED, 0, {{0, A}, {600000, D}}}});
    Start();
    TakePrograms(1);
    Release();
    ASSERT_TRUE(WaitUntilPausing());
    EXPECT_EQ(PostCount(hevSequencerStopped), 0u) << "not reset when playing began";

    DosPostEventSem(hevStopPlayback);
    EXPECT_TRUE(baseseam::WaitForAllThreads(kHangMs)) << "the pause was slept to its end";
    EXPECT_NE(PostCount(hevSequencerStopped), 0u);
    EXPECT_EQ(MessagesOf(midiseam::TakeDelivered()), std::vector<ULONG>{A});
    EXPECT_EQ(midiseam::PendingCount(), 0u) << "a message after the stop was handed over";
}

TEST_F(PlaybackTest, StopBeforeTheStartSendsNothingOfTheSong)
{
    AddTracks({{0, TRACK_RECORDED, 0, {{0, A}, {0, B}, {1, C}}}});
    Start();
    TakePrograms(1);
    DosPostEventSem(hevStopPlayback);
    EXPECT_TRUE(PlayToEnd().empty());
    EXPECT_EQ(midiseam::PendingCount(), 0u);
}

// The Stop command's sequence: stop request, wait for the end signal, All
// Notes Off. Messages handed to the service ahead of their time must all
// have sounded before the end is signalled, so none follows All Notes Off.
TEST_F(PlaybackTest, NothingOfTheSongSoundsAfterStopsAllNotesOff)
{
    std::vector<MIDIMSG> song = {{0, A}};
    for (ULONG t = 60; t < 100; t += 5)
        song.push_back({t, Pack(0x90, static_cast<BYTE>(t), 100)});
    song.push_back({100000, D});
    AddTracks({{0, TRACK_RECORDED, 0, song}});
    Start();
    TakePrograms(1);
    Release();
    // By then the messages due within the hand-over lead are with the service.
    ASSERT_TRUE(WaitUntilPausing());

    DosPostEventSem(hevStopPlayback);
    EXPECT_EQ(DosWaitEventSem(hevSequencerStopped, kHangMs), static_cast<APIRET>(NO_ERROR));
    EXPECT_EQ(midiseam::PendingCount(), 0u) << "end signalled while messages of the song were still to sound";
    MidiPanic(&m_midi);
    EXPECT_TRUE(baseseam::WaitForAllThreads(kHangMs));

    std::vector<midiseam::Delivery> got = midiseam::TakeDelivered();
    size_t iPanic = 0;
    while (iPanic < got.size() && !IsAllNotesOff(got[iPanic].ulMessage))
        iPanic++;
    ASSERT_EQ(got.size() - iPanic, 16u) << "All Notes Off missing or something after it";
    for (size_t i = iPanic; i < got.size(); i++)
        EXPECT_TRUE(IsAllNotesOff(got[i].ulMessage)) << "song message after All Notes Off at " << i;
    // What did sound is the song's beginning, in order.
    ASSERT_LT(iPanic, song.size());
    for (size_t i = 0; i < iPanic; i++)
        EXPECT_EQ(got[i].ulMessage, song[i].ulMessage);
}

// A stop request that cannot be queried is made audible once per message and
// does not end the playback; pauses then fall back to plain sleeping.
TEST_F(PlaybackTest, BrokenStopRequestBeepsAndPlaysOn)
{
    AddTracks({{2, TRACK_RECORDED, 0, {{0, A}, {150, B}, {160, D}}}});
    Start();
    TakePrograms(1);
    ASSERT_EQ(DosCloseEventSem(hevStopPlayback), static_cast<APIRET>(NO_ERROR));
    baseseam::TakeBeeps();

    ULONG ulBefore = 0;
    std::vector<midiseam::Delivery> got = PlayToEnd(&ulBefore);
    ExpectSongPlayed(got, {{0, A}, {150, B}, {160, D}}, ulBefore);
    std::vector<baseseam::Beep> beeps = baseseam::TakeBeeps();
    ASSERT_EQ(beeps.size(), 3u);
    for (const auto& beep : beeps) {
        EXPECT_EQ(beep.ulFrequency, 500u);
        EXPECT_EQ(beep.ulDuration, 50u);
    }
}

} // namespace
