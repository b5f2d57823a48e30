// The Wayland test desktop: a headless sway of the test's own
// (scripts/wayland-session.sh), the program started with WAYLAND_DISPLAY
// and no DISPLAY, keys from the tests' virtual keyboard (which uploads a
// real xkb keymap and sends kernel key codes), windows managed through
// sway's IPC (swaymsg), pictures taken with grim.
#include "desktop.h"
#include "session.h"
#include "testdesktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Environment;
using testsupport::Process;
using testsupport::WaitFor;

// Only against hangs: sanitized programs are slow.
constexpr auto kTimeout = std::chrono::seconds(30);

// A window of sway's tree, as swaymsg -t get_tree shows it.
struct SwayWindow {
    bool fFocused = false;
    bool fVisible = false;
    int x = 0, y = 0, width = 0, height = 0; // its content on the output
};

// Searches depth first and returns the first node whose pid matches, so a process with several
// windows is known by the one found first. A node without a pid reads as 0, which is why the
// caller needs a real process id: 0 would match such a node.
std::optional<SwayWindow> FindWindow(const QJsonObject& node, qint64 pid)
{
    if (node.value("pid").toInteger() == pid) {
        SwayWindow w;
        w.fFocused = node.value("focused").toBool();
        w.fVisible = node.value("visible").toBool();
        QJsonObject rect = node.value("rect").toObject();
        QJsonObject inner = node.value("window_rect").toObject();
        // window_rect is relative to rect, so the two are added: a rect at x 100 with an inner x
        // of 2 puts the content at 102. The size comes from the inner rectangle alone, which
        // leaves sway's borders out of the picture.
        w.x = rect.value("x").toInt() + inner.value("x").toInt();
        w.y = rect.value("y").toInt() + inner.value("y").toInt();
        w.width = inner.value("width").toInt();
        w.height = inner.value("height").toInt();
        return w;
    }
    // A window in the scratchpad is a floating one; without floating_nodes the wait in
    // MinimiseProgram would never find it.
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(children).toArray())
            if (auto w = FindWindow(child.toObject(), pid))
                return w;
    return std::nullopt;
}

// The constructor brings up the session and then the keyboard, and leaves any failure in m_whyNot
// for Ready to report. The calls that act on the program's window dereference m_program, so
// StartProgram or StartProgramUnder has to come before them.
class WaylandDesktop : public PipeWireDesktop {
public:
    explicit WaylandDesktop(bool fPipeWire)
    {
        std::vector<std::string> argv = {QUORVEL_SOURCE_DIR "/scripts/wayland-session.sh"};
        if (fPipeWire)
            argv.push_back("--pipewire");
        m_session = std::make_unique<Process>(argv, Environment({}, {}), Process::ToPipe{Output("session.txt")});
        // One deadline for the whole start, not renewed with each line.
        auto giveUp = Clock::now() + kTimeout;
        while (auto line = m_session->ReadLine(giveUp)) {
            if (*line == "ready")
                break;
            // The prefix is 16 characters long, so substr(16) leaves the bare path. The line is
            // also kept whole in m_variables, since the clients need it too.
            if (line->rfind("XDG_RUNTIME_DIR=", 0) == 0)
                m_runtime = line->substr(16);
            m_variables.push_back(*line);
        }
        // The keyboard's FIFO is made in this directory, so there is no going on without it.
        if (m_runtime.empty()) {
            m_whyNot = "the Wayland session did not come up: " + testsupport::ReadFile(Output("session.txt"));
            return;
        }
        if (!StartKeyboard())
            m_whyNot = "the virtual keyboard did not start: " + testsupport::ReadFile(Output("keyboard.txt"));
    }

    // The clients go before the session, whose compositor they are connected to.
    ~WaylandDesktop() override
    {
        if (m_commands >= 0)
            close(m_commands);
        m_others.clear();
        m_program.reset();
        m_keyboard.reset();
        m_session.reset();
    }

    std::string Name() const override { return "Wayland"; }

    bool Ready(std::string* whyNot) const override
    {
        *whyNot = m_whyNot;
        return m_whyNot.empty();
    }

