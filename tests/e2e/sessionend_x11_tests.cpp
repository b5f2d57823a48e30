// The desktop session ends while a take is unsaved, told by a session
// manager speaking X11 session management (e2e_session_manager, as a
// desktop's own): where the session lets the program ask, it asks with the
// question of Exit, Cancel asks the session not to end, and No closes the
// program leaving nothing kept; where it may not ask, the take is kept on
// disk at once, and the session's last word ends the program with the take
// kept for the next start.
#include "keptsong.h"
#include "needs.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 60000; // only against hangs

class SessionEndX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingTools({"xdotool"}));
        state = e2e::FreshStateHome("state");
        fifo = e2e::OutputPath(e2e::TestName() + "-commands");
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        manager = std::make_unique<testsupport::Process>(
            std::vector<std::string>{E2E_SESSION_MANAGER, fifo}, testsupport::Environment({}, {}),
            testsupport::Process::ToPipe{e2e::OutputPath(e2e::TestName() + "-manager.txt")});
        std::optional<std::string> first = manager->ReadLine(Clock::now() + std::chrono::milliseconds(kTimeoutMs));
        ASSERT_TRUE(first && first->rfind("SESSION_MANAGER=", 0) == 0) << "the session manager did not start";
        address = *first;
        dump = e2e::OutputPath(e2e::TestName() + "-dump.txt");
        std::filesystem::remove(dump);
        program = std::make_unique<e2e::Program>(
            std::vector<std::string>{"MIDI_OUTPUT=dump:" + dump, "XDG_STATE_HOME=" + state, address});
        std::string whyNot;
        ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
        ASSERT_TRUE(Heard("registered")) << "the program did not join the session";
    }
    void TearDown() override
    {
        if (program && program->Running())
            program->CloseDiscardingAndWait(kTimeoutMs);
    }

    void Tell(const std::string& command)
    {
        std::ofstream(fifo) << command << "\n";
    }
    // Waits for the manager's next line that begins with what.
    bool Heard(const std::string& what)
    {
        auto giveUp = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (std::optional<std::string> line = manager->ReadLine(giveUp))
            if (line->rfind(what, 0) == 0)
                return true;
        return false;
    }
    // Record and two notes: a take the session's end must not lose.
    void RecordATake()
    {
        ASSERT_TRUE(program->Click("ID_RECORD"));
        ASSERT_TRUE(program->Xdotool(e2e::KeyScript({{"z", 50, 50}, {"x", 50, 0}})));
        ASSERT_TRUE(e2e::WaitForKept(state, ".qmf", 1, kTimeoutMs)) << e2e::Listing(state);
    }

    std::string state, fifo, address, dump;
    std::unique_ptr<testsupport::Process> manager;
    std::unique_ptr<e2e::Program> program;
};

TEST_F(SessionEndX11Test, WhereItMayAskItAsksAsExitAndCancelKeepsTheSessionGoing)
{
    RecordATake();
    Tell("save-interact");
    ASSERT_TRUE(Heard("interact-request"));
    ASSERT_TRUE(program->AnswerBox("Escape", kTimeoutMs)) << "nothing was asked";
    ASSERT_TRUE(Heard("interact-done cancel=1")) << "the session was not asked to go on";
    EXPECT_TRUE(program->Running());
    EXPECT_EQ(e2e::CountKept(state, ".qmf"), 1u) << e2e::Listing(state);

    // Ended again, answered No: the program closes as Exit does, every note
    // ended, nothing kept.
    Tell("save-interact");
    ASSERT_TRUE(Heard("interact-request"));
    ASSERT_TRUE(program->AnswerBox("alt+n", kTimeoutMs)) << "nothing was asked";
    EXPECT_EQ(program->Wait(kTimeoutMs), 0);
    EXPECT_EQ(testsupport::UnendedNotes(testsupport::ReadDumpFile(dump)), "");
    EXPECT_EQ(e2e::KeptFiles(state).size(), 0u) << e2e::Listing(state);
}

TEST_F(SessionEndX11Test, WhereItMayNotAskTheTakeIsKeptAndTheEndKeepsIt)
{
    RecordATake();
    Tell("save-none");
    ASSERT_TRUE(Heard("save-done success=1"));
    EXPECT_TRUE(program->Running());
    EXPECT_EQ(program->WaitForWindow("Quorvel warning:", 0), 0u) << "the program asked where it may not";
    Tell("die");
    EXPECT_EQ(program->Wait(kTimeoutMs), 0) << "the session's end did not end the program";
    EXPECT_EQ(testsupport::UnendedNotes(testsupport::ReadDumpFile(dump)), "");
    EXPECT_EQ(e2e::CountKept(state, ".qmf"), 1u) << e2e::Listing(state);

    // The next start offers it.
    program = std::make_unique<e2e::Program>(
        std::vector<std::string>{"MIDI_OUTPUT=none", "XDG_STATE_HOME=" + state});
    EXPECT_TRUE(program->AnswerBox("alt+n", kTimeoutMs)) << "the kept take was not offered";
}

} // namespace
