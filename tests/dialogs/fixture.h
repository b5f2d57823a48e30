// The dialog tests' window system: once per process, with a "MidiWin"
// class standing in for the keyboard window (it keeps the keys it is sent
// and passes them on, as the keyboard window does with keys it does not
// play), and dialog procedures that log what the dialog receives.
#pragma once

#include <os2.h>

#include <testing/ui_seam.h>
#include <testing/win_seam.h>

#include "pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace fixture {

bool InitWindowSystem();

struct Msg {
    HWND hwnd;
    ULONG msg;
    ULONG mp1;
    ULONG mp2;
};
// What the logging procedures received, oldest first.
std::vector<Msg>& Log();
// The logged messages of one kind.
std::vector<Msg> Logged(ULONG msg);
void ClearLog();

// Logs, then behaves like the program's main window: commands are kept
// (Escape's DID_CANCEL does not end the dialog), WM_CLOSE dismisses with 77.
MRESULT MainLikeDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Logs, then leaves everything to WinDefDlgProc.
MRESULT LoggingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

QWidget* Widget(HWND hwndDlg, ULONG id);

// The main dialog loaded as the program loads it (invisible), with
// MainLikeDlgProc; shown when show is set.
HWND LoadMain(bool show = true);
// The PM rectangle of a control in pixels.
uiseam::Rect RectOf(HWND hwnd);

// A test on the main dialog, loaded, shown and holding the focus, with
// the log cleared.
class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HWND Item(ULONG id) const { return WinWindowFromID(m_hwnd, id); }
    MRESULT Send(ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2 = MPVOID) const
    {
        return WinSendDlgItemMsg(m_hwnd, id, msg, mp1, mp2);
    }

    HWND m_hwnd = NULLHANDLE;
};

} // namespace fixture
