// Test seam of the dialogs, message boxes, file dialogs and task list.
// The program never includes this header. Everything here runs on the
// window thread.
//
// Message boxes and file dialogs take their answers from queues: a test
// pushes the answers before the action that opens the box. Once a test has
// called Reset(), a box or dialog with no answer queued is recorded and
// answered at once (MBID_ERROR, a cancelled file dialog) instead of
// waiting for a user, so a test never hangs on an unexpected box. Reset()
// also forgets the folder where the last file dialog ended.
#pragma once

#include <os2def.h>

#include <string>
#include <vector>

class QWidget;

namespace uiseam {

// Clears the queues and the records and switches to answering mode.
void Reset();

// --- Message boxes -------------------------------------------------------------
// The next box returns mbid (MBID_*) without being shown.
void AnswerMessageBox(ULONG mbid);
// The next box is shown for real; the test drives it with Qt (it is
// QApplication::activeModalWidget() while it runs).
void ShowNextMessageBox();

struct MessageBoxRecord {
    HWND hwndOwner = NULLHANDLE;
    std::string title;  // code page 850, as passed
    std::string text;   // code page 850, as passed
    ULONG idWindow = 0;
    ULONG flStyle = 0;
    // The buttons in order (MBID_* values) and the default one.
    std::vector<ULONG> buttons;
    ULONG defaultButton = 0;
    // "warning", "error", "question", "information" or "" (no icon).
    std::string icon;
    bool shown = false; // the real box was shown
    ULONG result = 0;   // what WinMessageBox returned
};
// Every box opened since Reset(), oldest first.
const std::vector<MessageBoxRecord>& MessageBoxes();

// --- File dialogs --------------------------------------------------------------
// The next dialog is confirmed with this path (file-system bytes, put into
// szFullFile as it is; a path that does not fit is refused like one typed).
void AnswerFileDialog(const std::string& path);
// The next dialog is cancelled.
void CancelFileDialog();
// The next dialog is shown for real (a QFileDialog, the active modal widget).
void ShowNextFileDialog();

struct FileDialogRecord {
    HWND hwndOwner = NULLHANDLE;
    ULONG fl = 0;
    std::string title;       // code page 850
    std::string okButton;    // code page 850
    std::string initialFile; // szFullFile as it came in
    bool saveDialog = false;
    bool fileListEnabled = false; // the list of existing files can be used
    std::string nameFilter;       // the filter the dialog lists files by
    std::string directory;        // the directory it starts in
    bool shown = false;
    LONG lReturn = 0;
    LONG lSRC = 0;
    std::string fullFile; // szFullFile on return
};
const std::vector<FileDialogRecord>& FileDialogs();

// --- Task list -----------------------------------------------------------------
struct SwitchEntry {
    LHANDLE hswitch = NULLHANDLE;
    HWND hwnd = NULLHANDLE;
    std::string title; // code page 850
    ULONG uchVisibility = 0;
    ULONG fbJump = 0;
    ULONG bProgType = 0;
};
// The entries now in the task list, oldest first.
std::vector<SwitchEntry> SwitchEntries();
// What the desktop shows for a top-level window: its title bar text and its
// task-bar (icon) text, in code page 850.
std::string WindowTitle(HWND hwnd);
std::string TaskBarTitle(HWND hwnd);

// --- Controls ------------------------------------------------------------------
struct Rect {
    LONG x = 0, y = 0, cx = 0, cy = 0;
};
// A window's rectangle in pixels: position from the lower-left corner of
// its parent's child area (of the screen for a top-level window), y up.
bool WindowRect(HWND hwnd, Rect* prect);
// The Qt widget showing a window (for QTest events); null if none.
QWidget* HostWidget(HWND hwnd);
// The frame's menu bar, null without one.
QWidget* MenuBar(HWND hwndFrame);
// Triggers a menu item as a click on it would; false if there is none.
bool ChooseMenuItem(HWND hwndFrame, ULONG idItem);

struct MenuItem {
    ULONG id = 0;
    std::string text; // code page 850, with its ~ mnemonic
    ULONG style = 0;
    ULONG attribute = 0;
    std::vector<MenuItem> submenu;
};
// The items of the frame's menu as loaded, null-free; empty without one.
std::vector<MenuItem> MenuItems(HWND hwndFrame);

} // namespace uiseam