    bool StartProgram(const std::vector<std::string>& settings, std::string* whyNot) override
    {
        return StartProgramUnder({}, settings, whyNot);
    }

    bool StartProgramUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& settings,
                           std::string* whyNot) override
    {
        // The window is looked up by the pid of the process started here, so a wrapper has to turn
        // into the program by exec; a window of its child would not be found.
        m_program = StartClient(settings, "program.txt", wrapper);
        if (!m_program->Started() || !WaitFor([&] { return Window(*m_program) && Window(*m_program)->fFocused; },
                                              kTimeout)) {
            *whyNot = "the program's window did not appear with the keyboard; it said: " + ProgramOutput();
            return false;
        }
        return true;
    }

    // The z key, evdev code 44, goes out as "down 44". True means the keyboard has answered, so a
    // following step finds the key handled.
    bool KeyDown(const PlacedKey& key) override { return Keyboard("down " + std::to_string(key.evdev)); }
    bool KeyUp(const PlacedKey& key) override { return Keyboard("up " + std::to_string(key.evdev)); }

    // Another instance of the program, with no output: what matters is a
    // window of another client, which sway gives the keyboard.
    bool OtherProgramTakesTheFocus() override
    {
        // Kept in m_others so that the window stays open after this call, until the desktop is
        // destroyed.
        m_others.push_back(StartClient({"MIDI_OUTPUT=none"}, "other.txt"));
        Process& other = *m_others.back();
        return other.Started() && WaitFor([&] { return Window(other) && Window(other)->fFocused; }, kTimeout);
    }

    // Wayland has no minimising a client can see; sway's scratchpad hides
    // the window, which loses the keyboard, as minimising does.
    bool MinimiseProgram() override
    {
        // The window must still be in the tree and not visible: a program that has ended does not
        // pass for a minimised one.
        return Sway({"[pid=" + std::to_string(m_program->Pid()) + "]", "move", "scratchpad"}) &&
               WaitFor([&] { return Window(*m_program) && !Window(*m_program)->fVisible; }, kTimeout);
    }

    bool ActivateProgram() override
    {
        // Focusing a window hidden in the scratchpad also shows it, so this one command undoes
        // MinimiseProgram.
        return Sway({"[pid=" + std::to_string(m_program->Pid()) + "]", "focus"}) &&
               WaitFor([&] { return Window(*m_program) && Window(*m_program)->fFocused; }, kTimeout);
    }

    // sway's kill is the close request of xdg-shell, as a close button's.
    int CloseProgram(int timeoutMs) override
    {
        if (!Sway({"[pid=" + std::to_string(m_program->Pid()) + "]", "kill"}))
            return -1;
        return m_program->Wait(timeoutMs);
    }

    bool SetLayout(const std::string& layouts) override
    {
        // A new keymap starts in its first group, so the count restarts with it. After "us,de",
        // the first NextGroup sends "group 1", which is de.
        m_group = 0;
        return Keyboard("keymap " + layouts);
    }

    bool NextGroup() override { return Keyboard("group " + std::to_string(++m_group)); }

    QImage ProgramPicture() override
    {
        std::optional<SwayWindow> w = Window(*m_program);
        std::string path = Output("program.png");
        // grim takes the region as "x,y WxH", for example "102,30 400x300". With no window or a
        // failing grim the picture is a null QImage.
        if (!w || Run({"grim", "-g",
                       std::to_string(w->x) + "," + std::to_string(w->y) + " " + std::to_string(w->width) + "x" +
                           std::to_string(w->height),
                       path}) != 0)
            return {};
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }

    std::string ProgramOutput() const override { return testsupport::ReadFile(Output("program.txt")); }

