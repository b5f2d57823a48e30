// The Standard MIDI File import and export, through their functions: times
// of both kinds of division, what a song takes from a file, the files that
// are refused, and round trips through the export of every seed file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sanitized.h"
#include "scratchfolder.h"
#include "smfbytes.h"
#include "smfexport.h"
#include "smfimport.h"
#include "smftime.h"
#include "songcheck.h"

namespace {

// One tick and the millisecond it must fall on. With aTempo empty the default of 500000
// microseconds a quarter note holds, so a division of 500 makes one tick last exactly one
// millisecond.
struct ClockCase {
    const char* pszWhat;
    uint16_t usDivision;
    std::vector<TEMPOCHANGE> aTempo;
    uint64_t ullTick;
    ULONG ulMs;
};

// GoogleTest finds this overload by argument lookup and names a failing case by it, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ClockCase& c, std::ostream* pos)
{
    *pos << c.pszWhat;
}

class ClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTest, TickIsAtItsMillisecond)
{
    const ClockCase& c = GetParam();
    SMFCLOCK clock;
    const char* pszError = nullptr;
    ASSERT_TRUE(InitSmfClock(&clock, c.usDivision, c.aTempo, &pszError));
    ULONG ulMs = 0;
    ASSERT_TRUE(SmfTickToMs(&clock, c.ullTick, &ulMs));
    EXPECT_EQ(ulMs, c.ulMs);
}

// Tempo changes split the time into stretches: with changes at ticks 96 and 192, tick 288 is 500 +
// 250 + 1000 = 1750 ms, though the list gives them in reverse. Rounding comes once, at the end:
// 1000000 ticks of 333333/96 microseconds are 3472218.75 ms, so 3472219. An SMPTE division holds
// the negated frame rate in its high byte and the ticks a frame in its low byte: 0xE728 is 25
// times 40, 1000 ticks a second whatever the tempo says. In 0xE31E, 900 ticks are 30 frames at
// 29.97 a second, or 1001 ms.
INSTANTIATE_TEST_SUITE_P(Divisions, ClockTest,
    ::testing::Values(ClockCase{"one tick a ms", 500, {}, 1234567, 1234567},
        ClockCase{"default tempo", 96, {}, 96, 500},
        ClockCase{"rounded to the nearest", 96, {{0, 400000}}, 10, 42},
        ClockCase{"after a tempo change", 96, {{96, 250000}}, 144, 625},
        ClockCase{"changes in any order", 96, {{192, 1000000}, {96, 250000}}, 288, 1750},
        ClockCase{"the last change at one tick counts", 96, {{96, 100000}, {96, 250000}}, 192, 750},
        ClockCase{"no drift over a long file", 96, {{0, 333333}}, 1000000, 3472219},
        ClockCase{"SMPTE 25 frames of 40 ticks", 0xE728, {{0, 100000}}, 12345, 12345},
        ClockCase{"SMPTE 24 frames, half a ms rounds up", 0xE804, {}, 6, 63},
        ClockCase{"SMPTE drop-frame 29.97", 0xE31E, {}, 900, 1001},
        ClockCase{"SMPTE 30 frames of 80 ticks", 0xE250, {}, 24, 10},
        ClockCase{"the last ms a song holds", 500, {}, 4294967295u, 4294967295u}),
    [](const ::testing::TestParamInfo<ClockCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a test's name, so spaces and
        // punctuation become underscores. Two cases must still differ after that, since names
        // within a suite have to be unique.
        std::string str = info.param.pszWhat;
        for (char& ch : str)
            ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return str;
    });

