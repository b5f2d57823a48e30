// Window services: windows and classes, messages, focus and painting,
// dialogs and their controls, menus, resources and message boxes.
// All windows live on the thread that called WinInitialize (the program's
// one window thread); WinPostMsg may be called from any thread.
#pragma once

#include "os2def.h"

// --- Set-up ---------------------------------------------------------------------
// NULLHANDLE when no display can be used (no crash, no abort message).
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
// The code page of the queue: 850. Text crosses into the host in it.
ULONG WinQueryCp(HMQ hmq);

// --- The end of the session ---------------------------------------------------------
// When the desktop session ends, or the system asks the program to end (the
// signals SIGTERM, SIGINT, SIGHUP), every top-level window is sent
// WM_SAVEAPPLICATION: mp1 is SAVEAPP_MAYASK when the session lets the
// program ask the user, 0 when it must not. After a signal every message
// loop then ends (WinProcessDlg returns, a message box or file dialog that
// is up returns as cancelled, and none is shown any more), so the program
// ends as after a close; a second signal meanwhile ends it at once.
#define SAVEAPP_MAYASK 0x0001
// Asks the session not to end, from WM_SAVEAPPLICATION with SAVEAPP_MAYASK
// (the user cancelled). fCancelAlways is not supported: FALSE only.
BOOL WinCancelShutdown(HMQ hmq, BOOL fCancelAlways);

// --- Classes and windows ------------------------------------------------------------
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                     LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID pPresParams);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);

// Window words: QWL_USER is the first, and holds a pointer.
#define QWL_USER 0
BOOL WinSetWindowPtr(HWND hwnd, LONG lb, PVOID pp);
PVOID WinQueryWindowPtr(HWND hwnd, LONG lb);
#define QWS_ID (-1)
USHORT WinQueryWindowUShort(HWND hwnd, LONG index);

#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
HWND WinQueryWindow(HWND hwnd, LONG cmd);

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);

// Window rectangle in the window's own pixels: (0, 0) to (width, height).
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
// Asks for a WM_PAINT of the rectangle (upper and right edges excluded),
// or of the whole window when prcl is null; rectangles add up until the
// paint.
BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);

// --- Messages -----------------------------------------------------------------------
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

typedef struct _QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
} QMSG, *PQMSG;
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_CONTROL 0x0030
#define WM_INITDLG 0x003B
#define WM_SAVEAPPLICATION 0x003E
#define WM_SETICON 0x003F
#define WM_UPDATEFRAME 0x0042
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_CHAR 0x007A
#define WM_BUTTON1CLICK 0x0413
#define WM_USER 0x1000

// The keyboard's layout or keymap changed while the program runs (the user
// switched layouts): this platform posts it to every window of a class the
// program registered, since key labels read from the keyboard device before
// are out of date. mp1 and mp2 are 0. Default processing does nothing.
#define WM_KBDLAYOUTCHANGED 0x0064

// Timers: WM_TIMER goes to hwnd every dtTimeout milliseconds, mp1 the
// timer's id (1 to 0xFFFF), until WinStopTimer or the window's end.
// Starting a running timer again restarts it. Window thread only.
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);

// WM_COMMAND mp2: where the command came from.
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_OTHER 0

// WM_SYSCOMMAND commands.
#define SC_CLOSE 0x8004

// --- Keys (WM_CHAR) ------------------------------------------------------------------
// mp1: key flags in bits 0-15, repeat count in 16-23, PC scan code in 24-31.
// mp2: character in bits 0-15, virtual key in 16-31.
#define KC_NONE 0x0000
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800

#define VK_BUTTON1 0x01
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F10 0x29
#define VK_F12 0x2B

// --- Focus ---------------------------------------------------------------------------
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);
HWND WinQueryFocus(HWND hwndDesktop);

// --- Painting ------------------------------------------------------------------------
// Both kinds of presentation space draw into the window's own backing image,
// so drawing outside WM_PAINT shows at once. Drawing is in pixels from the
// window's lower-left corner, y upwards (see pmgpi.h).
// prclPaint gets the bounds of the invalid area; drawing outside the area
// itself is clipped. A paint with nothing invalid covers the whole window.
HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL WinEndPaint(HPS hps);
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);

#define SYSCLR_WINDOW (-20)
#define SYSCLR_WINDOWTEXT (-27)
#define SYSCLR_DIALOGBACKGROUND (-34)
// An RGB value 0xRRGGBB.
LONG WinQuerySysColor(HWND hwndDesktop, LONG clr, LONG lReserved);
// clr is a colour index (CLR_*, SYSCLR_*) of pmgpi.h, or an RGB value as
// WinQuerySysColor returns it (any value above CLR_PALEGRAY).
BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor);

