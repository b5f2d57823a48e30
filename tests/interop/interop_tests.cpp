// Song files between the program and qmf.py, an independent reader and
// writer of the format: files qmf.py writes are opened and played through
// the main window's real commands, files the program saves are read by
// qmf.py, and a file goes through both and back unchanged.
#include "fixture.h"
#include "qmftool.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

using program::Packed;

namespace {

std::string FileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// n messages on a channel from firstTime, stepMs apart: Note On and Note Off
// by turns, so that what is played stays balanced.
std::vector<MIDIMSG> NoteMessages(BYTE bChannel, size_t n, ULONG firstTime, ULONG stepMs, BYTE bFirstNote = 48)
{
    std::vector<MIDIMSG> msgs;
    for (size_t i = 0; i < n; i++) {
        BYTE bNote = BYTE(bFirstNote + (i / 2) % 36);
        ULONG ulMessage =
            i % 2 == 0 ? Packed(BYTE(0x90 | bChannel), bNote, 100) : Packed(BYTE(0x80 | bChannel), bNote, 64);
        msgs.push_back({ULONG(firstTime + i * stepMs), ulMessage});
    }
    return msgs;
}

qmf::Track MakeTrack(int channel, int program, std::vector<MIDIMSG> msgs)
{
    qmf::Track track;
    track.channel = channel;
    track.program = program;
    track.status = msgs.empty() ? "empty" : "recorded";
    track.msgs = std::move(msgs);
    return track;
}

// One line per message, so that a difference shows where it is.
std::string Lines(const std::vector<std::pair<ULONG, ULONG>>& timed)
{
    std::string s;
    char sz[40];
    for (const auto& [ulTime, ulMessage] : timed) {
        snprintf(sz, sizeof(sz), "%8lu %08lx\n", (unsigned long)ulTime, (unsigned long)ulMessage);
        s += sz;
    }
    return s;
}

// The file's messages as the playback thread sends them: merged by time,
// equal times lowest track first, each track's own order kept; then, at
// the last time, a Note Off (velocity 64) for each note the song left on,
// by channel and note.
std::vector<std::pair<ULONG, ULONG>> MergedForPlayback(const qmf::Song& song)
{
    struct Entry {
        ULONG ulTime;
        int channel;
        ULONG ulMessage;
    };
    std::vector<Entry> all;
    for (const qmf::Track& track : song.tracks)
        for (const MIDIMSG& msg : track.msgs)
            all.push_back({msg.ulTime, track.channel, msg.ulMessage});
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        return a.ulTime != b.ulTime ? a.ulTime < b.ulTime : a.channel < b.channel;
    });
    std::vector<std::pair<ULONG, ULONG>> merged;
    std::map<std::pair<ULONG, ULONG>, bool> on; // channel, note
    for (const Entry& e : all) {
        merged.push_back({e.ulTime, e.ulMessage});
        ULONG ulKind = e.ulMessage & 0xF0;
        if (ulKind == 0x90 || ulKind == 0x80)
            on[{e.ulMessage & 0x0F, (e.ulMessage >> 8) & 0xFF}] = ulKind == 0x90 && ((e.ulMessage >> 16) & 0xFF) != 0;
    }
    for (const auto& [note, fOn] : on)
        if (fOn)
            merged.push_back({all.back().ulTime, Packed(BYTE(0x80 | note.first), BYTE(note.second), 64)});
    return merged;
}

class InteropTest : public TransportTest {
protected:
    void WriteWithQmf(const qmf::Song& song, const std::string& path)
    {
        std::string error = qmf::Write(song, path);
        ASSERT_EQ(error, "");
    }
    void ReadWithQmf(const std::string& path, qmf::Song* song)
    {
        std::string error;
        ASSERT_TRUE(qmf::Read(path, song, &error)) << error;
    }
    void Open(const std::string& path)
    {
        program::AnswerFileDialog(path);
        dlg->MenuCommand(IDM_OPEN);
        EXPECT_TRUE(program::TakeBoxes().empty()) << "opening " << path;
    }
    void SaveAs(const std::string& path)
    {
        program::AnswerFileDialog(path);
        dlg->MenuCommand(IDM_SAVEAS);
        EXPECT_TRUE(program::TakeBoxes().empty()) << "saving " << path;
    }
};

