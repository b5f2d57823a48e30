// The song model: a new song's defaults and the release of its chains
// (AddressSanitizer's leak check tells whether everything was freed).
#include <gtest/gtest.h>

#include <midiutil.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(Song, NewSongHasTheDefaultsAndSixteenEmptyTracks)
{
    PSONG pSong = MidiNewSong(NULL);
    ASSERT_NE(pSong, nullptr);
    EXPECT_STREQ(pSong->pszName, "Untitled masterpiece");
    EXPECT_STREQ(pSong->pszComposer, "Quorvel PM Synth");
    EXPECT_EQ(pSong->ulTrackFlags, 0u);
    for (const TRACK& track : pSong->aTrack) {
        EXPECT_EQ(track.bFlags, TRACK_EMPTY);
        EXPECT_EQ(track.bProgram, 0);
        EXPECT_EQ(track.ulNumMsgs, 0u);
        EXPECT_EQ(track.pMsgChunk, nullptr);
    }
    MidiClearSong(pSong);
}

TEST(Song, TheTwoStringsAreBlocksOfTheirOwn)
{
    PSONG a = MidiNewSong(NULL);
    PSONG b = MidiNewSong(NULL);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->pszName, b->pszName);
    EXPECT_NE(a->pszName, a->pszComposer);
    a->pszName[0] = 'X';
    EXPECT_STREQ(b->pszName, "Untitled masterpiece");
    MidiClearSong(a);
    MidiClearSong(b);
}

// Builds a chain the way the recorder leaves it: full chunks of 100 and a
// last chunk holding the rest (an empty one after an exact multiple).
PMSGCHUNK MakeChain(ULONG ulMsgs)
{
    PMSGCHUNK pFirst = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
    PMSGCHUNK pLast = pFirst;
    for (ULONG ulLeft = ulMsgs; ulLeft >= CHUNK_MSGS; ulLeft -= CHUNK_MSGS) {
        pLast->ulBuffLen = CHUNK_MSGS;
        PMSGCHUNK pNext = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
        pNext->pPrevChunk = pLast;
        pLast->pNextChunk = pNext;
        pLast = pNext;
    }
    pLast->ulBuffLen = ulMsgs % CHUNK_MSGS;
    return pFirst;
}

TEST(Song, ClearReleasesEveryChunkOfEveryTrack)
{
    PSONG pSong = MidiNewSong(NULL);
    ASSERT_NE(pSong, nullptr);
    const ULONG counts[] = {250, 100, 0, 1};
    const ULONG tracks[] = {0, 7, 9, 15};
    for (size_t i = 0; i < 4; i++) {
        TRACK& track = pSong->aTrack[tracks[i]];
        track.pMsgChunk = MakeChain(counts[i]);
        track.ulNumMsgs = counts[i];
        track.bFlags = TRACK_RECORDED;
    }
    // A track being recorded owns its chain too.
    pSong->aTrack[3].pMsgChunk = MakeChain(5);
    pSong->aTrack[3].bFlags = TRACK_RECORDING;
    MidiClearSong(pSong);
}

TEST(Song, ClearOfNothingIsHarmless)
{
    MidiClearSong(NULL);
    MidiFreeChunks(NULL);
}

} // namespace

// Appending fills the last chunk before it makes a new one, keeps the order
// and the links both ways, and counts what it appended.
TEST(Song, AppendedMessagesFillChunksInOrder)
{
    struct Case {
        ULONG cBefore, cAppended;
        std::vector<ULONG> aFills;
    };
    for (const Case& c : std::vector<Case>{{0, 0, {}}, {0, 100, {100}}, {0, 101, {100, 1}}, {50, 75, {100, 25}},
             {100, 1, {100, 1}}, {0, 250, {100, 100, 50}}}) {
        TRACK trk = {};
        std::vector<MIDIMSG> aMsgs(c.cBefore + c.cAppended);
        for (ULONG i = 0; i < aMsgs.size(); i++)
            aMsgs[i] = {i * 3, 0x403C90 + i};
        ASSERT_TRUE(MidiAppendMessages(&trk, aMsgs.data(), c.cBefore));
        ASSERT_TRUE(MidiAppendMessages(&trk, aMsgs.data() + c.cBefore, c.cAppended));
        EXPECT_EQ(trk.ulNumMsgs, aMsgs.size());
        EXPECT_EQ(trk.bFlags, aMsgs.empty() ? TRACK_EMPTY : TRACK_RECORDED);
        std::vector<ULONG> aFills;
        std::vector<MIDIMSG> aHeld;
        PMSGCHUNK pPrev = nullptr;
        for (PMSGCHUNK p = trk.pMsgChunk; p; pPrev = p, p = p->pNextChunk) {
            EXPECT_EQ(p->pPrevChunk, pPrev);
            aFills.push_back(p->ulBuffLen);
            aHeld.insert(aHeld.end(), p->aMsgBuffer, p->aMsgBuffer + p->ulBuffLen);
        }
        EXPECT_EQ(aFills, c.aFills) << c.cBefore << " + " << c.cAppended;
        ASSERT_EQ(aHeld.size(), aMsgs.size());
        for (size_t i = 0; i < aHeld.size(); i++)
            EXPECT_EQ(aHeld[i].ulMessage, aMsgs[i].ulMessage);
        MidiFreeChunks(trk.pMsgChunk);
    }
}
