// Songs that other programs left in the state folder: found only once
// their program's lock is free, newest first, never this program's own;
// loaded, discarded, left for later, or put aside when they cannot be
// read. "Another program" holding a lock is a second open file of this
// test process: flock locks belong to the open file, not to the process.
#include "recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "keptfolder.h"

namespace {

const char kOlder[] = "00000000000000aa";
const char kNewer[] = "00000000000000bb";

class LeftSongTest : public recoverytest::KeptFolderTest {
protected:
    void SetUp() override
    {
        KeptFolderTest::SetUp();
        ASSERT_TRUE(RecoveryStart());
    }
    void TearDown() override
    {
        RecoveryStop();
        for (int fd : held)
            close(fd);
        KeptFolderTest::TearDown();
    }
    // A song of one message on track ulTrack, as a program keeps it.
    void Leave(const char* pszId, ULONG ulTrack, time_t tChanged)
    {
        PSONG p = MidiNewSong(NULL);
        MIDIMSG msg = {0, 0x00403C90u | ulTrack};
        MidiAppendMessages(&p->aTrack[ulTrack], &msg, 1);
        std::string path = folder + "/" + pszId + ".qmf";
        ASSERT_TRUE(WriteSong(p, path.c_str()));
        MidiClearSong(p);
        struct timespec times[2] = {{tChanged, 0}, {tChanged, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    // The lock a running program holds on its file.
    void HoldLock(const char* pszId)
    {
        int fd = open((folder + "/" + pszId + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        held.push_back(fd);
    }
    bool Exists(const std::string& name) const { return access((folder + "/" + name).c_str(), F_OK) == 0; }

    std::vector<int> held;
};

TEST_F(LeftSongTest, ASongWhoseProgramRunsIsNotFound)
{
    Leave(kOlder, 0, 1000);
    HoldLock(kOlder);
    LEFTSONG left;
    EXPECT_FALSE(RecoveryFindLeft(&left));
    close(held.back());
    held.pop_back();
    ASSERT_TRUE(RecoveryFindLeft(&left));
    EXPECT_STREQ(left.szId, kOlder);
    RecoveryReleaseLeft(&left);
}

// While one program decides about a song, another does not find it.
TEST_F(LeftSongTest, ASongBeingDecidedAboutIsNotFoundAgain)
{
    Leave(kOlder, 0, 1000);
    LEFTSONG left, again;
    ASSERT_TRUE(RecoveryFindLeft(&left));
    int fd = open((folder + "/" + kOlder + ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "its lock is not held while it is decided about";
    close(fd);
    RecoveryReleaseLeft(&left);
    ASSERT_TRUE(RecoveryFindLeft(&again));
    RecoveryReleaseLeft(&again);
}

TEST_F(LeftSongTest, TheNewestIsFoundFirstAndLoadsAsItWasKept)
{
    Leave(kOlder, 2, 1000);
    Leave(kNewer, 5, 2000);
    LEFTSONG left;
    ASSERT_TRUE(RecoveryFindLeft(&left));
    EXPECT_STREQ(left.szId, kNewer);
    PSONG p = RecoveryLoadLeft(&left);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->aTrack[5].bFlags, TRACK_RECORDED);
    EXPECT_EQ(p->aTrack[5].ulNumMsgs, 1u);
    MidiClearSong(p);
    RecoveryDiscardLeft(&left);
    EXPECT_FALSE(Exists(std::string(kNewer) + ".qmf"));
    EXPECT_FALSE(Exists(std::string(kNewer) + ".lock"));

    ASSERT_TRUE(RecoveryFindLeft(&left));
    EXPECT_STREQ(left.szId, kOlder);
    RecoveryReleaseLeft(&left);
    EXPECT_TRUE(Exists(std::string(kOlder) + ".qmf")) << "a song left for later went";
}

TEST_F(LeftSongTest, ASongThatCannotBeReadIsPutAsideAndNotFoundAgain)
{
    Put(std::string(kOlder) + ".qmf", "Quorvel Music File\x01");
    LEFTSONG left;
    ASSERT_TRUE(RecoveryFindLeft(&left));
    EXPECT_EQ(RecoveryLoadLeft(&left), nullptr);
    EXPECT_FALSE(Exists(std::string(kOlder) + ".qmf"));
    EXPECT_FALSE(Exists(std::string(kOlder) + ".lock"));
    EXPECT_TRUE(Exists(std::string("damaged-") + kOlder + ".qmf")) << Listing();
    EXPECT_FALSE(RecoveryFindLeft(&left));
}

TEST_F(LeftSongTest, ThisProgramsOwnSongIsNeverFound)
{
    PSONG p = MidiNewSong(NULL);
    MIDIMSG msg = {0, 0x00403C90u};
    MidiAppendMessages(&p->aTrack[0], &msg, 1);
    RecoveryKeepSong(p, FALSE);
    MidiClearSong(p);
    ASSERT_TRUE(RecoveryFlush());
    ASSERT_EQ(CountEnding(".qmf"), 1u) << Listing();
    LEFTSONG left;
    EXPECT_FALSE(RecoveryFindLeft(&left));
}

// A lock file without a song is what a program that ended left while it
// ran; once its program is gone, a search removes it.
TEST_F(LeftSongTest, ALockFileWithoutASongGoesOnceNobodyHoldsIt)
{
    HoldLock(kOlder);
    Put(std::string(kNewer) + ".lock", "");
    LEFTSONG left;
    EXPECT_FALSE(RecoveryFindLeft(&left));
    EXPECT_TRUE(Exists(std::string(kOlder) + ".lock"));
    EXPECT_FALSE(Exists(std::string(kNewer) + ".lock"));
}

} // namespace
