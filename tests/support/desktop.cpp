/*
 * Runs an X server and a program as child processes and looks at them mostly through command-line
 * tools, whose exit codes and printed text become the results. PrivateDisplay is usable once its
 * name is set; that name can be handed to ProgramWindow, which puts it into the environment of the
 * program and of its tools through OnDisplay. ProgramWindow finds its window id once, in the
 * constructor, and the queries that need the id give an empty result or a failure while it is 0.
 * The tools are run to their end, so these calls block.
 */
#include "desktop.h"

#include "wmprotocols.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// Only against hangs: a sanitized program takes seconds to show its window.
constexpr int kWindowTimeoutS = 60;
constexpr int kToolTimeoutMs = 60000;

// A value of xwininfo's report ("  Width: 550").
int ReportValue(const std::string& report, const char* pszLabel)
{
    size_t at = report.find(pszLabel);
    // atoi skips the blanks after the label and stops at the first character that is no digit, so
    // "  Width: 550" gives 550.
    return at == std::string::npos ? -1 : atoi(report.c_str() + at + strlen(pszLabel));
}

} // namespace

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is asked at least once, and once more after
    // the last sleep even if the deadline passed meanwhile.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

PrivateDisplay::PrivateDisplay()
{
    // -displayfd: the server picks a free display and names it on the pipe.
    m_server = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-noreset",
                                 "-nolisten", "tcp"},
        Environment({}, {}), Process::ToPipe{OutputPath("private-xvfb.txt")});
    // Each early return leaves m_name empty, which is what Ready() goes by.
    if (!m_server->Started())
        return;
    auto line = m_server->ReadLine(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!line || line->empty())
        return;
    std::string name = ":" + *line;
    // Ready once it answers a client.
    for (int i = 0; i < 200; ++i) {
        // The name is set only after a client got an answer; the 200 tries add up to 5 s of
        // pauses, besides the time the tools take.
        if (RunTool({"env", "DISPLAY=" + name, "xset", "q"}, nullptr, kToolTimeoutMs) == 0) {
            m_name = name;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

PrivateDisplay::~PrivateDisplay()
{
    // The clients first, so that none outlives its display.
    m_clients.clear();
    m_server.reset();
}

int PrivateDisplay::Run(std::vector<std::string> argv, std::string* pOutput, int timeoutMs) const
{
    // RunTool takes no environment, so env sets DISPLAY for this one tool.
    argv.insert(argv.begin(), {"env", "DISPLAY=" + m_name});
    return RunTool(std::move(argv), pOutput, timeoutMs);
}

bool PrivateDisplay::Start(std::vector<std::string> argv, const std::string& outputName)
{
    auto client = std::make_unique<Process>(std::move(argv), Environment({"DISPLAY"}, {"DISPLAY=" + m_name}),
                                            Process::ToFile{OutputPath(outputName)});
    // Read before the move, which leaves client null.
    bool fStarted = client->Started();
    m_clients.push_back(std::move(client));
    return fStarted;
}

ProgramWindow::ProgramWindow(const std::string& program, const std::vector<std::string>& settings,
                             const std::string& display, const std::string& outputName)
    : m_outputPath(OutputPath(outputName))
{
    const char* pszDisplay = getenv("DISPLAY");
    // Kept for the tools as well, so that they look at the same display as the program.
    m_display = !display.empty() ? display : (pszDisplay ? pszDisplay : "");
    std::vector<std::string> add = settings;
    add.push_back("DISPLAY=" + m_display);
    // Removed from what the test inherited, so that the program gets these only when the settings
    // name them.
    std::vector<std::string> drop = {"DISPLAY", "QT_QPA_PLATFORM", "MIDI_OUTPUT", "MIDI_AUDIO", "MIDI_SOUNDFONT"};
    m_process = std::make_unique<Process>(std::vector<std::string>{program}, Environment(drop, add),
                                          Process::ToFile{m_outputPath});
    if (!m_process->Started()) {
        m_whyNot = "the program did not start";
        return;
    }
    // --sync makes xdotool wait for a match, and --all wants visibility, pid and title to hold
    // together. timeout ends the search after 60 s with a non-zero code, which leads into the
    // branch below.
    std::string ids;
    if (RunTool(OnDisplay({"timeout", std::to_string(kWindowTimeoutS), "xdotool", "search", "--sync", "--all",
                           "--onlyvisible", "--pid", std::to_string(m_process->Pid()), "--name", "^PM Synth$"}),
                &ids, kToolTimeoutMs) != 0 ||
        ids.empty()) {
        m_whyNot = "the program's window did not appear; it said: " + Output();
        return;
    }
    // Only the first id is read: "123", a newline and "456" give 123.
    m_window = std::stoul(ids);
}

// Destroying m_process ends a program that is still running.
ProgramWindow::~ProgramWindow() = default;

bool ProgramWindow::Ready(std::string* whyNot) const
{
    *whyNot = m_whyNot;
    return m_window != 0;
}

std::vector<std::string> ProgramWindow::OnDisplay(std::vector<std::string> argv) const
{
    argv.insert(argv.begin(), {"env", "DISPLAY=" + m_display});
    return argv;
}

ScreenRect ProgramWindow::Rect() const
{
    std::string report;
    if (!m_window || RunTool(OnDisplay({"xwininfo", "-id", std::to_string(m_window)}), &report, kToolTimeoutMs) != 0)
        return {};
    // A tool that fails gives the all-zero rectangle above, whereas a label missing from the
    // report gives -1 in its field.
    return ScreenRect{ReportValue(report, "Absolute upper-left X:"), ReportValue(report, "Absolute upper-left Y:"),
                      ReportValue(report, "Width:"), ReportValue(report, "Height:")};
}

QImage ProgramWindow::Picture() const
{
    std::string path = m_outputPath + ".png";
    if (!m_window ||
        RunTool(OnDisplay({"import", "-window", std::to_string(m_window), "png:" + path}), nullptr, kToolTimeoutMs) != 0)
        return {};
    QImage image(QString::fromStdString(path));
    // One fixed format lets callers read and compare pixels alike; a picture that did not load
    // stays null.
    return image.convertToFormat(QImage::Format_RGB32);
}

void ProgramWindow::SaveScreen(const std::string& name) const
{
    RunTool(OnDisplay({"import", "-window", "root", "png:" + OutputPath(name)}), nullptr, kToolTimeoutMs);
}

bool ProgramWindow::Xdotool(std::vector<std::string> words) const
{
    words.insert(words.begin(), "xdotool");
    return RunTool(OnDisplay(std::move(words)), nullptr, kToolTimeoutMs) == 0;
}

std::vector<unsigned long> ProgramWindow::VisibleWindows(const std::string& title) const
{
    std::vector<unsigned long> windows;
    // Asks for the process, not for m_window, so that other windows can be listed even when the
    // main one was never found.
    if (!m_process || !m_process->Started())
        return windows;
    std::string ids;
    // --all: xdotool's default is windows that meet any one condition.
    RunTool(OnDisplay({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(m_process->Pid()),
                       "--name", "^" + title + "$"}),
            &ids, kToolTimeoutMs);
    std::istringstream in(ids);
    for (unsigned long id; in >> id;)
        windows.push_back(id);
    return windows;
}

unsigned long ProgramWindow::FocusedWindow() const
{
    std::string focus;
    if (RunTool(OnDisplay({"xdotool", "getwindowfocus"}), &focus, kToolTimeoutMs) != 0 || focus.empty())
        return 0;
    return std::stoul(focus);
}

bool ProgramWindow::Ping(int timeoutMs) const
{
    return m_window && PingWindow(m_window, timeoutMs, m_display.c_str());
}

int ProgramWindow::CloseAndWait(int timeoutMs)
{
    // -1 covers a missing window, a display that cannot be opened, and a program that did not exit
    // in time or died by a signal.
    if (!m_window || !SendDeleteWindow(m_window, m_display.c_str()))
        return -1;
    return m_process->Wait(timeoutMs);
}

std::string ProgramWindow::Output() const
{
    return ReadFile(m_outputPath);
}

} // namespace testsupport
