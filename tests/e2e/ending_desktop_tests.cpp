// Closing the window ends the process, whatever its outputs do: here the
// built-in synthesizer's SoundFont is a FIFO that nobody writes, so its
// loading never ends. The process must end all the same, with 0, after
// its window has gone; how soon is measured by bench_startup.
#include "desktops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Only against hangs: far beyond any bound the end has.
constexpr int kTimeoutMs = 30000;

class EndingTest : public ::testing::TestWithParam<e2e::DesktopKind> {};

TEST_P(EndingTest, TheProcessEndsAfterTheWindowWhileTheSoundFontNeverComes)
{
    std::unique_ptr<e2e::TestDesktop> desktop;
    E2E_START_DESKTOP(desktop, GetParam());
    std::string fifo = e2e::OutputPath(e2e::TestName() + "-soundfont.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string whyNot;
    ASSERT_TRUE(desktop->StartProgram({"MIDI_OUTPUT=synth", "MIDI_AUDIO=file:/dev/null", "MIDI_SOUNDFONT=" + fifo},
                                      &whyNot))
        << whyNot;
    EXPECT_EQ(desktop->CloseProgram(kTimeoutMs), 0) << desktop->ProgramOutput();
    std::remove(fifo.c_str());
}

INSTANTIATE_TEST_SUITE_P(Desktops, EndingTest, ::testing::ValuesIn(e2e::AllDesktops()),
                         [](const auto& info) { return e2e::DesktopName(info.param); });

} // namespace