TEST(Clock, RefusesDivisionsWithoutTimeAndTimesBeyondASong)
{
    SMFCLOCK clock;
    const char* pszError = nullptr;
    // Zero ticks a quarter note, zero ticks a frame (0xE700), and two frame rates that SMPTE does
    // not have: 32 (0xE0) and 128 (0x80).
    for (uint16_t usDivision : {0x0000, 0xE700, 0xE028, 0x8028}) {
        pszError = nullptr;
        EXPECT_FALSE(InitSmfClock(&clock, usDivision, {}, &pszError)) << std::hex << usDivision;
        EXPECT_NE(pszError, nullptr);
    }
    ASSERT_TRUE(InitSmfClock(&clock, 500, {}, &pszError));
    ULONG ulMs = 0;
    // At one tick a millisecond this is one more than 4294967295, the last time that fits the 32
    // bits of a message's time.
    EXPECT_FALSE(SmfTickToMs(&clock, 4294967296ull, &ulMs));
}

// --- What a song takes from a file ---------------------------------------------

struct SongHolder {
    // Owns the song, so that a failed ASSERT, which returns from the test at once, still frees it.
    // A null p is fine, as MidiClearSong accepts it. Keep one holder to a song: a copy would free
    // it a second time.
    PSONG p = nullptr;
    ~SongHolder() { MidiClearSong(p); }
};

// Flattens a track's chain of chunks into one list in playing order. Only the first ulBuffLen
// entries of a chunk are in use, so the rest of its buffer is not copied.
std::vector<MIDIMSG> Messages(PSONG pSong, ULONG ulTrack)
{
    std::vector<MIDIMSG> a;
    for (PMSGCHUNK p = pSong->aTrack[ulTrack].pMsgChunk; p; p = p->pNextChunk)
        a.insert(a.end(), p->aMsgBuffer, p->aMsgBuffer + p->ulBuffLen);
    return a;
}

// Packs a message as the song stores it, status in the lowest byte: Msg(0x90, 60, 100) is
// 0x643C90. Messages with a single data byte, such as a Program Change, leave b2 at 0.
ULONG Msg(uint8_t bStatus, uint8_t b1, uint8_t b2 = 0)
{
    return ULONG(bStatus) | ULONG(b1) << 8 | ULONG(b2) << 16;
}

struct ExpectedTrack {
    ULONG ulTrack;
    BYTE bProgram;
    std::vector<std::pair<ULONG, ULONG>> aMsgs; // time, message
};

// One file and the whole song expected from it. cSysex and cMeta count the events that were left
// out; a tempo change, the end of a track and a text that the song took over are not among them.
struct ImportCase {
    const char* pszWhat;
    Bytes abFile;
    std::vector<ExpectedTrack> aTracks; // every other track is empty
    const char* pszName;                // nullptr: the new song's
    const char* pszComposer;
    ULONG cSysex, cMeta;
};

void PrintTo(const ImportCase& c, std::ostream* pos)
{
    *pos << c.pszWhat;
}

class ImportTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportTest, SongHoldsTheFilesMessages)
{
    const ImportCase& c = GetParam();
    SMFIMPORTREPORT report;
    SongHolder song;
    song.p = SmfToSong(c.abFile.data(), c.abFile.size(), &report);
    ASSERT_NE(song.p, nullptr) << report.szError;
    ASSERT_EQ(SongFault(song.p), nullptr);
    EXPECT_STREQ(song.p->pszName, c.pszName ? c.pszName : "Untitled masterpiece");
    EXPECT_STREQ(song.p->pszComposer, c.pszComposer ? c.pszComposer : "Quorvel PM Synth");
    EXPECT_EQ(report.cSysex, c.cSysex);
    EXPECT_EQ(report.cMeta, c.cMeta);
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        // Stays null for a track the case does not list, and such a track must then hold no
        // messages. This catches messages that land on the wrong channel.
        const ExpectedTrack* pExpected = nullptr;
        for (const ExpectedTrack& t : c.aTracks)
            pExpected = t.ulTrack == ulTrack ? &t : pExpected;
        std::vector<MIDIMSG> aMsgs = Messages(song.p, ulTrack);
        if (!pExpected) {
            EXPECT_TRUE(aMsgs.empty()) << "track " << ulTrack;
            continue;
        }
        EXPECT_EQ(song.p->aTrack[ulTrack].bProgram, pExpected->bProgram) << "track " << ulTrack;
        // Has to be an ASSERT: the loop below indexes the expected list by the imported count, and
        // would run past its end if the sizes differed.
        ASSERT_EQ(aMsgs.size(), pExpected->aMsgs.size()) << "track " << ulTrack;
        for (size_t i = 0; i < aMsgs.size(); i++) {
            EXPECT_EQ(aMsgs[i].ulTime, pExpected->aMsgs[i].first) << "track " << ulTrack << " message " << i;
            EXPECT_EQ(aMsgs[i].ulMessage, pExpected->aMsgs[i].second)
                << "track " << ulTrack << " message " << i << std::hex << " got " << aMsgs[i].ulMessage;
        }
    }
}

