// The built program as a whole, started as the README starts it, on the
// test display, with the MIDI service's dump output: its window, its first
// notes, its title in the task list, and its ends.
#include "program.h"
#include "childprocess.h"
#include "wmprotocols.h"
#include "midilog.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using program::OutputPath;
using testsupport::Environment;
using testsupport::Hex;
using testsupport::Process;
using testsupport::ReadDumpFile;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::SendDeleteWindow;

class ProgramX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        dump = OutputPath("quorvel-dump.txt");
        std::filesystem::remove(dump);
        program = std::make_unique<Process>(
            std::vector<std::string>{QUORVEL_EXE},
            Environment({"QT_QPA_PLATFORM", "MIDI_OUTPUT"}, {"MIDI_OUTPUT=dump:" + dump}),
            Process::ToFile{OutputPath("quorvel-output.txt")});
        ASSERT_TRUE(program->Started());
        std::string ids;
        ASSERT_EQ(RunTool({"timeout", "30", "xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid",
                           std::to_string(program->Pid()), "--name", "^PM Synth$"},
                          &ids),
                  0);
        windowId = std::stoul(ids);
        ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", std::to_string(windowId)}), 0);
        // Until the connection is set up the keyboard sends nothing: its
        // volume message is the last thing start-up sends.
        ASSERT_TRUE(WaitForMessages(2));
    }

    bool WaitForMessages(size_t count)
    {
        for (int i = 0; i < 1500; i++) {
            if (ReadDumpFile(dump).size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string dump;
    std::unique_ptr<Process> program;
    unsigned long windowId = 0;
};

TEST_F(ProgramX11Test, StartsWithItsWindowPlaysKeysAndEndsThroughFileExit)
{
    ASSERT_EQ(RunTool({"import", "-window", "root", OutputPath("quorvel-xvfb.png")}), 0);

    std::string props;
    ASSERT_EQ(RunTool({"xprop", "-id", std::to_string(windowId), "_NET_WM_NAME", "_NET_WM_ICON_NAME"}, &props), 0);
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"PM Synth\""), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_ICON_NAME(UTF8_STRING) = \"Quorvel PM Synth\""), std::string::npos) << props;

    // The focus is on the keyboard: a key plays at once.
    ASSERT_EQ(RunTool({"xdotool", "key", "z"}), 0);
    ASSERT_TRUE(WaitForMessages(4));

    ASSERT_EQ(RunTool({"xdotool", "key", "alt+f"}), 0);
    ASSERT_EQ(RunTool({"xdotool", "key", "x"}), 0);
    EXPECT_EQ(program->Wait(30000), 0);

    std::vector<testsupport::MidiBytes> messages = ReadDumpFile(dump);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(Hex(messages[0]), "c0 00 00"); // program 0 on channel 0
    EXPECT_EQ(Hex(messages[1]), "b0 07 7f"); // full volume
    EXPECT_EQ(Hex(messages[2]), "90 30 40"); // z: note 48, attack 64
    EXPECT_EQ(Hex(messages[3]), "80 30 40");
}

TEST_F(ProgramX11Test, EndsWithZeroWhenClosedLikeFromTheSystemMenu)
{
    ASSERT_TRUE(SendDeleteWindow(windowId));
    EXPECT_EQ(program->Wait(30000), 0);
}

TEST(ProgramWithoutDisplayTest, BeepsAndEndsWithZero)
{
    std::string out = OutputPath("quorvel-nodisplay.txt");
    Process p({QUORVEL_EXE},
              Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {"MIDI_OUTPUT=none"}), Process::ToFile{out});
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(30000), 0);
    std::string printed = ReadFile(out);
    EXPECT_EQ(printed.find("qt."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("abort"), std::string::npos) << printed;
}

} // namespace
