// The kept song on disk, through the module's own calls and its real
// writer thread: what a snapshot and a running take make of the file, what
// a forget and the end leave, a take that outruns the ring, and a writer
// killed in the middle of its writes, which never leaves a torn file.
#include "recovery.h"

#include "fileutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "keptfolder.h"

namespace {

using recoverytest::KeptFolderTest;

MIDIMSG Msg(ULONG ulTime, ULONG ulStatus, ULONG ulNote, ULONG ulVelocity)
{
    return MIDIMSG{ulTime, ulStatus | ulNote << 8 | ulVelocity << 16};
}

// The messages of a track, in order.
std::vector<MIDIMSG> MessagesOf(const TRACK& track)
{
    std::vector<MIDIMSG> msgs;
    for (PMSGCHUNK p = track.pMsgChunk; p; p = p->pNextChunk)
        msgs.insert(msgs.end(), p->aMsgBuffer, p->aMsgBuffer + p->ulBuffLen);
    return msgs;
}

bool Same(const std::vector<MIDIMSG>& a, const std::vector<MIDIMSG>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const MIDIMSG& x, const MIDIMSG& y) {
               return x.ulTime == y.ulTime && x.ulMessage == y.ulMessage;
           });
}

class KeeperTest : public KeptFolderTest {
protected:
    void SetUp() override
    {
        KeptFolderTest::SetUp();
        ASSERT_TRUE(RecoveryStart());
        pSong = MidiNewSong(NULL);
        ASSERT_NE(pSong, nullptr);
    }
    void TearDown() override
    {
        RecoveryStop();
        MidiClearSong(pSong);
        KeptFolderTest::TearDown();
    }
    // A recorded track as the program leaves one.
    void Record(ULONG ulTrack, BYTE bProgram, const std::vector<MIDIMSG>& msgs)
    {
        pSong->aTrack[ulTrack].bProgram = bProgram;
        ASSERT_TRUE(MidiAppendMessages(&pSong->aTrack[ulTrack], msgs.data(), ULONG(msgs.size())));
    }
    // The track being recorded, as Record marks it.
    void BeginTake(ULONG ulTrack, BYTE bProgram)
    {
        pSong->aTrack[ulTrack].bFlags = TRACK_RECORDING;
        pSong->aTrack[ulTrack].bProgram = bProgram;
        RecoveryKeepSong(pSong, TRUE);
    }

    PSONG pSong = nullptr;
};

TEST_F(KeeperTest, ASnapshotIsKeptWithItsTextsAndTracks)
{
    Record(3, 17, {Msg(0, 0x93, 60, 64), Msg(250, 0x83, 60, 64)});
    free(pSong->pszName);
    pSong->pszName = strdup("Evening");
    RecoveryKeepSong(pSong, FALSE);
    ASSERT_TRUE(RecoveryFlush());
    PSONG pKept = ReadKept();
    ASSERT_NE(pKept, nullptr) << Listing();
    EXPECT_STREQ(pKept->pszName, "Evening");
    EXPECT_STREQ(pKept->pszComposer, "Quorvel PM Synth");
    EXPECT_EQ(pKept->aTrack[3].bFlags, TRACK_RECORDED);
    EXPECT_EQ(pKept->aTrack[3].bProgram, 17);
    EXPECT_TRUE(Same(MessagesOf(pKept->aTrack[3]), MessagesOf(pSong->aTrack[3])));
    MidiClearSong(pKept);
}

// The running take is in its track up to its last message; the notes still
// held end there, on their channels.
TEST_F(KeeperTest, ARunningTakeIsKeptWithItsHeldNotesEnded)
{
    Record(0, 1, {Msg(0, 0x90, 48, 64), Msg(100, 0x80, 48, 64)});
    BeginTake(2, 5);
    std::vector<MIDIMSG> take = {Msg(10, 0x92, 60, 64), Msg(20, 0x92, 64, 64), Msg(30, 0x82, 60, 64),
                                 Msg(40, 0x95, 67, 64)};
    for (const MIDIMSG& m : take)
        RecoveryTakeMessage(&m);
    ASSERT_TRUE(RecoveryFlush());
    PSONG pKept = ReadKept();
    ASSERT_NE(pKept, nullptr) << Listing();
    EXPECT_TRUE(Same(MessagesOf(pKept->aTrack[0]), MessagesOf(pSong->aTrack[0])));
    EXPECT_EQ(pKept->aTrack[2].bProgram, 5);
    std::vector<MIDIMSG> expected = take;
    expected.push_back(Msg(40, 0x82, 64, 64));
    expected.push_back(Msg(40, 0x85, 67, 64));
    EXPECT_TRUE(Same(MessagesOf(pKept->aTrack[2]), expected)) << MessagesOf(pKept->aTrack[2]).size();
    MidiClearSong(pKept);
}