// With 500 ticks a quarter note the deltas are milliseconds, so 10, 5, 20, 1 give times 10, 15,
// 35, 36. A first Program Change moves into bProgram and leaves the messages, but after a bank
// select it also stays, since the order of the two matters. 0xE9 alone is not UTF-8 and is read as
// Latin-1, 0xC3 0xBC is UTF-8; both end up in code page 850. The three meta events counted there
// are the second name, the time signature and the second track's name. Tempo 0x03D090 is 250000
// microseconds.
INSTANTIATE_TEST_SUITE_P(Files, ImportTest,
    ::testing::Values(
        ImportCase{"format 0, running status, Note On of velocity 0 as the keyboard's Note Off",
            Smf(0, 500, {Track({{10, {0x92, 60, 100}}, {5, {62, 90}}, {20, {60, 0}}, {1, {0x82, 62, 30}}})}),
            {{2, 0, {{10, Msg(0x92, 60, 100)}, {15, Msg(0x92, 62, 90)}, {35, Msg(0x82, 60, 64)}, {36, Msg(0x82, 62, 30)}}}},
            nullptr, nullptr, 0, 0},
        ImportCase{"one channel in two tracks, merged by time, the earlier track first on a tie",
            Smf(1, 500,
                {Track({{0, {0xFF, 0x03, 4, 'S', 'o', 'n', 'g'}}}),
                    Track({{10, {0x90, 60, 1}}, {20, {0x90, 61, 1}}}),
                    Track({{5, {0x90, 70, 2}}, {25, {0x90, 71, 2}}, {5, {0xB0, 7, 99}}})}),
            {{0, 0, {{5, Msg(0x90, 70, 2)}, {10, Msg(0x90, 60, 1)}, {30, Msg(0x90, 61, 1)}, {30, Msg(0x90, 71, 2)},
                        {35, Msg(0xB0, 7, 99)}}}},
            "Song", nullptr, 0, 0},
        ImportCase{"a Program Change first is the track's program",
            Smf(0, 500, {Track({{0, {0xC3, 40}}, {10, {0x93, 60, 100}}})}), {{3, 40, {{10, Msg(0x93, 60, 100)}}}},
            nullptr, nullptr, 0, 0},
        ImportCase{"after a bank select it is the program and stays in place",
            Smf(0, 500, {Track({{0, {0xB3, 0, 1}}, {0, {0xC3, 40}}, {10, {0x93, 60, 100}}})}),
            {{3, 40, {{0, Msg(0xB3, 0, 1)}, {0, Msg(0xC3, 40)}, {10, Msg(0x93, 60, 100)}}}}, nullptr, nullptr, 0, 0},
        ImportCase{"after notes it is no program of the track",
            Smf(0, 500, {Track({{0, {0x93, 60, 100}}, {10, {0xC3, 40}}})}),
            {{3, 0, {{0, Msg(0x93, 60, 100)}, {10, Msg(0xC3, 40)}}}}, nullptr, nullptr, 0, 0},
        ImportCase{"a second Program Change is a message",
            Smf(0, 500, {Track({{0, {0xC3, 40}}, {0, {0xC3, 41}}, {10, {0x93, 60, 100}}})}),
            {{3, 40, {{0, Msg(0xC3, 41)}, {10, Msg(0x93, 60, 100)}}}}, nullptr, nullptr, 0, 0},
        ImportCase{"texts of the first track, what else is left out counted",
            Smf(1, 500,
                {Track({{0, {0xFF, 0x03, 5, 'C', 'a', 'f', 0xE9, 0}}, {0, {0xFF, 0x02, 6, 'J', 0xC3, 0xBC, 'r', 'g', '!'}},
                    {0, {0xFF, 0x03, 2, 'N', 'o'}}, {0, {0xFF, 0x58, 4, 4, 2, 24, 8}}}),
                    Track({{0, {0xFF, 0x03, 5, 'P', 'i', 'a', 'n', 'o'}}, {0, {0xF0, 3, 0x7E, 0x7F, 0xF7}},
                        {0, {0xF7, 1, 0xF8}}, {7, {0x91, 50, 60}}})}),
            {{1, 0, {{7, Msg(0x91, 50, 60)}}}}, "Caf\x82", "J\x81rg!", 2, 3},
        ImportCase{"a character code page 850 lacks",
            Smf(0, 500, {Track({{0, {0xFF, 0x03, 5, 0xE2, 0x82, 0xAC, '1', '0'}}})}), {}, "?10", nullptr, 0, 0},
        ImportCase{"a meta event keeps running status",
            Smf(0, 96, {Track({{0, {0x90, 60, 100}}, {96, {0xFF, 0x51, 3, 0x03, 0xD0, 0x90}}, {0, {60, 0}}, {96, {62, 1}}})}),
            {{0, 0, {{0, Msg(0x90, 60, 100)}, {500, Msg(0x80, 60, 64)}, {750, Msg(0x90, 62, 1)}}}}, nullptr, nullptr, 0,
            0},
        ImportCase{"a tempo change in a later track applies to every track",
            Smf(1, 96, {Track({{192, {0x90, 60, 1}}}), Track({{96, {0xFF, 0x51, 3, 0x03, 0xD0, 0x90}}})}),
            {{0, 0, {{750, Msg(0x90, 60, 1)}}}}, nullptr, nullptr, 0, 0}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return "case" + std::to_string(info.index); });