// --- Window styles ---------------------------------------------------------------------
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_ANIMATE 0x00400000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL
#define WS_MULTISELECT 0x00040000UL

// Frame styles and creation flags.
#define FS_ICON 0x00000001UL
#define FS_ACCELTABLE 0x00000002UL
#define FS_SHELLPOSITION 0x00000004UL
#define FS_TASKLIST 0x00000008UL
#define FS_NOBYTEALIGN 0x00000010UL
#define FS_NOMOVEWITHOWNER 0x00000020UL
#define FS_SYSMODAL 0x00000040UL
#define FS_DLGBORDER 0x00000080UL
#define FS_BORDER 0x00000100UL
#define FS_SCREENALIGN 0x00000200UL
#define FS_MOUSEALIGN 0x00000400UL
#define FS_SIZEBORDER 0x00000800UL

#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_MINMAX (FCF_MINBUTTON | FCF_MAXBUTTON)
#define FCF_DLGBORDER 0x00000200UL

// --- Dialogs ---------------------------------------------------------------------------
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

// Dialog templates come from the program's own resources (hmod NULLHANDLE).
// Dialog units are converted to pixels as on a display with an 8 by 20 pixel
// dialog font cell: 2 pixels per horizontal and 2.5 per vertical unit,
// y measured from the bottom.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
// Runs the dialog modally, in a nested event loop, until WinDismissDlg.
ULONG WinProcessDlg(HWND hwndDlg);
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
// Default dialog processing: Tab and Shift+Tab between tab stops, Enter
// presses the default button, Escape becomes WM_COMMAND DID_CANCEL, the
// system menu's Close becomes WM_CLOSE, Alt with a mnemonic presses that
// button. WM_COMMAND and WM_CLOSE dismiss the dialog.
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);
LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem);

// --- Control classes -------------------------------------------------------------------
#define WC_FRAME ((PCSZ) "#1")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_STATIC ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_SPINBUTTON ((PCSZ) "#32")
#define WC_SLIDER ((PCSZ) "#38")

// Push buttons.
#define BS_PUSHBUTTON 0x0000UL
#define BS_CHECKBOX 0x0001UL
#define BS_DEFAULT 0x0400UL
#define BS_NOPOINTERFOCUS 0x0800UL
#define BN_CLICKED 1
// The pushed look of a push button, as while it is held down (mp1 TRUE) or
// at rest (FALSE); it changes nothing of what the button does. SETHILITE
// returns the state before.
#define BM_QUERYHILITE 0x0122
#define BM_SETHILITE 0x0123

// Static controls.
#define SS_TEXT 0x0001UL
#define SS_GROUPBOX 0x0002UL
#define SS_ICON 0x0003UL
#define SS_BITMAP 0x0004UL
#define DT_LEFT 0x0000UL
#define DT_CENTER 0x0100UL
#define DT_RIGHT 0x0200UL
#define DT_TOP 0x0000UL
#define DT_VCENTER 0x0400UL
#define DT_BOTTOM 0x0800UL
#define DT_MNEMONIC 0x2000UL
#define DT_WORDBREAK 0x4000UL

// Entry fields. The default text limit is 255 characters.
#define ES_LEFT 0x0000UL
#define ES_CENTER 0x0001UL
#define ES_RIGHT 0x0002UL
#define ES_AUTOSCROLL 0x0004UL
#define ES_MARGIN 0x0008UL
#define ES_READONLY 0x0040UL
#define EM_SETTEXTLIMIT 0x0143
#define EM_QUERYCHANGED 0x0140
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004

// Spin buttons.
#define SPBS_ALLCHARACTERS 0x0000UL
#define SPBS_NUMERICONLY 0x0001UL
#define SPBS_READONLY 0x0002UL
#define SPBS_MASTER 0x0010UL
#define SPBS_SERVANT 0x0000UL
#define SPBS_JUSTDEFAULT 0x0000UL
#define SPBS_JUSTLEFT 0x0008UL
#define SPBS_JUSTRIGHT 0x0004UL
#define SPBS_JUSTCENTER 0x000CUL
#define SPBS_NOBORDER 0x0020UL
#define SPBS_FASTSPIN 0x0100UL
#define SPBS_PADWITHZEROS 0x0080UL