// A snapshot made while a take runs leaves the take as it is; one made at
// its end has it in its track, and the messages still in the ring are not
// added to it twice.
TEST_F(KeeperTest, TheTakeEndsInTheSnapshotOfItsEnd)
{
    BeginTake(1, 0);
    std::vector<MIDIMSG> take = {Msg(5, 0x91, 60, 64), Msg(50, 0x81, 60, 64)};
    RecoveryTakeMessage(&take[0]);
    RecoveryKeepSong(pSong, FALSE); // the texts changed, say
    RecoveryTakeMessage(&take[1]);
    ASSERT_TRUE(RecoveryFlush());
    PSONG pKept = ReadKept();
    ASSERT_NE(pKept, nullptr);
    EXPECT_TRUE(Same(MessagesOf(pKept->aTrack[1]), take));
    MidiClearSong(pKept);

    pSong->aTrack[1].bFlags = TRACK_EMPTY;
    Record(1, 0, take);
    RecoveryKeepSong(pSong, FALSE);
    ASSERT_TRUE(RecoveryFlush());
    pKept = ReadKept();
    ASSERT_NE(pKept, nullptr);
    EXPECT_TRUE(Same(MessagesOf(pKept->aTrack[1]), take));
    MidiClearSong(pKept);
}

TEST_F(KeeperTest, AForgottenSongLeavesNothingAtTheEnd)
{
    Record(0, 0, {Msg(0, 0x90, 60, 64), Msg(9, 0x80, 60, 64)});
    RecoveryKeepSong(pSong, FALSE);
    ASSERT_TRUE(RecoveryFlush());
    ASSERT_EQ(CountEnding(".qmf"), 1u) << Listing();
    RecoveryForget();
    ASSERT_TRUE(RecoveryFlush());
    EXPECT_EQ(CountEnding(".qmf"), 0u) << Listing();
    RecoveryStop();
    EXPECT_EQ(Files().size(), 0u) << Listing();
}

TEST_F(KeeperTest, AKeptSongStaysAfterTheEndWithItsLockFile)
{
    Record(0, 0, {Msg(0, 0x90, 60, 64), Msg(9, 0x80, 60, 64)});
    RecoveryKeepSong(pSong, FALSE);
    RecoveryStop();
    EXPECT_EQ(CountEnding(".qmf"), 1u) << Listing();
    EXPECT_EQ(CountEnding(".lock"), 1u) << Listing();
}

// Far more messages at once than the ring holds: the file keeps the take's
// beginning, without a hole, until the take's end brings all of it.
TEST_F(KeeperTest, ATakeThatOutrunsTheRingIsKeptWithoutAHole)
{
    BeginTake(0, 0);
    std::vector<MIDIMSG> take;
    for (ULONG i = 0; i < 50000; i++)
        take.push_back(Msg(i, i % 2 ? 0x80 : 0x90, 40 + i / 2 % 40, 64)); // each note on, then off
    for (const MIDIMSG& m : take)
        RecoveryTakeMessage(&m);
    ASSERT_TRUE(RecoveryFlush());
    PSONG pKept = ReadKept();
    ASSERT_NE(pKept, nullptr);
    std::vector<MIDIMSG> kept = MessagesOf(pKept->aTrack[0]);
    MidiClearSong(pKept);
    ASSERT_GT(kept.size(), 0u);
    ASSERT_LT(kept.size(), take.size());
    // Its first messages exactly, then at most one Note Off for a held note.
    size_t n = 0;
    while (n < kept.size() && kept[n].ulTime == take[n].ulTime && kept[n].ulMessage == take[n].ulMessage)
        n++;
    EXPECT_GE(n + 1, kept.size());

    pSong->aTrack[0].bFlags = TRACK_EMPTY;
    Record(0, 0, take);
    RecoveryKeepSong(pSong, FALSE);
    ASSERT_TRUE(RecoveryFlush());
    pKept = ReadKept();
    ASSERT_NE(pKept, nullptr);
    EXPECT_TRUE(Same(MessagesOf(pKept->aTrack[0]), take));
    MidiClearSong(pKept);
}

// A program whose writer is killed at random moments while it replaces a
// large kept song again and again: whatever moment it died, the file is
// one of the songs whole, never a part of one or a mixture.
TEST_F(KeptFolderTest, AWriterKilledInTheMiddleLeavesTheOldSongOrTheNewOne)
{
    // Song k: 20000 + 1000 k messages, all stamped k.
    auto messagesOf = [](ULONG k) { return 20000 + 1000 * k; };
    std::mt19937 random(12345);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ClearFolder();
        pid_t pid = fork();
        if (pid == 0) {
            if (!RecoveryStart())
                _exit(1);
            for (ULONG k = 1;; k++) {
                PSONG p = MidiNewSong(NULL);
                std::vector<MIDIMSG> msgs(messagesOf(k), MIDIMSG{k, 0x00403C90});
                MidiAppendMessages(&p->aTrack[0], msgs.data(), ULONG(msgs.size()));
                RecoveryKeepSong(p, FALSE);
                MidiClearSong(p);
                usleep(2000);
            }
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 150));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writing program ended by itself: " << status;
        if (CountEnding(".qmf") == 0)
            continue; // killed before its first write was in place
        ASSERT_EQ(CountEnding(".qmf"), 1u) << Listing();
        PSONG pKept = ReadKept();
        ASSERT_NE(pKept, nullptr) << "a torn file: " << Listing();
        std::vector<MIDIMSG> kept = MessagesOf(pKept->aTrack[0]);
        MidiClearSong(pKept);
        ASSERT_FALSE(kept.empty());
        ULONG k = kept.front().ulTime;
        EXPECT_EQ(kept.size(), messagesOf(k));
        EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [k](const MIDIMSG& m) { return m.ulTime == k; }));
    }
}

} // namespace