// A channel spread over two track chunks with more messages than a chunk
// holds, the first a Program Change: the merge by time crosses the chunks
// of the song's chain, and the program leaves the messages, which all move
// up by one.
TEST(Import, ChannelOfTwoTracksMergedAcrossChunksWithItsProgramTakenOut)
{
    Bytes abEven, abOdd;
    // Delta 0 and a Program Change to 33 on channel 5, ahead of that track's notes, so that it
    // becomes the track's program.
    Append(&abEven, {0x00, 0xC5, 33});
    for (int i = 0; i < 150; i++) {
        // The first track's notes fall on 0, 2, ... 298 ms and the second's on 1, 3, ... 299, so
        // the merge has to switch tracks at every message. The last byte, 1 or 2, tells which
        // track a note came from, and i % 100 keeps the note number below 0x80, as a data byte
        // must be.
        Append(&abEven, VarLen(i == 0 ? 0 : 2));
        Append(&abEven, {0x95, uint8_t(i % 100), 1});
        Append(&abOdd, VarLen(i == 0 ? 1 : 2));
        Append(&abOdd, {0x95, uint8_t(i % 100), 2});
    }
    // Does for a body built in a loop what Track does for a fixed list of events. The chunk's
    // length must count the end-of-track event too, so that is appended before the size is taken.
    auto track = [](const Bytes& abBody) {
        Bytes ab{'M', 'T', 'r', 'k'};
        Bytes abAll = abBody;
        Append(&abAll, {0x00, 0xFF, 0x2F, 0x00});
        AppendBigEndian(&ab, uint32_t(abAll.size()), 4);
        Append(&ab, abAll);
        return ab;
    };
    Bytes ab = Smf(1, 500, {track(abEven), track(abOdd)});
    SMFIMPORTREPORT report;
    SongHolder song;
    song.p = SmfToSong(ab.data(), ab.size(), &report);
    ASSERT_NE(song.p, nullptr) << report.szError;
    ASSERT_EQ(SongFault(song.p), nullptr);
    EXPECT_EQ(song.p->aTrack[5].bProgram, 33);
    std::vector<MIDIMSG> aMsgs = Messages(song.p, 5);
    ASSERT_EQ(aMsgs.size(), 300u);
    for (ULONG i = 0; i < 300; i++) {
        EXPECT_EQ(aMsgs[i].ulTime, i) << i;
        // Merged message i is note i / 2 of its own track. For example, message 201 is the second
        // track's note 100, with note number 0 and velocity 2, at 201 ms.
        EXPECT_EQ(aMsgs[i].ulMessage, Msg(0x95, uint8_t(i / 2 % 100), i % 2 ? 2 : 1)) << i;
    }
}

