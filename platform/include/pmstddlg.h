// The standard file dialog.
#pragma once

#include "os2def.h"

#include <climits>

#define FDS_CENTER 0x00000001UL
#define FDS_CUSTOM 0x00000004UL
#define FDS_FILTERUNION 0x00000008UL
#define FDS_HELPBUTTON 0x00000010UL
#define FDS_APPLYBUTTON 0x00000020UL
#define FDS_PRELOAD_VOLINFO 0x00000040UL
#define FDS_MODELESS 0x00000080UL
#define FDS_INCLUDE_EAS 0x00000080UL
#define FDS_OPEN_DIALOG 0x00000100UL
#define FDS_SAVEAS_DIALOG 0x00000200UL
#define FDS_MULTIPLESEL 0x00000400UL
#define FDS_ENABLEFILELB 0x00000800UL

// lSRC: why the dialog gave no file.
#define FDS_SUCCESSFUL 0
#define FDS_ERR_INVALID_RECORD 1 // null record or cbSize too small
#define FDS_ERR_PATH_TOO_LONG 2  // the chosen path does not fit szFullFile
#define FDS_ERR_NO_DISPLAY 3     // no window system on this thread

// Any path this system allows, with its terminator.
#define CCHMAXPATH PATH_MAX

typedef struct _FILEDLG {
    ULONG cbSize;
    ULONG fl;
    ULONG ulUser;
    LONG lReturn;   // DID_OK when the user confirmed a file
    LONG lSRC;      // 0, or why the dialog could not be shown
    PSZ pszTitle;
    PSZ pszOKButton;
    PFNWP pfnDlgProc;
    PSZ pszIType;
    PSZ* papszITypeList;
    PSZ pszIDrive;
    PSZ* papszIDriveList;
    HMODULE hMod;
    CHAR szFullFile[CCHMAXPATH]; // in: initial name or mask; out: full path
    PSZ* papszFQFilename;
    ULONG ulFQFCount;
    USHORT usDlgId;
    SHORT x;
    SHORT y;
    SHORT sEAType;
} FILEDLG, *PFILEDLG;

// Runs the dialog modally; returns the dialog window handle, or NULLHANDLE
// when it could not be shown (lReturn 0).
HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);
