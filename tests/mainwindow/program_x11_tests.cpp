// The built program as a whole, started as the README starts it, on the
// test display, with the MIDI service's dump output: its window, its first
// notes, its title in the task list, and its ends.
#include "program.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using program::OutputPath;

// The environment of this process with the given variables removed and
// others added.
std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add)
{
    std::vector<std::string> env;
    for (char** pp = environ; *pp; pp++) {
        std::string entry = *pp;
        bool fDrop = false;
        for (const auto& name : drop)
            fDrop = fDrop || entry.rfind(name + "=", 0) == 0;
        if (!fDrop)
            env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> v;
    for (auto& s : strings)
        v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

// A child process with its output collected in a file.
class Process {
public:
    Process(std::vector<std::string> argv, std::vector<std::string> env, const std::string& outputFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        auto args = CStrings(argv);
        auto envp = CStrings(env);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process()
    {
        if (m_pid > 0 && !m_fEnded) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // The exit code; -1 when it did not end by itself within timeoutMs or
    // was killed by a signal.
    int Wait(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_fEnded = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    bool m_fEnded = false;
};

// Runs a tool to its end; its exit code and what it printed.
int RunTool(std::vector<std::string> argv, std::string* pOutput = nullptr)
{
    std::string out = OutputPath("tool-output.txt");
    Process p(std::move(argv), Environment({}, {}), out);
    if (!p.Started())
        return -1;
    int rc = p.Wait(60000);
    if (pOutput) {
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        *pOutput = ss.str();
    }
    return rc;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The four bytes of each message in a dump file, as "c0 00 00 00".
std::vector<std::string> DumpedMessages(const std::string& path)
{
    std::vector<std::string> messages;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string usDelivered, stamp, b0, b1, b2, b3;
        if (fields >> usDelivered >> stamp >> b0 >> b1 >> b2 >> b3)
            messages.push_back(b0 + " " + b1 + " " + b2 + " " + b3);
    }
    return messages;
}

// Asks a window to close the way a window manager's close button and the
// system menu's Close do: WM_DELETE_WINDOW.
bool SendDeleteWindow(unsigned long windowId)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t ev;
    memset(&ev, 0, sizeof(ev));
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(windowId);
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    xcb_disconnect(c);
    return true;
}

class ProgramX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_REQUIRE_DISPLAY(program::CheckDisplay);
        dump = OutputPath("quorvel-dump.txt");
        std::filesystem::remove(dump);
        program = std::make_unique<Process>(
            std::vector<std::string>{QUORVEL_EXE},
            Environment({"QT_QPA_PLATFORM", "MIDI_OUTPUT"}, {"MIDI_OUTPUT=dump:" + dump}),
            OutputPath("quorvel-output.txt"));
        ASSERT_TRUE(program->Started());
        std::string ids;
        ASSERT_EQ(RunTool({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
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
            if (DumpedMessages(dump).size() >= count)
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

    std::vector<std::string> messages = DumpedMessages(dump);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "c0 00 00 00"); // program 0 on channel 0
    EXPECT_EQ(messages[1], "b0 07 7f 00"); // full volume
    EXPECT_EQ(messages[2], "90 30 40 00"); // z: note 48, attack 64
    EXPECT_EQ(messages[3], "80 30 40 00");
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
              Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {"MIDI_OUTPUT=none"}), out);
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(30000), 0);
    std::string printed = ReadFile(out);
    EXPECT_EQ(printed.find("qt."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("abort"), std::string::npos) << printed;
}

} // namespace
