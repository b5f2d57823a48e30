/*
 * Drives the real main dialog inside the test process and collects what it does. InitWindowSystem
 * has to succeed before a MainDialog is made, since the dialog needs the anchor, the message queue
 * and the window class set up there. A test then sends clicks, keys and commands, which flush the
 * queue before they return, and reads the outcome from the controls, the capture log or the lists
 * of boxes and file dialogs. This code also fills in the globals hab, hmq and hwndMain.
 */
#include "program.h"

#include "childprocess.h"
#include "needs.h"

#include <testing/ui_seam.h>

#include <QTest>
#include <QWidget>

#include <QGuiApplication>

#include <signal.h>

#include <cstdlib>
#include <cstring>


namespace program {

namespace {

// How many entries of the seam's message box list were already handed out; it only grows, so
// TakeBoxes starts where its last call ended.
size_t g_cBoxesTaken;
size_t g_cFileDialogsTaken;

} // namespace

// These constants have external linkage only because the header declares them extern first;
// without that include they would be local to this file.
const PianoKey keyZ{0x2C, "z", 48};
const PianoKey keyX{0x2D, "x", 50};
const PianoKey keyC{0x2E, "c", 52};
const PianoKey keyQ{0x10, "q", 65};
const PianoKey keyW{0x11, "w", 67};

bool InitWindowSystem()
{
    static bool fDone = false;
    if (fDone)
        return hab != NULLHANDLE;
    // Set before the work, so a failed start is not tried again by later calls.
    fDone = true;
    baseseam::SetBeepsInstant(true);
    midiseam::UseCaptureOutput();
    hab = WinInitialize(0);
    if (hab == NULLHANDLE)
        return false;
    uiseam::Reset();
    hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "MidiWin", MidiWndProc, 0, 4);
    return hmq != NULLHANDLE;
}

std::vector<midiseam::Delivery> TakeDeliveries()
{
    testsupport::PumpUntil([] { return midiseam::PendingCount() == 0; });
    return midiseam::TakeDelivered();
}

std::vector<ULONG> Messages(const std::vector<midiseam::Delivery>& deliveries)
{
    std::vector<ULONG> messages;
    for (const auto& d : deliveries)
        messages.push_back(d.ulMessage);
    return messages;
}

MainDialog::MainDialog(PFNWP pfnDlgProc)
{
    m_hwnd = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, pfnDlgProc, NULLHANDLE, IDD_MAIN, NULL);
    // WM_INITDLG is handled inside WinLoadDlg, so it runs before this assignment.
    hwndMain = m_hwnd;
    if (m_hwnd != NULLHANDLE)
        WinShowWindow(m_hwnd, TRUE);
    testsupport::Flush();
}

MainDialog::~MainDialog()
{
    CloseAndDestroy();
    // Threads may still send or beep until they end, so the logs are emptied after the wait;
    // leftovers would otherwise show up in the next test.
    baseseam::WaitForAllThreads(20000);
    midiseam::TakeDelivered();
    baseseam::TakeBeeps();
}

void MainDialog::CloseAndDestroy()
{
    // Makes a second call do nothing, so the destructor may follow an explicit close.
    if (m_hwnd == NULLHANDLE)
        return;
    WinSendMsg(m_hwnd, WM_CLOSE, MPVOID, MPVOID);
    WinDestroyWindow(m_hwnd);
    m_hwnd = NULLHANDLE;
    hwndMain = NULLHANDLE;
    testsupport::Flush();
}

PMAINWNDPARAMS MainDialog::Params() const
{
    return static_cast<PMAINWNDPARAMS>(WinQueryWindowPtr(m_hwnd, QWL_USER));
}

PSONG MainDialog::Song() const
{
    PMAINWNDPARAMS pThis = Params();
    return pThis ? pThis->psong : nullptr;
}

HWND MainDialog::Item(ULONG id) const
{
    return WinWindowFromID(m_hwnd, id);
}

QWidget* MainDialog::Widget(ULONG id) const
{
    return uiseam::HostWidget(Item(id));
}

