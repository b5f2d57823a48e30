// A desktop of a test's own with the built program on it, driven the way
// a user and the desktop drive it: keys by their place on the keyboard,
// another program's window taking the focus, the window minimised and
// activated again, closed. One implementation per window system, so that
// one test runs on X11 (Xvfb with a window manager) and on Wayland (a
// headless compositor) alike. Nothing a test does here reaches the display
// the other tests share.
#pragma once

#include "childprocess.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace e2e {

// A key by its place: the kernel's (evdev) key code, which is the PC scan
// code for the keys the program plays, and its label on a US keyboard.
struct PlacedKey {
    unsigned evdev;
    const char* usLabel;
};

class TestDesktop {
public:
    virtual ~TestDesktop() = default;

    // "X11" or "Wayland", for test names and messages.
    virtual std::string Name() const = 0;
    // Whether it came up; what is missing otherwise.
    virtual bool Ready(std::string* whyNot) const = 0;

    // Starts the program with extra settings in its environment; true once
    // its window shows and has the keyboard.
    virtual bool StartProgram(const std::vector<std::string>& settings, std::string* whyNot) = 0;

    virtual bool KeyDown(const PlacedKey& key) = 0;
    virtual bool KeyUp(const PlacedKey& key) = 0;

    // Another program's window opens and takes the keyboard.
    virtual bool OtherProgramTakesTheFocus() = 0;
    // The program's window goes out of sight (minimised, or what the
    // desktop has instead) and so loses the keyboard.
    virtual bool MinimiseProgram() = 0;
    // The program's window is shown and activated again.
    virtual bool ActivateProgram() = 0;

    // Asks the window to close as the desktop's close button does; the
    // exit code, or -1 when it did not end within timeoutMs.
    virtual int CloseProgram(int timeoutMs) = 0;

    // The keyboard layout of the desktop ("us", "de"; "us,de" for two
    // groups, the first in use), and a switch to the next group.
    virtual bool SetLayout(const std::string& layouts) = 0;
    virtual bool NextGroup() = 0;

    // The program's window as the desktop shows it, pixel for pixel.
    virtual QImage ProgramPicture() = 0;

    // What the program said on its standard output and error.
    virtual std::string ProgramOutput() const = 0;
};

// The Wayland desktop with PipeWire in its session: WirePlumber, a null
// sink "quorvel-null" that is the default one, ALSA's default PipeWire
// for the session's programs.
class PipeWireDesktop : public TestDesktop {
public:
    // A program of the test's own in the session, its standard output to a
    // pipe, its errors to the test output file errorName.
    virtual std::unique_ptr<testsupport::Process> StartInSession(std::vector<std::string> argv,
                                                                 const std::string& errorName) = 0;
    // A tool run to its end in the session: its exit code, and its output.
    virtual int RunInSession(std::vector<std::string> argv, std::string* pOutput) const = 0;
    // StartProgram, the program started by a wrapper command (pw-jack).
    virtual bool StartProgramUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& settings,
                                   std::string* whyNot) = 0;
};

// A private Xvfb with icewm as its window manager.
std::unique_ptr<TestDesktop> MakeX11Desktop();
// A headless sway of its own, the program a Wayland client of it.
std::unique_ptr<TestDesktop> MakeWaylandDesktop();
std::unique_ptr<PipeWireDesktop> MakePipeWireDesktop();

} // namespace e2e
