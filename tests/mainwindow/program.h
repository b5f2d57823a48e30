// The program's main window in the test process: the real dialog IDD_MAIN
// with MainWndProc, loaded from the program's resources, with the MIDI
// service's capture output as its hardware and instant beeps. Shared by the
// main window's and the transport commands' tests.
#pragma once

#include "mainwindow.h"
#include "midiwin.h"

#include <testing/base_seam.h>
#include <testing/midi_seam.h>
#include <testing/win_seam.h>

#include "needs.h"
#include "pump.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace program {

// Once per process: the window system, the queue and the class "MidiWin";
// false when there is no display.
bool InitWindowSystem();

// Packs a channel message as the service carries it: status lowest.
constexpr ULONG Packed(BYTE bStatus, BYTE bData1, BYTE bData2 = 0)
{
    return (ULONG)bStatus | ((ULONG)bData1 << 8) | ((ULONG)bData2 << 16);
}
// Waits until the service has delivered everything it was given, then
// takes the capture log.
std::vector<midiseam::Delivery> TakeDeliveries();
std::vector<ULONG> Messages(const std::vector<midiseam::Delivery>& deliveries);

// The piano keys of a US keyboard used by the tests, with their notes.
struct PianoKey {
    ULONG scan;
    const char* text;
    BYTE bNote;
};
extern const PianoKey keyZ, keyX, keyC, keyQ, keyW;

// Presses and releases a key on the window with the focus, pauseMs apart,
// and handles what that posted.
void TapKey(ULONG scan, ULONG vk, ULONG modifiers, const char* text, int pauseMs = 0);

class MainDialog {
public:
    // Loads and shows the dialog the way the program's entry does; a test
    // may put a procedure of its own in front of MainWndProc.
    explicit MainDialog(PFNWP pfnDlgProc = MainWndProc);
    // Closes it if it is still open (WM_CLOSE), destroys it, and waits for
    // every thread it started.
    ~MainDialog();
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    HWND hwnd() const { return m_hwnd; }
    PMAINWNDPARAMS Params() const;
    PSONG Song() const;
    HWND Item(ULONG id) const;
    // The Qt widget that shows a control.
    QWidget* Widget(ULONG id) const;
    PWINDOWPARAMS Keyboard() const;

    // Clicks a push button with the mouse, as a user would.
    void Click(ULONG idButton);
    // Sends a menu command (WM_COMMAND from the menu) and handles what it posted.
    void MenuCommand(USHORT idCommand);

    ULONG SpinValue(ULONG idSpin) const;
    // Sets a spin button's value without a notification, as typing would.
    void SetSpinValue(ULONG idSpin, LONG lValue);
    std::string Text(ULONG id) const;
    void SetText(ULONG id, const char* psz);

    // A piano key pressed and released on the keyboard window, which has
    // the focus; pauseMs between press and release.
    void PlayKey(const PianoKey& key, int pauseMs = 2);

    // Close (WM_CLOSE) and destroy now, as the program does at its end.
    void CloseAndDestroy();

private:
    HWND m_hwnd = NULLHANDLE;
};

// Message boxes and file dialogs, answered through the window system's
// seam without being shown; each one the program opened is recorded.
void AnswerBox(ULONG mbid);
void AnswerFileDialog(const std::string& path);
void CancelFileDialog();
struct Box {
    std::string title;
    std::string text;
    ULONG flStyle;
};
std::vector<Box> TakeBoxes();
struct FileDialog {
    std::string title;
    std::string okButton;
    ULONG fl;
    std::string initialName;
};
std::vector<FileDialog> TakeFileDialogs();

// What real input in this process lacks: the X display, and Qt's xcb
// platform on it (for QUORVEL_NEED); empty when both are there.
std::string MissingRealInput();

// Writes a picture to the tests' output folder; the path written.
std::string OutputPath(const std::string& name);

} // namespace program
