// The built program's window on an X display, seen from outside the way a
// user and a window manager see it: where it is on the screen and what the
// X server shows of it. And X displays of a test's own, for tests that
// change what every client of a display sees (its resources such as
// Xft.dpi, its keymap, a window manager with a panel), which must never
// reach the display the other tests share.
#pragma once

#include "childprocess.h"

#include <QImage>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Checks done() every 50 ms until it holds or the timeout (only against
// hangs: sanitized programs are slow) has passed; done().
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60));

// An Xvfb server of its own (1280 by 1024, 24 bits), ended with the
// object, together with every client started on it with Start.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool Ready() const { return !m_name.empty(); }
    // ":N", what DISPLAY names it by.
    const std::string& Name() const { return m_name; }

    // Runs a tool on this display to its end: its exit code, as RunTool.
    int Run(std::vector<std::string> argv, std::string* pOutput = nullptr, int timeoutMs = 60000) const;
    // Starts a client that runs as long as the display (a window manager);
    // its output goes to the test output file outputName.
    bool Start(std::vector<std::string> argv, const std::string& outputName);

private:
    std::unique_ptr<Process> m_server;
    std::vector<std::unique_ptr<Process>> m_clients;
    std::string m_name;
};

// A rectangle on the screen in the X server's pixels, y down from the top.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }   // first column past it
    int bottom() const { return y + height; } // first row below it
};

// The built program, started with extra settings in its environment
// ("NAME=value") on a display (empty: this process's DISPLAY), and its
// main window found once it is shown.
class ProgramWindow {
public:
    ProgramWindow(const std::string& program, const std::vector<std::string>& settings,
                  const std::string& display, const std::string& outputName);
    ~ProgramWindow();

    // Whether its window appeared; what went wrong otherwise.
    bool Ready(std::string* whyNot) const;
    unsigned long Id() const { return m_window; }

    // The window's inside (without a window manager's frame) on the screen.
    ScreenRect Rect() const;
    // What the X server shows of the window, pixel for pixel; null when
    // it cannot be read.
    QImage Picture() const;
    // Saves what the whole screen shows into the test output file name (to
    // look at when a test fails).
    void SaveScreen(const std::string& name) const;
    // xdotool with these words on the program's display; true on success.
    bool Xdotool(std::vector<std::string> words) const;
    // The shown windows of the program with this title (a regular
    // expression, as xdotool takes it).
    std::vector<unsigned long> VisibleWindows(const std::string& title) const;
    // The window the display's keyboard input goes to; 0 when none.
    unsigned long FocusedWindow() const;
    // Waits until the program has handled everything sent to it before
    // (PingWindow on its main window); false when it did not answer.
    bool Ping(int timeoutMs) const;

    // Asks the window to close as a window manager's close button does;
    // the exit code, or -1 when it did not end within the timeout.
    int CloseAndWait(int timeoutMs);
    // What the program wrote on its standard output and error so far.
    std::string Output() const;

private:
    std::vector<std::string> OnDisplay(std::vector<std::string> argv) const;

    std::string m_display;
    std::string m_outputPath;
    std::unique_ptr<Process> m_process;
    unsigned long m_window = 0;
    std::string m_whyNot;
};

} // namespace testsupport
