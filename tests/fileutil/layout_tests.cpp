// The bytes a save produces, and songs that come back from a load unchanged.
#include <cstring>

#include "songfiles.h"

using namespace songfiles;

namespace {

// Builds the 24 header bytes by hand, so that the expected files don't depend on the writer being
// tested. The signature takes bytes 0 to 17, which puts the track count at 20 and the two text
// lengths at 22 and 23. A caller passes the lengths as stored, without padding.
std::vector<BYTE> HeaderBytes(BYTE bTracks, BYTE cchName, BYTE cchComposer)
{
    std::vector<BYTE> ab = Bytes("Quorvel Music File");
    for (BYTE b : {BYTE(1), BYTE(0), bTracks, BYTE(0), cchName, cchComposer})
        ab.push_back(b);
    return ab;
}

class LayoutTest : public SongFileTest {};

TEST_F(LayoutTest, NewSongIsSixtyBytes)
{
    // Null texts make the song take its defaults, 20 and 16 bytes long. Their sum of 36 is a
    // multiple of four, so no padding follows: 24 + 36 = 60.
    SongPtr song(MidiNewSong(nullptr));
    ASSERT_TRUE(WriteSong(song.get(), Path("new.qmf").c_str()));

    std::vector<BYTE> expected = HeaderBytes(0, 20, 16);
    for (BYTE b : Bytes("Untitled masterpieceQuorvel PM Synth"))
        expected.push_back(b);
    EXPECT_EQ(ReadBytes(Path("new.qmf")), expected);
    EXPECT_EQ(expected.size(), 60u);
}

struct PaddingCase {
    size_t cchName;
    size_t cchComposer;
    // Zero bytes expected after both texts. The sum of the lengths decides, not each length alone:
    // 20 + 17 = 37 needs 3 to reach 40.
    size_t cbPad;
};

// GoogleTest finds this by argument lookup and prints the case with it in place of raw bytes, so
// it has to stay in the namespace of PaddingCase.
void PrintTo(const PaddingCase& c, std::ostream* os)
{
    *os << c.cchName << " + " << c.cchComposer << " text bytes";
}

class PaddingTest : public SongFileTest, public ::testing::WithParamInterface<PaddingCase> {};

// Each text pair is followed by one recorded track, whose block must start
// right after the padding.
TEST_P(PaddingTest, TextsArePaddedToAMultipleOfFour)
{
    const PaddingCase& c = GetParam();
    std::string name(c.cchName, 'n');
    std::string composer(c.cchComposer, 'c');
    SongPtr song = NewSong(name.c_str(), composer.c_str());
    RecordTrack(song.get(), 2, 1, 33);
    ASSERT_TRUE(WriteSong(song.get(), Path("pad.qmf").c_str()));

    std::vector<BYTE> ab = ReadBytes(Path("pad.qmf"));
    size_t offBlock = QMF_HEADER_SIZE + c.cchName + c.cchComposer + c.cbPad;
    // Stops the test on a wrong size, since the fixed offsets below would otherwise index past the
    // end of the vector.
    ASSERT_EQ(ab.size(), offBlock + QMF_TRCKHDR_SIZE + QMF_MSG_SIZE);
    EXPECT_EQ(ab[22], c.cchName);
    EXPECT_EQ(ab[23], c.cchComposer);
    EXPECT_EQ(std::string(ab.begin() + 24, ab.begin() + 24 + c.cchName), name);
    EXPECT_EQ(std::string(ab.begin() + 24 + c.cchName, ab.begin() + 24 + c.cchName + c.cchComposer), composer);
    // Runs no iteration when the case expects no padding; the track number at offBlock then
    // directly follows the texts.
    for (size_t off = offBlock - c.cbPad; off < offBlock; off++)
        EXPECT_EQ(ab[off], 0) << "padding byte at " << off;
    EXPECT_EQ(ab[offBlock], 2);
    EXPECT_EQ(ab[offBlock + 1], 33);

    SongPtr back(ReadSong(Path("pad.qmf").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->pszName, name.c_str());
    EXPECT_STREQ(back->pszComposer, composer.c_str());
    EXPECT_EQ(TrackMsgs(back->aTrack[2]), ExpectedMsgs(2, 1));
}

// The sums 36 to 40 go through every remainder of four and back to zero. The others try an empty
// name, an empty composer, both empty, and the longest lengths a byte can hold, where 510 is
// padded to 512.
INSTANTIATE_TEST_SUITE_P(Lengths, PaddingTest,
    ::testing::Values(PaddingCase{20, 16, 0}, PaddingCase{20, 17, 3}, PaddingCase{20, 18, 2},
        PaddingCase{20, 19, 1}, PaddingCase{20, 20, 0}, PaddingCase{0, 0, 0}, PaddingCase{0, 5, 3},
        PaddingCase{1, 0, 3}, PaddingCase{255, 255, 2}));

TEST_F(LayoutTest, EmptyTextsHaveNoBytes)
{
    SongPtr song = NewSong("", "");
    ASSERT_TRUE(WriteSong(song.get(), Path("empty.qmf").c_str()));
    EXPECT_EQ(ReadBytes(Path("empty.qmf")), HeaderBytes(0, 0, 0));

    SongPtr back(ReadSong(Path("empty.qmf").c_str()));
    ASSERT_NE(back, nullptr);
    // EXPECT_STREQ tells a null pointer from an empty string, so a text of length 0 has to come
    // back as a real, empty string.
    EXPECT_STREQ(back->pszName, "");
    EXPECT_STREQ(back->pszComposer, "");
}

// Tracks being recorded or empty are left out; the blocks follow in track
// order with every integer little-endian, and bytes 13, 10 and 26 pass as
// they are.
TEST_F(LayoutTest, OnlyRecordedTracksAreWrittenInTrackOrder)
{
    SongPtr song = NewSong("ab", "cd");
    // Tracks are filled from the highest number down, so a writer that followed the order of
    // recording would put 9 before 3 and fail.
    RecordTrack(song.get(), 9, 1, 0x45);
    RecordTrack(song.get(), 7, 4, 1);
    // The flag is changed after the messages are in place: tracks 7 and 5 still hold chunks, which
    // shows that bFlags alone keeps them out of the file.
    song->aTrack[7].bFlags = TRACK_EMPTY;
    RecordTrack(song.get(), 5, 3, 7);
    song->aTrack[5].bFlags = TRACK_RECORDING;
    RecordTrack(song.get(), 3, 2, 0x2A);
    // Both fields are stored low byte first, so the time 0x0A0D1A01 becomes 01 1A 0D 0A and the
    // message begins with its status, 93. Any translation of line ends would change these bytes.
    song->aTrack[3].pMsgChunk->aMsgBuffer[0] = MIDIMSG{0x0A0D1A01, 0x001A0D93};
    song->aTrack[3].pMsgChunk->aMsgBuffer[1] = MIDIMSG{0xFFFFFFFE, 0x7F0A0D83};
    ASSERT_TRUE(WriteSong(song.get(), Path("order.qmf").c_str()));

    // Two tracks are counted, not four: the count has to match the blocks written.
    std::vector<BYTE> expected = HeaderBytes(2, 2, 2);
    std::vector<BYTE> rest = {
        'a', 'b', 'c', 'd',                             // texts, no padding
        3, 0x2A, 127, 0, 2, 0, 0, 0,                    // track 3
        0x01, 0x1A, 0x0D, 0x0A, 0x93, 0x0D, 0x1A, 0x00, //
        0xFE, 0xFF, 0xFF, 0xFF, 0x83, 0x0D, 0x0A, 0x7F, //
        9, 0x45, 127, 0, 1, 0, 0, 0,                    // track 9
        0x09, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x09, //
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(ReadBytes(Path("order.qmf")), expected);
}

// One song holds every chunk boundary, one per track, in both chain shapes:
// the recorder's (a full chunk is followed by an empty one) and the loader's.
struct BoundaryCase {
    ULONG cMsgs;
    Chain chain;
    // Chunk sizes after loading, the same for either chain shape: 250 messages give 100, 100 and
    // 50, and a trailing empty chunk is not rebuilt.
    std::vector<ULONG> loadedChunks;
};

TEST_F(LayoutTest, RoundTripRebuildsChunksWithoutEmptyOnes)
{
    // A case's index is also its track number, so the list can't grow beyond NUM_TRACKS.
    const std::vector<BoundaryCase> cases = {
        {1, Chain::Recorder, {1}},
        {99, Chain::Compact, {99}},
        {100, Chain::Compact, {100}},
        {100, Chain::Recorder, {100}}, // full chunk followed by an empty one
        {101, Chain::Recorder, {100, 1}},
        {199, Chain::Compact, {100, 99}},
        {200, Chain::Recorder, {100, 100}},
        {250, Chain::Recorder, {100, 100, 50}},
        {250, Chain::Compact, {100, 100, 50}},
        {1000, Chain::Recorder, std::vector<ULONG>(10, 100)},
    };
    SongPtr song = NewSong("Boundaries", "Chunks");
    // Each track gets its own program, 10 + i, so a block loaded into the wrong track shows.
    for (ULONG i = 0; i < cases.size(); i++)
        RecordTrack(song.get(), i, cases[i].cMsgs, BYTE(10 + i), cases[i].chain);
    ASSERT_TRUE(WriteSong(song.get(), Path("chunks.qmf").c_str()));

    // "Boundaries" and "Chunks" are 10 + 6 = 16 bytes and need no padding; other texts would
    // change this sum.
    size_t cbExpected = QMF_HEADER_SIZE + 16;
    for (const BoundaryCase& c : cases)
        cbExpected += QMF_TRCKHDR_SIZE + QMF_MSG_SIZE * c.cMsgs;
    EXPECT_EQ(ReadBytes(Path("chunks.qmf")).size(), cbExpected);

    SongPtr back(ReadSong(Path("chunks.qmf").c_str()));
    ASSERT_NE(back, nullptr);
    for (ULONG i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(testing::Message() << "track " << i << " of " << cases[i].cMsgs << " messages");
        const TRACK& trk = back->aTrack[i];
        EXPECT_EQ(trk.bFlags, TRACK_RECORDED);
        EXPECT_EQ(trk.bProgram, 10 + i);
        EXPECT_EQ(trk.ulNumMsgs, cases[i].cMsgs);
        EXPECT_EQ(ChunkSizes(trk), cases[i].loadedChunks);
        EXPECT_TRUE(LinkedBothWays(trk));
        EXPECT_EQ(TrackMsgs(trk), ExpectedMsgs(i, cases[i].cMsgs));
    }
    // The tracks after the last case had no block in the file and must have neither a flag nor a
    // chunk.
    for (ULONG i = cases.size(); i < NUM_TRACKS; i++) {
        EXPECT_EQ(back->aTrack[i].bFlags, TRACK_EMPTY);
        EXPECT_EQ(back->aTrack[i].pMsgChunk, nullptr);
    }
}

// A recording that captured nothing is written as a block of count 0; it
// brings back the program and leaves the track empty.
TEST_F(LayoutTest, RecordingWithoutNotesLoadsAsEmptyTrackWithProgram)
{
    SongPtr song = NewSong("", "");
    RecordTrack(song.get(), 6, 0, 71);
    // Checks the starting point: the track owns one chunk with no messages in it, rather than no
    // chunk at all.
    ASSERT_EQ(ChunkSizes(song->aTrack[6]), std::vector<ULONG>{0});
    ASSERT_TRUE(WriteSong(song.get(), Path("silent.qmf").c_str()));

    std::vector<BYTE> expected = HeaderBytes(1, 0, 0);
    for (BYTE b : {6, 71, 127, 0, 0, 0, 0, 0})
        expected.push_back(b);
    EXPECT_EQ(ReadBytes(Path("silent.qmf")), expected);

    SongPtr back(ReadSong(Path("silent.qmf").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->aTrack[6].bFlags, TRACK_EMPTY);
    EXPECT_EQ(back->aTrack[6].bProgram, 71);
    EXPECT_EQ(back->aTrack[6].ulNumMsgs, 0u);
    EXPECT_EQ(back->aTrack[6].pMsgChunk, nullptr);
}

TEST_F(LayoutTest, TextBytesOutsideAsciiAndLineEndsComeBackUnchanged)
{
    // Neither text may contain a zero byte, because strlen and EXPECT_STREQ would stop there. The
    // lengths are 8 and 6, so 2 bytes of padding follow.
    const char szName[] = "\x81\xE1 \r\n\x1A\xFF\x94";
    const char szComposer[] = "a\r\nb\x1A\x0D";
    SongPtr song = NewSong(szName, szComposer);
    RecordTrack(song.get(), 0, 3, 0);
    // The data bytes 0A and 0D are below 0x80, so the message is well formed and the loader keeps
    // it. A data byte with the top bit set would get the record dropped.
    song->aTrack[0].pMsgChunk->aMsgBuffer[1] = MIDIMSG{0x0D0A1A0D, 0x1A0D0A90};
    ASSERT_TRUE(WriteSong(song.get(), Path("bytes.qmf").c_str()));
    std::vector<BYTE> ab = ReadBytes(Path("bytes.qmf"));
    EXPECT_EQ(ab.size(), QMF_HEADER_SIZE + strlen(szName) + strlen(szComposer) + 2 + QMF_TRCKHDR_SIZE + 3 * QMF_MSG_SIZE);

    SongPtr back(ReadSong(Path("bytes.qmf").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->pszName, szName);
    EXPECT_STREQ(back->pszComposer, szComposer);
    // Compared with the song itself, as ExpectedMsgs no longer describes the replaced record.
    EXPECT_EQ(TrackMsgs(back->aTrack[0]), TrackMsgs(song->aTrack[0]));
}

// A length field holds at most 255: a longer text is stored as its first
// 255 bytes, and the length matches what follows.
TEST_F(LayoutTest, TextsLongerThan255BytesAreStoredCut)
{
    std::string name(300, 'x');
    // Marks the last byte that fits, index 254, so a cut one byte too early is noticed.
    name[254] = 'L';
    // One byte over the limit. Merely narrowing the lengths to a byte would store 0 here and 44
    // for the name of 300.
    std::string composer(256, 'y');
    SongPtr song = NewSong(name.c_str(), composer.c_str());
    RecordTrack(song.get(), 1, 1, 0);
    ASSERT_TRUE(WriteSong(song.get(), Path("long.qmf").c_str()));

    std::vector<BYTE> ab = ReadBytes(Path("long.qmf"));
    EXPECT_EQ(ab[22], 255);
    EXPECT_EQ(ab[23], 255);
    EXPECT_EQ(ab.size(), QMF_HEADER_SIZE + 510u + 2 + QMF_TRCKHDR_SIZE + QMF_MSG_SIZE);
    SongPtr back(ReadSong(Path("long.qmf").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back->pszName), name.substr(0, 255));
    EXPECT_EQ(std::string(back->pszComposer), composer.substr(0, 255));
    EXPECT_EQ(TrackMsgs(back->aTrack[1]), ExpectedMsgs(1, 1));
}

// The reader closes its file on every path: a loaded file can be loaded
// again and saved over, and a save over a longer file leaves the new length.
TEST_F(LayoutTest, LoadedFileCanBeLoadedAgainAndSavedOver)
{
    SongPtr big = NewSong("Big", "One");
    RecordTrack(big.get(), 4, 500, 3);
    ASSERT_TRUE(WriteSong(big.get(), Path("song.qmf").c_str()));
    // Counted after the save, so a difference below can come only from the two loads.
    size_t cFds = OpenFdCount();
    SongPtr first(ReadSong(Path("song.qmf").c_str()));
    SongPtr second(ReadSong(Path("song.qmf").c_str()));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(OpenFdCount(), cFds);
    EXPECT_EQ(TrackMsgs(second->aTrack[4]), ExpectedMsgs(4, 500));

    SongPtr small = NewSong("Small", "Two");
    ASSERT_TRUE(WriteSong(small.get(), Path("song.qmf").c_str()));
    // The first save left 4040 bytes and this one must leave 32. The size is what reveals a
    // leftover tail, since the new header already counts no tracks.
    EXPECT_EQ(ReadBytes(Path("song.qmf")).size(), QMF_HEADER_SIZE + 8u);
    SongPtr third(ReadSong(Path("song.qmf").c_str()));
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(third->pszName, "Small");
    EXPECT_EQ(third->aTrack[4].bFlags, TRACK_EMPTY);
}

} // namespace