// --- Files that are refused ----------------------------------------------------------

struct RefusedCase {
    // The reason is matched as a part of the whole text, so the message may say more around it.
    const char* pszWhat;
    Bytes abFile;
    const char* pszReason; // a part of the reason given
};

void PrintTo(const RefusedCase& c, std::ostream* pos)
{
    *pos << c.pszWhat;
}

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, RefusedWithItsReason)
{
    const RefusedCase& c = GetParam();
    SMFIMPORTREPORT report;
    PSONG pSong = SmfToSong(c.abFile.data(), c.abFile.size(), &report);
    EXPECT_EQ(pSong, nullptr);
    // Does nothing after a refusal. If the import wrongly made a song, this frees it, so the
    // failure is not followed by a leak report as well.
    MidiClearSong(pSong);
    EXPECT_NE(std::string(report.szError).find(c.pszReason), std::string::npos) << report.szError;
}

// Byte 7 is the lowest byte of the header chunk's big-endian length, which Smf writes as 6. The
// file comes by value, so the caller's copy is unchanged.
Bytes WithHeaderLength(Bytes ab, uint8_t b)
{
    ab[7] = b;
    return ab;
}

// Drops the last cb bytes; cb must not be more than the file's size, or the subtraction wraps
// around. The chunk lengths stay as they were and so promise more than is left.
Bytes Cut(Bytes ab, size_t cb)
{
    ab.resize(ab.size() - cb);
    return ab;
}

// The sound file that several refusals are made from by changing one thing. Its header takes bytes
// 0 to 13, the track's tag and length bytes 14 to 21, and the events start at 22.
const Bytes kOneNote = Smf(0, 500, {Track({{0, {0x90, 60, 100}}, {10, {0x80, 60, 64}}})});

