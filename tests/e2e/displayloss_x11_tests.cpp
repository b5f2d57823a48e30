// The program's X display goes away while a recording runs with keys held
// (the X server of a desktop session that ends, or that crashes): the
// program cannot go on, but it ends as soundly as it can, never by a
// crash: every note it started is ended on the output, and the take is
// kept, so that the next start offers it whole. The display here is one of
// the test's own, which the test ends; the next start is on the test
// display.
#include "keptsong.h"
#include "savedsong.h"
#include "desktop.h"
#include "needs.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

constexpr int kTimeoutMs = 60000; // only against hangs

class DisplayLossX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingTools({"xdotool", "python3", "Xvfb"}));
        const char* pszDisplay = getenv("DISPLAY");
        m_testDisplay = pszDisplay ? pszDisplay : "";
    }
    void TearDown() override { UseDisplay(m_testDisplay); }

    // The program and the tools driving it go to this display.
    static void UseDisplay(const std::string& name) { setenv("DISPLAY", name.c_str(), 1); }
    static bool WaitForDumped(const std::string& dump, size_t count)
    {
        return e2e::WaitForDumpFile(dump, count, kTimeoutMs);
    }

    std::string m_testDisplay;
};

TEST_F(DisplayLossX11Test, EndsEveryNoteAndKeepsTheTakeForTheNextStart)
{
    std::string state = e2e::FreshStateHome("state");
    std::string dump = e2e::OutputPath(e2e::TestName() + "-dump.txt");
    std::filesystem::remove(dump);
    auto display = std::make_unique<testsupport::PrivateDisplay>();
    ASSERT_TRUE(display->Ready()) << "Xvfb did not come up";
    UseDisplay(display->Name());
    auto program = std::make_unique<e2e::Program>(
        std::vector<std::string>{"MIDI_OUTPUT=dump:" + dump, "XDG_STATE_HOME=" + state});
    std::string whyNot;
    ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
    ASSERT_TRUE(WaitForDumped(dump, 2));
    ASSERT_TRUE(program->Click("ID_RECORD"));
    size_t before = testsupport::ReadDumpFile(dump).size();
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript({{"z", 60, 60}})));
    ASSERT_TRUE(program->Xdotool({"keydown", "--delay", "0", "x", "keydown", "--delay", "0", "c"}));
    ASSERT_TRUE(WaitForDumped(dump, before + 4)) << "the held keys did not sound";

    display.reset();
    // Ended by itself (1, as a program whose display failed, or 0 when the
    // bounded end cut it short), not by a signal: no crash.
    int exitCode = program->Wait(kTimeoutMs);
    EXPECT_TRUE(exitCode == 0 || exitCode == 1) << "killed by a signal, or still running";
    std::vector<testsupport::DumpedMessage> all = testsupport::ReadTimedDumpFile(dump);
    EXPECT_EQ(testsupport::UnendedNotes(e2e::BytesOf(all)), "") << testsupport::Hex(e2e::BytesOf(all));
    EXPECT_EQ(e2e::CountKept(state, ".qmf"), 1u) << e2e::Listing(state);

    // The next start offers the take: z, and x and c closed where the
    // recording's last message was.
    UseDisplay(m_testDisplay);
    std::string dump2 = e2e::OutputPath(e2e::TestName() + "-dump2.txt");
    program = std::make_unique<e2e::Program>(
        std::vector<std::string>{"MIDI_OUTPUT=dump:" + dump2, "XDG_STATE_HOME=" + state});
    ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
    ASSERT_TRUE(program->AnswerBox("alt+y", kTimeoutMs)) << "the kept song was not offered";
    std::optional<e2e::SavedSong> song = e2e::SaveAsAndRead(*program, kTimeoutMs);
    ASSERT_TRUE(song) << "the recovered song was not saved";
    ASSERT_EQ(song->tracks.size(), 1u);
    std::vector<testsupport::MidiBytes> take = song->tracks[0].Bytes();
    EXPECT_EQ(take.size(), 6u) << testsupport::Hex(take);
    EXPECT_EQ(testsupport::UnendedNotes(take), "") << testsupport::Hex(take);
    EXPECT_EQ(program->CloseAndWait(kTimeoutMs), 0);
}

} // namespace
