// The program's one way to show a message box: a message-table text under
// the fixed title.
#include "mainwindow.h"

#include <cstring>

ULONG MessageBox(HWND hwndParent, ULONG ulMsgId, ULONG flStyle)
{
    CHAR szTitle[17];
    strcpy(szTitle, "Quorvel warning:");
    CHAR szMessage[256];
    // A text that cannot be loaded shows as an empty box rather than as
    // whatever the buffer held.
    szMessage[0] = '\0';
    WinLoadMessage(hab, NULLHANDLE, ulMsgId, sizeof(szMessage), szMessage);
    return WinMessageBox(HWND_DESKTOP, hwndParent, szMessage, szTitle, 0, flStyle);
}