TEST_F(InteropTest, ASongWrittenByQmfPlaysMergedInTimeThroughOpenAndPlay)
{
    // Different lengths, times that meet across tracks (multiples of 35 on
    // tracks 2 and 5, 500 on tracks 2, 9 and 14), more than a chunk of 100
    // records on tracks 2 and 14, equal times within track 9, and a block
    // without messages that the program leaves empty.
    qmf::Song song;
    song.name = "Interleaved hands";
    song.composer = "Four players";
    std::vector<MIDIMSG> drums = {{500, Packed(0x99, 36, 120)}, {500, Packed(0x99, 42, 90)},
                                  {500, Packed(0x89, 36, 0)},   {500, Packed(0x89, 42, 0)},
                                  {620, Packed(0x99, 38, 110)}, {640, Packed(0x89, 38, 0)}};
    std::vector<MIDIMSG> lead = NoteMessages(2, 230, 0, 5);
    lead[0] = {0, Packed(0xB2, 7, 100)}; // channel volume before the first note
    lead[1] = {0, Packed(0x92, 60, 100)};
    song.tracks = {MakeTrack(0, 33, {}), MakeTrack(2, 19, lead), MakeTrack(5, 40, NoteMessages(5, 45, 0, 7, 60)),
                   MakeTrack(9, 0, drums), MakeTrack(14, 127, NoteMessages(14, 101, 200, 3, 70))};
    std::string path = PathOf("interleaved.qmf");
    WriteWithQmf(song, path);

    Open(path);
    EXPECT_EQ(dlg->Text(ID_SONGNAME), song.name);
    EXPECT_EQ(dlg->Text(ID_COMPOSER), song.composer);
    EXPECT_EQ(Track(0).bFlags, TRACK_EMPTY);
    EXPECT_EQ(Track(0).bProgram, 33);
    for (const qmf::Track& track : song.tracks) {
        if (track.msgs.empty())
            continue;
        EXPECT_EQ(Track(track.channel).bFlags, TRACK_RECORDED) << track.channel;
        EXPECT_EQ(Track(track.channel).ulNumMsgs, track.msgs.size()) << track.channel;
    }

    std::vector<midiseam::Delivery> played = PlayToEnd();
    // First each taken track's program on its channel, in track order; none
    // for the empty block's track.
    std::vector<ULONG> expectedPrograms = {Packed(0xC2, 19), Packed(0xC5, 40), Packed(0xC9, 0), Packed(0xCE, 127)};
    std::vector<std::pair<ULONG, ULONG>> expected = MergedForPlayback(song);
    ASSERT_EQ(played.size(), expectedPrograms.size() + expected.size());
    for (size_t i = 0; i < expectedPrograms.size(); i++)
        EXPECT_EQ(played[i].ulMessage, expectedPrograms[i]) << i;
    // Every message stamped with the one start time plus its stored time.
    ULONG ulStart = played[expectedPrograms.size()].ulStamp - expected[0].first;
    std::vector<std::pair<ULONG, ULONG>> got;
    for (size_t i = expectedPrograms.size(); i < played.size(); i++)
        got.push_back({played[i].ulStamp - ulStart, played[i].ulMessage});
    EXPECT_EQ(Lines(got), Lines(expected));
}