// Passing false to Track matters for the lone 0xFF: an end-of-track event behind it would supply 0
// as its type. SysEx cancels running status, while a meta event keeps it, as an import case above
// shows. 0x0FFFFFFF is the longest delta four bytes can hold; sixteen of them come to 4294967280
// ms, which still fits in 32 bits, and the seventeenth goes over.
INSTANTIATE_TEST_SUITE_P(Files, RefusedTest,
    ::testing::Values(RefusedCase{"empty", {}, "not a Standard MIDI File"},
        RefusedCase{"another kind of file", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 0, 0},
            "not a Standard MIDI File"},
        RefusedCase{"a short header", WithHeaderLength(kOneNote, 5), "damaged"},
        RefusedCase{"format 2", Smf(2, 500, {Track({})}), "format 2"},
        RefusedCase{"format 7", Smf(7, 500, {Track({})}), "unknown format"},
        RefusedCase{"division 0", Smf(1, 0, {Track({})}), "division"},
        RefusedCase{"cut inside the track", Cut(kOneNote, 3), "cut short"},
        RefusedCase{"a data byte first", Smf(0, 500, {Track({{0, {60, 100}}})}), "status"},
        // Some readers abort on this one (an assertion).
        RefusedCase{"running status after SysEx", Smf(0, 500, {Track({{0, {0x90, 60, 1}}, {0, {0xF0, 1, 0xF7}}, {0, {61, 1}}})}),
            "status"},
        RefusedCase{"a data byte with its high bit", Smf(0, 500, {Track({{0, {0x90, 0x80, 1}}})}), "high bit"},
        RefusedCase{"a meta event without its type", Smf(0, 500, {Track({{0, {0xFF}}}, false)}), "type"},
        RefusedCase{"SysEx longer than its track", Smf(0, 500, {Track({{0, {0xF0, 9, 1}}}, false)}), "SysEx"},
        RefusedCase{"a system common message", Smf(0, 500, {Track({{0, {0xF2, 1, 1}}})}), "system message"},
        RefusedCase{"longer than 49 days",
            Smf(0, 500,
                {Track({{0x0FFFFFFF, {0x90, 1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}},
                    {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}},
                    {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}},
                    {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}}, {0x0FFFFFFF, {1, 1}},
                    {0x0FFFFFFF, {1, 1}}})}),
            "49 days"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return "case" + std::to_string(info.index); });

TEST(Refused, TrackOfTwoAnnouncedMissing)
{
    Bytes ab = kOneNote;
    // Bytes 10 and 11 are the big-endian count of tracks.
    ab[11] = 2; // two tracks announced, one there
    SMFIMPORTREPORT report;
    EXPECT_EQ(SmfToSong(ab.data(), ab.size(), &report), nullptr);
    EXPECT_STREQ(report.szError, "cut short: the file ends after 1 of its 2 tracks");
}

TEST(Refused, TimeOfFiveBytes)
{
    Bytes ab = Smf(0, 500, {Track({{0, {0x90, 60, 1}}})});
    const uint8_t abTime[] = {0x81, 0x81, 0x81, 0x81, 0x01};
    // Puts five bytes before the first event's own delta, at the start of the track's body. A time
    // has at most four bytes, and here the fourth still has its high bit set to say that another
    // follows.
    ab.insert(ab.begin() + 22, std::begin(abTime), std::end(abTime));
    // The track's length must grow with its body, from 8 to 13, or the file would be refused for
    // another fault. Adding to the low byte alone is enough while the sum stays below 256.
    ab[21] += sizeof abTime;
    SMFIMPORTREPORT report;
    EXPECT_EQ(SmfToSong(ab.data(), ab.size(), &report), nullptr);
    EXPECT_NE(std::string(report.szError).find("a time that does not end"), std::string::npos) << report.szError;
}

// Every way a download or a copy can end early is refused, with a reason.
TEST(Refused, EveryCutOfAFile)
{
    // Has times of one, two and three bytes, texts, a tempo and SysEx, so that cuts fall inside
    // each of these. A cut exactly between the tracks leaves one complete track, and is refused
    // because the header announces two.
    Bytes ab = Smf(1, 96,
        {Track({{0, {0xFF, 0x03, 2, 'S', 'o'}}, {0, Tempo(400000)}}),
            Track({{0, {0xC1, 5}}, {10, {0x91, 60, 100}}, {300, {0xF0, 2, 1, 0xF7}}, {0x4000, {0x81, 60, 0}}})});
    for (size_t cb = 0; cb < ab.size(); cb++) {
        SMFIMPORTREPORT report;
        PSONG pSong = SmfToSong(ab.data(), cb, &report);
        EXPECT_EQ(pSong, nullptr) << cb << " bytes";
        MidiClearSong(pSong);
        EXPECT_NE(report.szError[0], '\0') << cb << " bytes";
    }
    SMFIMPORTREPORT report;
    SongHolder song;
    // The uncut file must load. Otherwise the refusals above could come from some other fault in
    // it and would say nothing about the cuts.
    song.p = SmfToSong(ab.data(), ab.size(), &report);
    EXPECT_NE(song.p, nullptr) << report.szError;
}

