// The program's entry: brings the window system up, registers the keyboard
// window class, runs the main dialog until it is closed and tears down in
// reverse order. The exit code is 0 for every run; only a command line it
// does not understand ends it with 2 before it starts.
#include <os2.h>

#include <cstring>

#include "commandline.h"
#include "mainwindow.h"
#include "midiwin.h"
#include "recovery.h"

int main(int argc, char** argv)
{
    CHAR szSwitchEntryText[20];
    SWCNTRL swctl;
    HSWITCH hswitch;
    PCSZ pszSongFile;

    int iAnswered = ParseCommandLine(argc, argv, &pszSongFile);
    if (iAnswered != CMDLINE_RUN)
        return iAnswered;

    hab = WinInitialize(0);
    if (hab == NULLHANDLE) {
        // No display: one short low beep is all the user gets.
        DosBeep(200, 60);
        return 0;
    }
    hmq = WinCreateMsgQueue(hab, 0);
    if (hmq != NULLHANDLE) {
        // Without a state folder the program runs on, keeping nothing.
        RecoveryStart();
        WinRegisterClass(hab, "MidiWin", MidiWndProc, 0, 4);
        hwndMain = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, MainWndProc, NULLHANDLE, IDD_MAIN, NULL);
        if (hwndMain != NULLHANDLE) {
            if (WinLoadString(hab, NULLHANDLE, IDS_SWITCHTITLE, sizeof(szSwitchEntryText), szSwitchEntryText) <= 0)
                strcpy(szSwitchEntryText, "PM Synth"); // the title bar's text
            memset(&swctl, 0, sizeof(swctl));
            swctl.hwnd = hwndMain;
            swctl.hwndIcon = NULLHANDLE;
            swctl.hprog = NULLHANDLE;
            swctl.idProcess = 0;
            swctl.idSession = 0;
            swctl.uchVisibility = SWL_VISIBLE;
            swctl.fbJump = SWL_JUMPABLE;
            strcpy(swctl.szSwtitle, szSwitchEntryText);
            swctl.bProgType = PROG_PM;
            hswitch = WinAddSwitchEntry(&swctl);

            WinShowWindow(hwndMain, TRUE);
            // After the window is up, so that the boxes have their owner.
            OfferRecovery(hwndMain);
            if (pszSongFile)
                OpenSongFile(hwndMain, pszSongFile);
            WinProcessDlg(hwndMain);

            WinRemoveSwitchEntry(hswitch);
            WinDestroyWindow(hwndMain);
        }
        // After the window, whose end records the last Note Offs of a
        // recording that still ran.
        RecoveryStop();
        WinDestroyMsgQueue(hmq);
    }
    WinTerminate(hab);
    return 0;
}