TEST_F(InteropTest, ASongRecordedAndSavedByTheProgramReadsBackWithQmf)
{
    // Code page 850 texts: "Für Elise" by "Größer".
    const std::string name = "F\x81r Elise", composer = "Gr\x94\xE1" "er";
    dlg->SetText(ID_SONGNAME, name.c_str());
    dlg->SetText(ID_COMPOSER, composer.c_str());
    const PianoKey keys[] = {program::keyZ, program::keyX, program::keyC, program::keyQ, program::keyW};
    // 100 messages: a full chunk and the empty one chained after it.
    std::vector<PianoKey> fifty;
    for (size_t i = 0; i < 50; i++)
        fifty.push_back(keys[i % 5]);
    RecordTrack(3, 25, fifty, 0);
    std::vector<midiseam::Delivery> heard = Notes(program::TakeDeliveries());
    RecordTrack(7, 60, {program::keyQ, program::keyW, program::keyC}, 4);
    RecordTrack(11, 5, {}); // a recording without a note
    // 122 messages over two chunks, with the recorded tracks playing along.
    std::vector<PianoKey> more;
    for (size_t i = 0; i < 61; i++)
        more.push_back(keys[(i * 3) % 5]);
    RecordTrack(12, 90, more, 0);
    std::string path = PathOf("recorded.qmf");
    SaveAs(path);

    qmf::Song read;
    ReadWithQmf(path, &read);
    qmf::Song expected;
    expected.name = name;
    expected.composer = composer;
    for (int channel : {3, 7, 11, 12})
        expected.tracks.push_back(MakeTrack(channel, Track(channel).bProgram, ChainMessages(Track(channel))));
    EXPECT_EQ(qmf::Describe(read), qmf::Describe(expected));
    std::vector<int> programs;
    for (const qmf::Track& track : read.tracks)
        programs.push_back(track.program);
    EXPECT_EQ(programs, (std::vector<int>{25, 60, 5, 90}));

    // The first recording had nothing playing along: its track holds exactly
    // the notes that were heard, timed from one start.
    ASSERT_EQ(read.tracks.size(), 4u);
    const std::vector<MIDIMSG>& first = read.tracks[0].msgs;
    ASSERT_EQ(heard.size(), first.size());
    for (size_t i = 0; i < heard.size(); i++) {
        EXPECT_EQ(first[i].ulMessage, heard[i].ulMessage) << i;
        EXPECT_EQ(heard[i].ulStamp - first[i].ulTime, heard[0].ulStamp - first[0].ulTime) << i;
        EXPECT_EQ(first[i].ulMessage & 0x0F, 3u) << i;
    }
}

TEST_F(InteropTest, ASaveDuringARecordingLeavesTheTrackBeingRecordedOut)
{
    RecordTrack(3, 25, {program::keyZ, program::keyX});
    SpinTo(ID_CHANNEL, 5);
    dlg->Click(ID_RECORD);
    dlg->PlayKey(program::keyC);
    std::string path = PathOf("while-recording.qmf");
    SaveAs(path);
    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    ASSERT_EQ(Track(5).bFlags, TRACK_RECORDED);

    qmf::Song read;
    ReadWithQmf(path, &read);
    qmf::Song expected;
    expected.name = "Untitled masterpiece";
    expected.composer = "Quorvel PM Synth";
    expected.tracks = {MakeTrack(3, 25, ChainMessages(Track(3)))};
    EXPECT_EQ(qmf::Describe(read), qmf::Describe(expected));
}

TEST_F(InteropTest, SavingOverALongerFileLeavesNothingOfItBehind)
{
    qmf::Song longer;
    longer.name = "A much longer song";
    longer.composer = "than the one saved over it";
    longer.tracks = {MakeTrack(0, 0, NoteMessages(0, 300, 0, 1)), MakeTrack(8, 0, NoteMessages(8, 300, 0, 1))};
    std::string path = PathOf("over.qmf");
    WriteWithQmf(longer, path);
    RecordTrack(1, 2, {program::keyQ});
    SaveAs(path);

    // qmf.py refuses a file with bytes after its last block.
    qmf::Song read;
    ReadWithQmf(path, &read);
    ASSERT_EQ(read.tracks.size(), 1u);
    EXPECT_EQ(read.tracks[0].channel, 1);
    EXPECT_EQ(read.size, 24 + 36 + 8 + 2 * 8);
}

TEST_F(InteropTest, ACutFileLoadsWhatItHoldsAndIsSavedAgainWellFormed)
{
    qmf::Song song;
    song.name = "Cut short";
    song.composer = "Nobody";
    song.tracks = {MakeTrack(2, 3, NoteMessages(2, 150, 0, 2)), MakeTrack(6, 7, NoteMessages(6, 120, 1, 3)),
                   MakeTrack(10, 11, NoteMessages(10, 40, 2, 4))};
    std::string whole = PathOf("whole.qmf");
    WriteWithQmf(song, whole);
    std::string bytes = FileContents(whole);
    // The header declares three blocks; the file ends 61 records and a half
    // into the second one.
    size_t cut = 24 + 16 + (8 + 150 * 8) + 8 + 61 * 8 + 4;
    ASSERT_LT(cut, bytes.size());
    std::string cutPath = PathOf("cut.qmf");
    std::ofstream(cutPath, std::ios::binary) << bytes.substr(0, cut);

    Open(cutPath);
    EXPECT_EQ(dlg->Text(ID_SONGNAME), song.name);
    std::string saved = PathOf("saved.qmf");
    SaveAs(saved);
    qmf::Song read;
    ReadWithQmf(saved, &read);
    ASSERT_EQ(read.tracks.size(), 2u) << qmf::Describe(read);
    EXPECT_EQ(qmf::Describe(qmf::Song{read.name, read.composer, {read.tracks[0]}}),
              qmf::Describe(qmf::Song{song.name, song.composer, {song.tracks[0]}}));
    // The second block keeps its complete records and nothing else: records
    // made up as zeros would put times out of order within the track.
    qmf::Track second = song.tracks[1];
    second.msgs.resize(61);
    EXPECT_EQ(qmf::Describe(qmf::Song{read.name, read.composer, {read.tracks[1]}}),
              qmf::Describe(qmf::Song{song.name, song.composer, {second}}));
}