#define SPBM_OVERRIDESETLIMITS 0x0200
#define SPBM_QUERYLIMITS 0x0201
#define SPBM_SETTEXTLIMIT 0x0202
#define SPBM_SPINUP 0x0203
#define SPBM_SPINDOWN 0x0204
#define SPBM_QUERYVALUE 0x0205
#define SPBM_SETARRAY 0x0206
#define SPBM_SETLIMITS 0x0207     // mp1 upper, mp2 lower
#define SPBM_SETCURRENTVALUE 0x0208
#define SPBM_SETMASTER 0x0209

// SPBM_QUERYVALUE mp2 high 16 bits.
#define SPBQ_UPDATEIFVALID 0
#define SPBQ_ALWAYSUPDATE 1
#define SPBQ_DONOTUPDATE 3

#define SPBN_UPARROW 0x020A
#define SPBN_DOWNARROW 0x020B
#define SPBN_ENDSPIN 0x020C
#define SPBN_CHANGE 0x020D
#define SPBN_SETFOCUS 0x020E
#define SPBN_KILLFOCUS 0x020F

// Sliders.
#define SLS_HORIZONTAL 0x00000000UL
#define SLS_VERTICAL 0x00000001UL
#define SLS_CENTER 0x00000000UL
#define SLS_BOTTOM 0x00000002UL
#define SLS_TOP 0x00000004UL
#define SLS_LEFT 0x00000002UL
#define SLS_RIGHT 0x00000004UL
#define SLS_SNAPTOINCREMENT 0x00000008UL
#define SLS_BUTTONSBOTTOM 0x00000010UL
#define SLS_BUTTONSTOP 0x00000020UL
#define SLS_BUTTONSLEFT 0x00000010UL
#define SLS_BUTTONSRIGHT 0x00000020UL
#define SLS_OWNERDRAW 0x00000040UL
#define SLS_READONLY 0x00000080UL
#define SLS_RIBBONSTRIP 0x00000100UL
#define SLS_HOMEBOTTOM 0x00000000UL
#define SLS_HOMETOP 0x00000400UL
#define SLS_HOMELEFT 0x00000000UL
#define SLS_HOMERIGHT 0x00000200UL
#define SLS_PRIMARYSCALE1 0x00000000UL
#define SLS_PRIMARYSCALE2 0x00000800UL

typedef struct _SLDCDATA {
    ULONG cbSize;
    USHORT usScale1Increments;
    USHORT usScale1Spacing;
    USHORT usScale2Increments;
    USHORT usScale2Spacing;
} SLDCDATA, *PSLDCDATA;

#define SLM_ADDDETENT 0x0369
#define SLM_QUERYDETENTPOS 0x036A
#define SLM_QUERYSCALETEXT 0x036B
#define SLM_QUERYSLIDERINFO 0x036C
#define SLM_QUERYTICKPOS 0x036D
#define SLM_QUERYTICKSIZE 0x036E
#define SLM_REMOVEDETENT 0x036F
#define SLM_SETSCALETEXT 0x0370   // mp1 tick, mp2 text
#define SLM_SETSLIDERINFO 0x0371  // mp1 MPFROM2SHORT(attribute, format), mp2 value
#define SLM_SETTICKSIZE 0x0372    // mp1 MPFROM2SHORT(tick or SMA_SETALLTICKS, length)

#define SMA_SLIDERARMPOSITION 0x0001
#define SMA_SHAFTDIMENSIONS 0x0000
#define SMA_SHAFTPOSITION 0x0002
#define SMA_SLIDERARMDIMENSIONS 0x0003
#define SMA_RANGEVALUE 0x0000
#define SMA_INCREMENTVALUE 0x0001
#define SMA_SETALLTICKS 0xFFFF

#define SLN_CHANGE 1
#define SLN_SLIDERTRACK 2
#define SLN_SETFOCUS 3
#define SLN_KILLFOCUS 4

// --- Menus -------------------------------------------------------------------------
#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_SUBMENU 0x0010
#define MIA_DISABLED 0x4000
#define MIT_END ((USHORT)0xFFFF)
// Attaches menu idMenu of the program's resources to the frame; the frame
// shows it after WM_UPDATEFRAME with FCF_MENU.
HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);

// --- Resources -----------------------------------------------------------------------
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idPointer);
BOOL WinDestroyPointer(HPOINTER hptr);
// Copy string or message table entry id (code page 850) into pszBuffer,
// at most cchMax - 1 characters and a terminator; returns the length copied.
LONG WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);
LONG WinLoadMessage(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);

// --- Message boxes -------------------------------------------------------------------
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_NOICON 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_WARNING 0x0020
#define MB_ICONEXCLAMATION 0x0020
#define MB_ERROR 0x0040
#define MB_ICONHAND 0x0040
#define MB_INFORMATION 0x0030
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_MOVEABLE 0x4000

#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle);