// --- Seed files: loaded consistently, and through the export unchanged ----------

Bytes ReadBytes(const std::string& strPath)
{
    // A file that cannot be opened gives no bytes, which the import refuses as not a MIDI file.
    std::ifstream in(strPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Seeds, ImportKeepsTheSongModelAndExportGivesTheSameSongBack)
{
    DIR* pdir = opendir(SMF_SEED_DIR);
    ASSERT_NE(pdir, nullptr) << SMF_SEED_DIR;
    char szOut[] = "/tmp/smf-seed-XXXXXX";
    // Only the name is needed, so the descriptor is closed at once. Every seed's export then goes
    // to this same path and is read back before the next one replaces it.
    int fd = mkstemp(szOut);
    ASSERT_GE(fd, 0);
    close(fd);
    int cLoaded = 0;
    for (dirent* pent; (pent = readdir(pdir));) {
        if (pent->d_name[0] == '.')
            continue;
        std::string strPath = std::string(SMF_SEED_DIR) + "/" + pent->d_name;
        Bytes ab = ReadBytes(strPath);
        SMFIMPORTREPORT report;
        SongHolder song;
        song.p = SmfToSong(ab.data(), ab.size(), &report);
        if (!song.p) {
            // A seed may be a file the import refuses, as long as it gives a reason; only those
            // that load go through the export.
            EXPECT_NE(report.szError[0], '\0') << strPath;
            continue;
        }
        cLoaded++;
        ASSERT_EQ(SongFault(song.p), nullptr) << strPath;
        SMFEXPORTREPORT exported;
        ASSERT_TRUE(SongToSmf(song.p, szOut, &exported)) << strPath << ": " << exported.szError;
        // SameSong alone would not say why a message was lost, so a message the export skipped is
        // reported on its own.
        EXPECT_EQ(exported.cSkipped, 0u) << strPath;
        Bytes abAgain = ReadBytes(szOut);
        SongHolder again;
        again.p = SmfToSong(abAgain.data(), abAgain.size(), &report);
        ASSERT_NE(again.p, nullptr) << strPath << ": " << report.szError;
        EXPECT_TRUE(SameSong(song.p, again.p)) << strPath;
    }
    closedir(pdir);
    unlink(szOut);
    // If no seed loaded, the checks in the loop never ran, and the test must not pass on that.
    EXPECT_GT(cLoaded, 0);
}

// --- What the command holds in memory -------------------------------------------


// The command run as a child of this process, its output dropped: its exit
// status and its most resident memory. A child starts with its parent's
// pages, which here are few.
struct ToolRun {
    // Stays -1 if the command could not be started or waited for, and is also -1 if a signal ended
    // it, so a test for 0 fails in all these cases.
    int status = -1;
    double cbPeak = 0;
};

ToolRun RunTool(std::vector<std::string> args)
{
    // The program's path goes first, as argv[0]. This has to come before argv is filled, because
    // the insertion moves the strings that argv points into.
    args.insert(args.begin(), QUORVEL_SMF);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit ends the child without running the exit handlers or
        // flushing the stdio buffers it shares in copy with the test; 127 is the shell's status
        // for a command that was not found.
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    struct rusage ru = {};
    // wait4 gives the usage of this one child. getrusage for all children would give the largest
    // of them so far, and an earlier run could hide or spoil this one's figure.
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Linux gives ru_maxrss in units of 1024 bytes.
        run.cbPeak = double(ru.ru_maxrss) * 1024;
    }
    return run;
}

