// The built program on the test display, driven as a user drives it: real
// key events (XTEST, through xdotool) on its keyboard window and real mouse
// clicks on its controls, whose places come from the resource script and
// the window's geometry.
#pragma once

#include "childprocess.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using testsupport::OutputPath;

// A control of the main dialog: its place and size in dialog units, as the
// resource script gives them.
struct DialogRect {
    int x = 0, y = 0, cx = 0, cy = 0;
};
// The rectangle of the main dialog (IDD_MAIN) itself or of one of its
// controls by identifier name ("ID_PLAY"); false when the script has none.
bool MainDialogRect(const std::string& idName, DialogRect* pRect);

// One xdotool command line's words for a key held and let go, with the
// pauses in milliseconds: keys hold for holdMs, then pauseMs pass.
struct Stroke {
    std::string key;
    int holdMs;
    int pauseMs;
};
std::vector<std::string> KeyScript(const std::vector<Stroke>& strokes);

// Whether the built-in synthesizer has begun its WAV file (it does so once
// its SoundFont is in; from then on a key sounds), within timeoutMs.
bool WaitForRenderedFile(const std::string& wav, int timeoutMs);

// The current test's name, fit for a file name.
std::string TestName();

// The program started with extra settings in its environment (and the
// given arguments), its window found and given the focus (which the program
// hands to the keyboard).
class Program {
public:
    explicit Program(const std::vector<std::string>& settings, const std::vector<std::string>& args = {});
    ~Program();

    // Whether it started and showed its window; what went wrong otherwise.
    bool Ready(std::string* whyNot) const;

    // Clicks the middle of a control with the first mouse button; a spin
    // button is clicked on its text, left of its arrows.
    bool Click(const std::string& idName);
    // Clicks a spin button's text and presses Up or Down once: the value
    // changes by one and the focus goes back to the keyboard.
    bool Spin(const std::string& idName, const char* upOrDown);
    // Runs xdotool with the given words (keys, pauses) on the focused window.
    bool Xdotool(const std::vector<std::string>& words);

    // Closes the window as a window manager's close button does; the exit
    // code, or -1 when it did not end within the timeout.
    int CloseAndWait(int timeoutMs);
    // The same, answering No should the program ask whether to save.
    int CloseDiscardingAndWait(int timeoutMs);
    // Sends the close request alone, as the window manager does.
    bool RequestClose();
    // Whether the program still runs.
    bool Running();
    // The exit code once it has ended, within timeoutMs; -1 otherwise.
    int Wait(int timeoutMs);

    // A visible top-level window of the program with exactly this title
    // ("Quorvel warning:" for its message boxes), waited for up to
    // timeoutMs; 0 when none appeared.
    unsigned long WaitForWindow(const std::string& title, int timeoutMs);
    // Whether no such window shows any more, waited for up to timeoutMs.
    bool WindowGone(const std::string& title, int timeoutMs);
    // Gives one of its windows the focus and types keys into it (xdotool
    // key names such as "Escape", "alt+n").
    bool KeysTo(unsigned long window, const std::vector<std::string>& keys);
    // The message box ("Quorvel warning:") shown within timeoutMs, answered
    // with these keys ("alt+y"); false when none came or it stayed. The
    // main window does not get the focus back by itself (see Focus).
    bool AnswerBox(const std::string& keys, int timeoutMs);
    // An item of the File menu, by its mnemonic ("s" for Save).
    bool FileMenu(const char* pszLetter);
    // Answers the file dialog with this title by typing a path into its
    // name field and pressing Enter.
    bool ChooseInFileDialog(const std::string& title, const std::string& path);
    // Gives its main window the display's focus again, as a click on it
    // would (there is no window manager to do it when a dialog closes).
    bool Focus();
    // Its main window and the title the desktop shows for it (EWMH name).
    unsigned long MainWindow() const { return m_window; }
    std::string Title();
    // Waits until the title is the one given; the last title read.
    std::string WaitForTitle(const std::string& wanted, int timeoutMs);
    // Waits until the program has handled everything sent to it before
    // (testsupport::PingWindow); false when it did not answer.
    bool Ping(int timeoutMs);
    // What the X server shows of a control of the main window, pixel for
    // pixel; null when it cannot be read.
    QImage Picture(const std::string& idName);
    // Moves the mouse onto a control, or off every button (to the window's
    // lower right corner), so that no hover look shows where it is not wanted.
    bool MoveMouseOnto(const std::string& idName);
    bool MoveMouseAway();

    pid_t Pid() const;

private:
    std::unique_ptr<testsupport::Process> m_process;
    std::optional<int> m_exitCode; // once it has been collected
    unsigned long m_window = 0;
    // Where a control's middle is in the window, in pixels.
    bool ControlMiddle(const std::string& idName, int* pX, int* pY) const;

    int m_width = 0, m_height = 0;
    std::string m_whyNot;
};

} // namespace e2e
