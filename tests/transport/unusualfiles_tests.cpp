// Damaged and unusual files met through the File menu: names that are no
// files, a sparse file that claims billions of records, records that are no
// messages. The window never waits on a file and no garbage byte reaches the
// output.
#include "fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fifoguard.h"

using program::Packed;

namespace {

const char szLoadError[] = "An error occured loading the file. Make sure this is a valid QMF type file.";
const char szSaveError[] = "An error occured while saving the file. Make sure you have enough free space on the "
                           "drive you are saving to, or select another drive.";

// The text of the one box shown since the last look; empty if not one.
std::string OnlyBoxText()
{
    std::vector<program::Box> boxes = program::TakeBoxes();
    EXPECT_EQ(boxes.size(), 1u);
    if (boxes.size() != 1)
        return std::string();
    EXPECT_EQ(boxes[0].flStyle, ULONG(MB_OK | MB_ERROR));
    return boxes[0].text;
}

class UnusualFileTest : public TransportTest {
public:
    using TransportTest::PathOf;

protected:
    // Open through the menu, with the dialog answered with path, while a
    // guard stands ready to let a waiting open go; whether it had to.
    bool OpenWaited(const std::string& path)
    {
        FifoGuard guard(PathOf("fifo.qmf"), O_WRONLY);
        // A recorded song is discarded without saving it first.
        if (HasUnsavedChanges(This()))
            program::AnswerBox(MBID_NO);
        program::AnswerFileDialog(path);
        dlg->MenuCommand(IDM_OPEN);
        return guard.Done();
    }
};

// What the user picks in the Open dialog, and what the window must do.
struct OpenCase {
    const char* what;
    std::string (*make)(UnusualFileTest& t); // the path to open
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.what;
}

class OpenUnusualTest : public UnusualFileTest, public ::testing::WithParamInterface<OpenCase> {};

// The load error box, at once; the song, its texts and its playback stay.
TEST_P(OpenUnusualTest, ShowsTheLoadErrorWithoutWaitingAndKeepsTheSong)
{
    ASSERT_EQ(mkfifo(PathOf("fifo.qmf").c_str(), 0644), 0);
    RecordTrack(0, 4, {program::keyZ});
    PSONG pBefore = Song();
    std::string path = GetParam().make(*this);
    EXPECT_FALSE(OpenWaited(path)) << "the window waited in the open";

    std::vector<program::Box> boxes = program::TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u) << "the question about the recording, then the error";
    EXPECT_EQ(boxes[1].text, szLoadError);
    EXPECT_EQ(boxes[1].flStyle, ULONG(MB_OK | MB_ERROR));
    EXPECT_EQ(Song(), pBefore);
    EXPECT_EQ(dlg->Text(ID_SONGNAME), "Untitled masterpiece");
    EXPECT_EQ(program::Messages(PlayToEnd()),
              (std::vector<ULONG>{Packed(0xC0, 4), Packed(0x90, 48, 64), Packed(0x80, 48, 64)}));
}

INSTANTIATE_TEST_SUITE_P(Names, OpenUnusualTest,
    ::testing::Values(OpenCase{"FifoWithoutWriter", [](UnusualFileTest& t) { return t.PathOf("fifo.qmf"); }},
        OpenCase{"LinkToTheFifo",
            [](UnusualFileTest& t) {
                EXPECT_EQ(symlink("fifo.qmf", t.PathOf("link.qmf").c_str()), 0);
                return t.PathOf("link.qmf");
            }},
        OpenCase{"CharacterDevice", [](UnusualFileTest&) { return std::string("/dev/zero"); }},
        OpenCase{"Folder",
            [](UnusualFileTest& t) {
                EXPECT_EQ(mkdir(t.PathOf("folder.qmf").c_str(), 0755), 0);
                return t.PathOf("folder.qmf");
            }}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.what); });