// Gives 0 if the file is not there, which makes a limit computed from it tighter, not looser.
double FileSize(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT in SetUp keeps the test's body from running, so the tests can
        // rely on dir.
        if (SANITIZED)
            GTEST_SKIP() << "a sanitizer's memory would swamp the command's";
        dir = scratch.Path();
        ASSERT_FALSE(dir.empty());
    }
    // A process of its own starts with a few MiB.
    static constexpr double kSlack = 16 << 20;
    testsupport::ScratchFolder scratch{"smf-memory"};
    std::string dir;
};

// The export of one long track (the writer's memory once grew with the
// track, and its time with the square of its length) holds the song and
// hardly more.
TEST_F(MemoryTest, ExportHoldsTheSongAndLittleMore)
{
    {
        // The inner block frees the song and the list of messages before the command is started,
        // so they do not count in the child, which begins with this process's pages.
        SongHolder song;
        song.p = MidiNewSong(nullptr);
        std::vector<MIDIMSG> aMsgs(400000);
        // Alternates Note On and Note Off of one key, one message a millisecond, all in a single
        // track.
        for (ULONG i = 0; i < aMsgs.size(); i++)
            aMsgs[i] = {i, Msg(i % 2 ? 0x80 : 0x90, 60, 64)};
        ASSERT_TRUE(MidiAppendMessages(&song.p->aTrack[0], aMsgs.data(), ULONG(aMsgs.size())));
        ASSERT_TRUE(WriteSong(song.p, (dir + "/song.qmf").c_str()));
    }
    ToolRun run = RunTool({"export", dir + "/song.qmf", dir + "/song.mid"});
    EXPECT_EQ(run.status, 0);
    double cbSong = FileSize(dir + "/song.qmf");
    // The limit follows the song file's size. The tenth on top leaves room for what chunks add to
    // their messages in memory: two links and a count each.
    EXPECT_LT(run.cbPeak, 1.1 * cbSong + kSlack) << run.cbPeak / (1 << 20) << " MiB for a song file of "
                                                   << cbSong / (1 << 20) << " MiB";
}

// The import of one channel's four million messages (which once went
// through a growing vector and then a copy) holds the file it reads and the
// song it makes, and hardly more.
TEST_F(MemoryTest, ImportHoldsTheFileAndTheSongAndLittleMore)
{
    {
        // The status 0x90 stands once, and running status carries it through all later notes. Each
        // turn of the loop adds six bytes, a Note On of velocity 0 and a new note, each one tick
        // later, so the track holds 4000001 messages in about 12 MB.
        Bytes abBody{0x00, 0x90, 60, 100};
        for (int i = 0; i < 2000000; i++)
            Append(&abBody, {1, 60, 0, 1, 60, 100});
        Append(&abBody, {0x00, 0xFF, 0x2F, 0x00});
        // Format 0, one track, and 0x01F4 = 500 ticks a quarter note, so that a tick is a
        // millisecond. The body is written separately after this, and its length must therefore be
        // appended here first.
        Bytes ab{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xF4, 'M', 'T', 'r', 'k'};
        AppendBigEndian(&ab, uint32_t(abBody.size()), 4);
        FILE* f = fopen((dir + "/one.mid").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fwrite(ab.data(), 1, ab.size(), f), ab.size());
        EXPECT_EQ(fwrite(abBody.data(), 1, abBody.size(), f), abBody.size());
        // Closing flushes the last bytes, which must be in the file before the command reads it.
        fclose(f);
    }
    ToolRun run = RunTool({"import", dir + "/one.mid", dir + "/one.qmf"});
    EXPECT_EQ(run.status, 0);
    double cbHeld = FileSize(dir + "/one.mid") + 1.1 * FileSize(dir + "/one.qmf");
    // 4000001 messages of eight bytes are just over 32 million bytes, so this shows that all of
    // them reached the song and that the limit below rests on a real file size.
    EXPECT_GT(FileSize(dir + "/one.qmf"), 32e6);
    EXPECT_LT(run.cbPeak, cbHeld + kSlack) << run.cbPeak / (1 << 20) << " MiB for " << cbHeld / (1 << 20)
                                           << " MiB held";
}

} // namespace