PWINDOWPARAMS MainDialog::Keyboard() const
{
    return static_cast<PWINDOWPARAMS>(WinQueryWindowPtr(Item(ID_KEYBOARD), QWL_USER));
}

void MainDialog::Click(ULONG idButton)
{
    QWidget* pWidget = Widget(idButton);
    if (pWidget)
        QTest::mouseClick(pWidget, Qt::LeftButton);
    testsupport::Flush();
}

void MainDialog::MenuCommand(USHORT idCommand)
{
    WinSendMsg(m_hwnd, WM_COMMAND, MPFROMSHORT(idCommand), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    testsupport::Flush();
}

ULONG MainDialog::SpinValue(ULONG idSpin) const
{
    // This value is what the caller sees if the query stores nothing. The size 0 in the query asks
    // for a number rather than text.
    ULONG ulValue = 0xFFFFFFFF;
    WinSendDlgItemMsg(m_hwnd, idSpin, SPBM_QUERYVALUE, MPFROMP(&ulValue), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID));
    return ulValue;
}

void MainDialog::SetSpinValue(ULONG idSpin, LONG lValue)
{
    WinSendDlgItemMsg(m_hwnd, idSpin, SPBM_SETCURRENTVALUE, MPFROMLONG(lValue), MPVOID);
    testsupport::Flush();
}

std::string MainDialog::Text(ULONG id) const
{
    // Longer text is cut to 511 characters and the terminator; a query that stores nothing gives
    // an empty string.
    CHAR sz[512] = "";
    WinQueryDlgItemText(m_hwnd, id, sizeof(sz), sz);
    return sz;
}

void MainDialog::SetText(ULONG id, const char* psz)
{
    WinSetDlgItemText(m_hwnd, id, psz);
    testsupport::Flush();
}

void TapKey(ULONG scan, ULONG vk, ULONG modifiers, const char* text, int pauseMs)
{
    winseam::Key k;
    k.scan = scan;
    k.vk = vk;
    k.modifiers = modifiers;
    k.text = text;
    winseam::PressKey(k);
    if (pauseMs > 0)
        testsupport::PumpFor(pauseMs);
    winseam::ReleaseKey(k);
    testsupport::Flush();
}

void MainDialog::PlayKey(const PianoKey& key, int pauseMs)
{
    TapKey(key.scan, 0, 0, key.text, pauseMs);
}

void AnswerBox(ULONG mbid)
{
    uiseam::AnswerMessageBox(mbid);
}

void AnswerFileDialog(const std::string& path)
{
    uiseam::AnswerFileDialog(path);
}

void CancelFileDialog()
{
    uiseam::CancelFileDialog();
}

std::vector<Box> TakeBoxes()
{
    std::vector<Box> boxes;
    const auto& all = uiseam::MessageBoxes();
    // With three boxes recorded and one already taken, this returns entries 1 and 2 and leaves the
    // count at 3; a further call returns nothing until another box is recorded.
    for (; g_cBoxesTaken < all.size(); g_cBoxesTaken++)
        boxes.push_back({all[g_cBoxesTaken].title, all[g_cBoxesTaken].text, all[g_cBoxesTaken].flStyle});
    return boxes;
}

std::vector<FileDialog> TakeFileDialogs()
{
    std::vector<FileDialog> dialogs;
    const auto& all = uiseam::FileDialogs();
    for (; g_cFileDialogsTaken < all.size(); g_cFileDialogsTaken++) {
        const auto& r = all[g_cFileDialogsTaken];
        dialogs.push_back({r.title, r.okButton, r.fl, r.initialFile});
    }
    return dialogs;
}

std::string MissingRealInput()
{
    std::string missing = testsupport::MissingDisplay();
    // The platform name matters only once a display is there, so a missing display is reported
    // first.
    return missing.empty() ? testsupport::MissingXcb(QGuiApplication::platformName().toStdString()) : missing;
}

std::string OutputPath(const std::string& name)
{
    return testsupport::OutputPath(name);
}

} // namespace program