private:
    // A file of the test's output folder, named after the test.
    static std::string Output(const std::string& name) { return OutputPath(TestName() + "-wayland-" + name); }

    // The names listed are those the test's own environment must not pass on, such as its display
    // or MIDI settings; the given settings and the session's variables take their place.
    std::vector<std::string> SessionEnvironment(std::vector<std::string> add) const
    {
        add.insert(add.end(), m_variables.begin(), m_variables.end());
        return Environment({"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SWAYSOCK", "QT_QPA_PLATFORM",
                            "MIDI_OUTPUT", "MIDI_AUDIO", "MIDI_SOUNDFONT", "XDG_SESSION_TYPE", "ALSA_CONFIG_PATH",
                            "DBUS_SESSION_BUS_ADDRESS"},
                           add);
    }

    // The program is the last word of the command: the wrapper {"pw-jack"} gives pw-jack followed
    // by the program, an empty one the program alone.
    std::unique_ptr<Process> StartClient(const std::vector<std::string>& settings, const std::string& outputName,
                                         std::vector<std::string> wrapper = {})
    {
        wrapper.push_back(QUORVEL_EXE);
        return std::make_unique<Process>(wrapper, SessionEnvironment(settings), Process::ToFile{Output(outputName)});
    }

public:
    std::unique_ptr<Process> StartInSession(std::vector<std::string> argv, const std::string& errorName) override
    {
        return std::make_unique<Process>(std::move(argv), SessionEnvironment({}), Process::ToPipe{Output(errorName)});
    }

    int RunInSession(std::vector<std::string> argv, std::string* pOutput) const override
    {
        // RunTool is given no environment, so env sets it: env -u DISPLAY, the session's
        // NAME=value words, then the tool and its arguments.
        std::vector<std::string> env = {"env", "-u", "DISPLAY"};
        env.insert(env.end(), m_variables.begin(), m_variables.end());
        argv.insert(argv.begin(), env.begin(), env.end());
        return testsupport::RunTool(argv, pOutput);
    }

private:

    int Run(std::vector<std::string> argv) const { return RunInSession(std::move(argv), nullptr); }

    bool Sway(std::vector<std::string> words) const
    {
        words.insert(words.begin(), "swaymsg");
        return Run(words) == 0;
    }

    // Asks sway for a fresh tree at each call, which is what lets the WaitFor loops see a change.
    // Output that is not JSON gives an empty object and so no window.
    std::optional<SwayWindow> Window(Process& client) const
    {
        std::string tree;
        if (!client.Started() || RunInSession({"swaymsg", "-r", "-t", "get_tree"}, &tree) != 0)
            return std::nullopt;
        QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(tree));
        return FindWindow(doc.object(), client.Pid());
    }

    // The keyboard reads its commands from a FIFO and answers each on its
    // output once the compositor has handled it.
    bool StartKeyboard()
    {
        std::string fifo = m_runtime + "/keyboard-commands";
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return false;
        m_keyboard = std::make_unique<Process>(std::vector<std::string>{QUORVEL_VIRTUAL_KEYBOARD, fifo},
                                               SessionEnvironment({}), Process::ToPipe{Output("keyboard.txt")});
        // Opening for writing succeeds once the keyboard has opened it.
        auto giveUp = Clock::now() + kTimeout;
        // With O_NONBLOCK the open fails while nobody reads the FIFO, instead of blocking for good
        // if the keyboard died. O_CLOEXEC keeps programs started later from inheriting the write
        // end.
        while ((m_commands = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Loads a layout at once, so that keys work in a test that never calls SetLayout.
        return m_commands >= 0 && Keyboard("keymap us");
    }

    // One command, one answer line, read before the next command is sent: this keeps answers
    // paired with their commands.
    bool Keyboard(const std::string& command)
    {
        std::string line = command + "\n";
        if (m_commands < 0 || write(m_commands, line.data(), line.size()) != ssize_t(line.size()))
            return false;
        std::optional<std::string> answer = m_keyboard->ReadLine(Clock::now() + kTimeout);
        return answer && *answer == "ok";
    }

    std::unique_ptr<Process> m_session;
    std::vector<std::string> m_variables; // NAME=value of the session
    std::string m_runtime;
    std::unique_ptr<Process> m_keyboard;
    int m_commands = -1;
    unsigned m_group = 0;
    std::unique_ptr<Process> m_program;
    std::vector<std::unique_ptr<Process>> m_others;
    std::string m_whyNot;
};

} // namespace

std::unique_ptr<TestDesktop> MakeWaylandDesktop()
{
    return std::make_unique<WaylandDesktop>(false);
}

std::unique_ptr<PipeWireDesktop> MakePipeWireDesktop()
{
    return std::make_unique<WaylandDesktop>(true);
}

} // namespace e2e
