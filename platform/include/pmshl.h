// The task list.
#pragma once

#include "os2def.h"

#define MAXNAMEL 60

#define SWL_INVISIBLE 0x01
#define SWL_GRAYED 0x02
#define SWL_VISIBLE 0x04
#define SWL_NOTJUMPABLE 0x01
#define SWL_JUMPABLE 0x02

#define PROG_DEFAULT 0
#define PROG_PM 3

typedef struct _SWCNTRL {
    HWND hwnd;
    HWND hwndIcon;
    HPROGRAM hprog;
    PID idProcess;
    ULONG idSession;
    ULONG uchVisibility;
    ULONG fbJump;
    CHAR szSwtitle[MAXNAMEL + 4];
    ULONG bProgType;
} SWCNTRL, *PSWCNTRL;

// Gives the window its task-bar title; NULLHANDLE on failure.
HSWITCH WinAddSwitchEntry(PSWCNTRL pswctl);
ULONG WinRemoveSwitchEntry(HSWITCH hswitch);