// 2 GiB that are one hole after a block header claiming four billion
// records: the song opens with its texts and nothing in its track.
TEST_F(UnusualFileTest, ASparseFileOfTwoGibibytesOpensAsTheSongItHolds)
{
    std::string path = WriteSongFile("sparse.qmf", "Sparse", "Nobody", 3, 9, {});
    // One track block with the largest count there is, then the hole.
    const BYTE abBlock[8] = {3, 9, 127, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat st = {};
    bool fMade = fstat(fd, &st) == 0 && pwrite(fd, abBlock, sizeof abBlock, QMF_HEADER_SIZE + 12) == 8
        && ftruncate(fd, off_t(2) << 30) == 0 && fstat(fd, &st) == 0 && st.st_blocks < 2048;
    close(fd);
    if (!fMade)
        GTEST_SKIP() << "this file system keeps no sparse files";

    EXPECT_FALSE(OpenWaited(path));
    EXPECT_TRUE(program::TakeBoxes().empty());
    EXPECT_EQ(dlg->Text(ID_SONGNAME), "Sparse");
    EXPECT_EQ(dlg->Text(ID_COMPOSER), "Nobody");
    EXPECT_EQ(Track(3).bFlags, TRACK_EMPTY);
    EXPECT_EQ(Track(3).bProgram, 9);
    EXPECT_EQ(Track(3).pMsgChunk, nullptr);
}

// A file written by another program with records that are no messages and
// a program that is none: what plays is only what a synthesizer may get.
TEST_F(UnusualFileTest, ADamagedSongPlaysOnlyItsWellFormedMessages)
{
    std::string path = WriteSongFile("damaged.qmf", "Damaged", "Someone", 6, 200,
        {{0, Packed(0x96, 60, 90)}, {1, 0}, {2, Packed(0x96, 0x80, 90)}, {3, Packed(0xF0, 0x43, 0x12)},
            {4, Packed(0x96, 62, 0xFF)}, {5, 0xFFFFFFFF}, {10, Packed(0x86, 60, 0)}});
    EXPECT_FALSE(OpenWaited(path));
    EXPECT_TRUE(program::TakeBoxes().empty());
    EXPECT_EQ(Track(6).ulNumMsgs, 2u);
    std::vector<ULONG> played = program::Messages(PlayToEnd());
    EXPECT_EQ(played, (std::vector<ULONG>{Packed(0x96, 60, 90), Packed(0x86, 60, 0)}));

    // Saved again, the file holds what was kept.
    std::string pathSaved = PathOf("saved.qmf");
    program::AnswerFileDialog(pathSaved);
    dlg->MenuCommand(IDM_SAVE);
    EXPECT_TRUE(program::TakeBoxes().empty());
    PSONG pSaved = ReadSong(pathSaved.c_str());
    ASSERT_NE(pSaved, nullptr);
    std::vector<std::pair<ULONG, ULONG>> saved;
    for (const MIDIMSG& msg : ChainMessages(pSaved->aTrack[6]))
        saved.emplace_back(msg.ulTime, msg.ulMessage);
    EXPECT_EQ(saved, (std::vector<std::pair<ULONG, ULONG>>{{0, Packed(0x96, 60, 90)}, {10, Packed(0x86, 60, 0)}}));
    MidiClearSong(pSaved);
}

// Nobody reads the FIFO: the save error box comes at once, the FIFO stays a
// FIFO, and the song is as it was.
TEST_F(UnusualFileTest, SavingOntoAFifoWithoutReaderShowsTheSaveErrorWithoutWaiting)
{
    std::string path = PathOf("fifo.qmf");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    RecordTrack(2, 7, {program::keyZ});
    bool fWaited;
    {
        FifoGuard guard(path, O_RDONLY);
        program::AnswerFileDialog(path);
        dlg->MenuCommand(IDM_SAVE);
        fWaited = guard.Done();
    }
    EXPECT_FALSE(fWaited) << "the window waited for a reader";
    EXPECT_EQ(OnlyBoxText(), szSaveError);
    struct stat st = {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Track(2).bFlags, TRACK_RECORDED);
}

// Someone reads the FIFO: the whole song goes through, its header counting
// the track it holds, and no box is shown.
TEST_F(UnusualFileTest, SavingOntoAFifoWithAReaderSendsTheWholeSong)
{
    std::string path = PathOf("fifo.qmf");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    RecordTrack(2, 7, {program::keyZ, program::keyX});
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<BYTE> ab;
    // Reads as the bytes come; an end of file before the first byte is a
    // writer that has not come yet.
    std::thread reader([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        BYTE abRead[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t cb = read(fd, abRead, sizeof abRead);
            if (cb > 0)
                ab.insert(ab.end(), abRead, abRead + cb);
            else if (cb == 0 && !ab.empty())
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(fd);
    });
    program::AnswerFileDialog(path);
    dlg->MenuCommand(IDM_SAVE);
    reader.join();
    EXPECT_TRUE(program::TakeBoxes().empty());
    EXPECT_FALSE(HasUnsavedChanges(This()));
    ASSERT_GT(ab.size(), size_t(QMF_HEADER_SIZE));
    EXPECT_EQ(ab[20], 1) << "the header's track count";
    std::string received = PathOf("received.qmf");
    FILE* f = fopen(received.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite(ab.data(), 1, ab.size(), f), ab.size());
    fclose(f);
    ReadBack back(received);
    ASSERT_NE(back.pSong, nullptr);
    EXPECT_EQ(back.pSong->aTrack[2].bProgram, 7);
    auto pairs = [](const TRACK& trk) {
        std::vector<std::pair<ULONG, ULONG>> v;
        for (const MIDIMSG& msg : ChainMessages(trk))
            v.emplace_back(msg.ulTime, msg.ulMessage);
        return v;
    };
    EXPECT_EQ(pairs(back.pSong->aTrack[2]), pairs(Track(2)));
    EXPECT_EQ(pairs(Track(2)).size(), 4u);
}

} // namespace