struct RoundTripCase {
    const char* label;
    std::string name;
    std::string composer;
    std::vector<qmf::Track> tracks;
};

std::ostream& operator<<(std::ostream& os, const RoundTripCase& c)
{
    return os << c.label;
}

class RoundTripTest : public InteropTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, AFileOpenedAndSavedAgainReadsTheSameWithQmf)
{
    qmf::Song song;
    song.name = GetParam().name;
    song.composer = GetParam().composer;
    song.tracks = GetParam().tracks;
    std::string written = PathOf("written.qmf");
    WriteWithQmf(song, written);
    Open(written);
    std::string saved = PathOf("saved.qmf");
    SaveAs(saved);

    // A block without messages leaves its track empty, so it is not saved again.
    // Readers ignore a block's volume; the writer always puts 127.
    qmf::Song expected = song;
    for (qmf::Track& track : expected.tracks)
        track.volume = 127;
    expected.tracks.erase(std::remove_if(expected.tracks.begin(), expected.tracks.end(),
                                         [](const qmf::Track& t) { return t.msgs.empty(); }),
                          expected.tracks.end());
    qmf::Song read;
    ReadWithQmf(saved, &read);
    EXPECT_EQ(qmf::Describe(read), qmf::Describe(expected));
    EXPECT_EQ(read.padding, (4 - int(song.name.size() + song.composer.size()) % 4) % 4);
    // And byte for byte what qmf.py writes for that song.
    std::string reference = PathOf("reference.qmf");
    WriteWithQmf(expected, reference);
    EXPECT_EQ(FileContents(saved), FileContents(reference));
}

std::vector<qmf::Track> EveryChannel()
{
    std::vector<qmf::Track> tracks;
    for (int ch = 0; ch < 16; ch++)
        tracks.push_back(MakeTrack(ch, 8 * ch + 7, NoteMessages(BYTE(ch), size_t(ch + 1), ULONG(ch), 11)));
    return tracks;
}

qmf::Track WithVolume(qmf::Track track, int volume)
{
    track.volume = volume;
    return track;
}

// Times and messages holding the bytes of line ends and end of file, and
// 0xFF in the bytes a Program Change does not use (kept as they are).
std::vector<MIDIMSG> AwkwardBytes()
{
    return {{13, Packed(0x94, 13, 10)}, {0x0A0D, Packed(0x84, 13, 26)}, {0x1A0A0D1A, Packed(0xB4, 10, 26)},
            {0xFFFFFFFF, 0xFFFF7FC4}};
}

INSTANTIATE_TEST_SUITE_P(
    Songs, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"Pad3Chunks250", std::string(20, 'n'), std::string(17, 'c'),
                      {MakeTrack(1, 4, NoteMessages(1, 250, 0, 2))}},
        RoundTripCase{"Pad2FullChunkAndEmptyBlock", "Thirty-eight bytes in", "name and composer",
                      {MakeTrack(0, 1, NoteMessages(0, 100, 3, 1)), MakeTrack(4, 77, {}),
                       WithVolume(MakeTrack(6, 2, AwkwardBytes()), 0)}},
        RoundTripCase{"Pad1CodePage850", "Gr\x81\xE1" "e aus K\x94ln", "Fran\x87ois \xC7\xE9 et Ren\x82 Br\x81ll",
                      {WithVolume(MakeTrack(15, 127, NoteMessages(15, 101, 1000, 0)), 64)}},
        RoundTripCase{"Pad0EveryChannel", std::string(24, 'x'), std::string(16, 'y'), EveryChannel()},
        RoundTripCase{"LongestName", std::string(255, 'L'), "C", {MakeTrack(9, 0, NoteMessages(9, 2, 0, 1))}},
        RoundTripCase{"EmptyTextsNoTracks", "", "", {}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.label); });

} // namespace
