// Unsaved takes kept for recovery, through the program on the test display:
// killed (SIGKILL, as a crash or a power cut ends it) in the middle of a
// take, the next start recovers all of it but at most its last half
// second; two programs at once never take each other's song; a kept song
// that cannot be read is refused with the load error and put aside; No
// discards, and nothing stays behind.
#include "keptsong.h"
#include "savedsong.h"
#include "needs.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using e2e::Stroke;
using testsupport::DumpedMessage;
using testsupport::MidiBytes;

constexpr int kTimeoutMs = 60000; // only against hangs

class RecoveryX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingTools({"xdotool", "python3"}));
        state = e2e::FreshStateHome("state");
    }

    // A program of this test's state folder playing into a dump file of its
    // own, ready once its start-up messages are there.
    std::unique_ptr<e2e::Program> Start(const std::string& name)
    {
        std::string dump = DumpOf(name);
        std::filesystem::remove(dump);
        auto p = std::make_unique<e2e::Program>(
            std::vector<std::string>{"MIDI_OUTPUT=dump:" + dump, "XDG_STATE_HOME=" + state});
        std::string whyNot;
        EXPECT_TRUE(p->Ready(&whyNot)) << whyNot;
        EXPECT_TRUE(WaitForDumped(name, 2));
        return p;
    }
    std::string DumpOf(const std::string& name) const { return e2e::OutputPath(e2e::TestName() + "-" + name + ".txt"); }
    size_t Dumped(const std::string& name) const { return testsupport::ReadDumpFile(DumpOf(name)).size(); }
    bool WaitForDumped(const std::string& name, size_t count) const
    {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (Dumped(name) < count) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // A key played and heard: no box is up, the keyboard has the focus.
    bool PlaysAKey(e2e::Program& p, const std::string& name) const
    {
        size_t before = Dumped(name);
        return p.Focus() && p.Xdotool(e2e::KeyScript({{"m", 40, 0}})) && WaitForDumped(name, before + 2);
    }
    // Saves through File > Save into this test's file and reads it back.
    void PutKept(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories(state + "/quorvel");
        std::ofstream(state + "/quorvel/" + name, std::ios::binary) << bytes;
    }

    std::string state;
};

// Killed after three seconds of playing: the recovered track is the take
// as the output got it up to a message less than half a second before the
// end, with the notes then held ended at its last message's time.
TEST_F(RecoveryX11Test, AKillDuringATakeLosesAtMostItsLastHalfSecond)
{
    auto program = Start("first");
    ASSERT_TRUE(program->Click("ID_RECORD"));
    size_t before = Dumped("first");
    std::vector<Stroke> strokes;
    for (int i = 0; i < 25; i++)
        strokes.push_back({std::string(1, "zxcvbnm"[i % 7]), 70, 50});
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript(strokes)));
    ASSERT_EQ(kill(program->Pid(), SIGKILL), 0);
    EXPECT_EQ(program->Wait(kTimeoutMs), -1);
    std::vector<DumpedMessage> take = e2e::NoteMessages(testsupport::ReadTimedDumpFile(DumpOf("first")), before);
    ASSERT_EQ(take.size(), 2 * strokes.size());

    program = Start("second");
    ASSERT_TRUE(program->AnswerBox("alt+y", kTimeoutMs)) << "the kept take was not offered";
    std::optional<e2e::SavedSong> song = e2e::SaveAsAndRead(*program, kTimeoutMs);
    ASSERT_TRUE(song);
    ASSERT_EQ(song->tracks.size(), 1u);
    const e2e::SavedTrack& track = song->tracks[0];

    // The part kept: the take's first messages, exactly.
    size_t kept = 0;
    while (kept < track.messages.size() && kept < take.size() && track.messages[kept].bytes == take[kept].bytes)
        kept++;
    ASSERT_GT(kept, 0u) << "nothing of the take was kept";
    unsigned long long lostUs = kept < take.size() ? take.back().usDelivered - take[kept].usDelivered : 0;
    EXPECT_LT(lostUs, 500000u) << "the last " << lostUs / 1000 << " ms were lost: " << kept << " of " << take.size()
                               << " messages kept";
    // What follows ends the notes held at that moment, at its time.
    std::vector<MidiBytes> prefix = e2e::BytesOf({take.begin(), take.begin() + long(kept)});
    for (size_t i = kept; i < track.messages.size(); i++) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(track.messages[i].bytes[0], 0x80u);
        EXPECT_EQ(track.messages[i].time, track.messages[kept - 1].time);
        prefix.push_back(track.messages[i].bytes);
    }
    EXPECT_EQ(testsupport::UnendedNotes(prefix), "");

    // Saved: nothing stays behind.
    EXPECT_EQ(program->CloseAndWait(kTimeoutMs), 0);
    EXPECT_EQ(e2e::KeptFiles(state).size(), 0u) << e2e::Listing(state);
}

// A program with an unsaved take runs while a second one starts: the
// second offers nothing. Once the first is killed, a third offers its take
// and only it, not the second's, which runs on with its own.
TEST_F(RecoveryX11Test, TwoProgramsAtOnceNeverTakeEachOthersSong)
{
    auto first = Start("first");
    ASSERT_TRUE(first->Click("ID_RECORD"));
    ASSERT_TRUE(first->Xdotool(e2e::KeyScript({{"z", 50, 50}, {"x", 50, 0}})));
    ASSERT_TRUE(e2e::WaitForKept(state, ".qmf", 1, kTimeoutMs)) << e2e::Listing(state);

    auto second = Start("second");
    ASSERT_TRUE(PlaysAKey(*second, "second")) << "the second program asked something at its start";
    ASSERT_TRUE(second->Click("ID_RECORD"));
    ASSERT_TRUE(second->Xdotool(e2e::KeyScript({{"q", 50, 0}})));
    ASSERT_TRUE(e2e::WaitForKept(state, ".qmf", 2, kTimeoutMs)) << e2e::Listing(state);

    ASSERT_EQ(kill(first->Pid(), SIGKILL), 0);
    EXPECT_EQ(first->Wait(kTimeoutMs), -1);

    auto third = Start("third");
    ASSERT_TRUE(third->AnswerBox("alt+y", kTimeoutMs)) << "the first program's take was not offered";
    ASSERT_TRUE(PlaysAKey(*third, "third")) << "something more was offered";
    std::optional<e2e::SavedSong> song = e2e::SaveAsAndRead(*third, kTimeoutMs);
    ASSERT_TRUE(song);
    ASSERT_EQ(song->tracks.size(), 1u);
    EXPECT_EQ(testsupport::Hex(song->tracks[0].Bytes()), "90 30 40\n80 30 40\n90 32 40\n80 32 40\n");

    // The second's take is still its own, and ends with it.
    EXPECT_TRUE(second->Running());
    EXPECT_EQ(e2e::CountKept(state, ".qmf"), 1u) << e2e::Listing(state);
    EXPECT_EQ(third->CloseAndWait(kTimeoutMs), 0);
    EXPECT_EQ(second->CloseDiscardingAndWait(kTimeoutMs), 0);
    EXPECT_EQ(e2e::KeptFiles(state).size(), 0u) << e2e::Listing(state);
}

// A kept song that is no song file: Yes gets the load error, the program
// runs on with its new song, and the file is put aside under another name,
// its bytes as they were, never offered again.
TEST_F(RecoveryX11Test, ADamagedKeptSongIsRefusedAndPutAside)
{
    const std::string bytes = "Quorvel Music File\x02\x07 but nothing of a song after it";
    PutKept("0123456789abcdef.qmf", bytes);
    auto program = Start("first");
    ASSERT_TRUE(program->AnswerBox("alt+y", kTimeoutMs)) << "the kept song was not offered";
    ASSERT_TRUE(program->AnswerBox("Return", kTimeoutMs)) << "no load error";
    EXPECT_TRUE(PlaysAKey(*program, "first"));
    EXPECT_EQ(program->CloseAndWait(kTimeoutMs), 0) << "the new song was asked about";
    EXPECT_EQ(e2e::KeptFiles(state), (std::vector<std::string>{"damaged-0123456789abcdef.qmf"}))
        << e2e::Listing(state);
    EXPECT_EQ(testsupport::ReadFile(state + "/quorvel/damaged-0123456789abcdef.qmf"), bytes);

    program = Start("second");
    EXPECT_TRUE(PlaysAKey(*program, "second")) << "the damaged song was offered again";
    EXPECT_EQ(program->CloseAndWait(kTimeoutMs), 0);
}

// No discards the kept song: the program goes on with a new song, and
// nothing is in the folder once it has ended.
TEST_F(RecoveryX11Test, NoDiscardsTheKeptSong)
{
    std::string spec = e2e::OutputPath(e2e::TestName() + ".json");
    std::ofstream(spec) << R"({"name": "Kept", "composer": "Me", "tracks": [{"channel": 0, "program": 0,
        "messages": [{"time": 0, "bytes": [144, 60, 64, 0]}, {"time": 100, "bytes": [128, 60, 64, 0]}]}]})";
    std::filesystem::create_directories(state + "/quorvel");
    ASSERT_EQ(testsupport::RunTool({"python3", QMF_SCRIPT, "write", spec, state + "/quorvel/fedcba9876543210.qmf"}),
              0);
    auto program = Start("first");
    ASSERT_TRUE(program->AnswerBox("alt+n", kTimeoutMs)) << "the kept song was not offered";
    EXPECT_EQ(e2e::CountKept(state, ".qmf"), 0u) << e2e::Listing(state);
    EXPECT_EQ(program->CloseAndWait(kTimeoutMs), 0) << "a discarded song was asked about";
    EXPECT_EQ(e2e::KeptFiles(state).size(), 0u) << e2e::Listing(state);
}

} // namespace
