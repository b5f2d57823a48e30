// Which key plays which note, and the labels of the keys in the user's
// keyboard layout. Keys are known by scan code, so the same physical keys
// play the same notes on every national layout.
#include "midiwin.h"

#include <cstdlib>
#include <cstring>

// Scan codes 3 to 53; 0 where a key of these rows has no note.
const BYTE KeyTable[KEYTABLE_SIZE] = {
    0x42, 0x44, 0x46, 0x00, 0x49, 0x4B, 0x00, 0x4E, 0x50, 0x52, 0x00, 0x00, 0x00,
    0x41, 0x43, 0x45, 0x47, 0x48, 0x4A, 0x4C, 0x4D, 0x4F, 0x51, 0x53, 0x00, 0x00,
    0x00, 0x00, 0x31, 0x33, 0x00, 0x36, 0x38, 0x3A, 0x00, 0x3D, 0x3F, 0x00, 0x00,
    0x00, 0x00, 0x30, 0x32, 0x34, 0x35, 0x37, 0x39, 0x3B, 0x3C, 0x3E, 0x40,
};

// In pitch order: label i belongs to the i-th key of its colour from the left.
const BYTE abMajorScan[NUM_MAJOR_KEYS] = {
    0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
};
const BYTE abMinorScan[NUM_MINOR_KEYS] = {
    0x1F, 0x20, 0x22, 0x23, 0x24, 0x26, 0x27, 0x03, 0x04, 0x05, 0x07, 0x08, 0x0A, 0x0B, 0x0C,
};

// Asks the device for the character of each scan code. The request's result
// is not looked at: the character is cleared first, so a key whose request
// fails gets an empty label rather than its neighbour's.
static void TranslateKeys(HFILE hKbd, PCPID pcpid, PULONG pcbParm, PKBDXLATSTRUCT pxlat, const BYTE* pabScan,
                          ULONG cKeys, PCHAR pchLabels)
{
    for (ULONG i = 0; i < cKeys; i++) {
        pxlat->kbdkeyInfo.chChar = 0;
        pxlat->kbdkeyInfo.chScan = pabScan[i];
        pxlat->usXlatFlags = 0;
        pxlat->usXlatState1 = 0;
        pxlat->usXlatState2 = 0;
        ULONG cbData = sizeof(KBDXLATSTRUCT);
        DosDevIOCtl(hKbd, IOCTL_KEYBOARD, KBD_XLATESCAN, pcpid, sizeof(CPID), pcbParm, pxlat,
                    sizeof(KBDXLATSTRUCT), &cbData);
        pchLabels[i] = static_cast<CHAR>(pxlat->kbdkeyInfo.chChar);
    }
}

BOOL GetKeyboardCodes(HWND hwnd, PWINDOWPARAMS pThis)
{
    (void)hwnd;
    CPID cpid;
    cpid.idCodePage = static_cast<USHORT>(WinQueryCp(hmq));
    cpid.Reserved = 0;
    ULONG cbParm = sizeof(CPID);

    KBDXLATSTRUCT xlat;
    memset(&xlat, 0, sizeof(xlat));
    xlat.kbdkeyInfo.fbStatus = 0x10;
    xlat.kbdkeyInfo.bNlsShift = 0;
    xlat.kbdkeyInfo.fsState = 0x0020; // Num Lock alone: no Shift, Ctrl, Alt or Caps Lock

    HFILE hKbd = NULLHANDLE;
    ULONG ulAction = 0;
    if (DosOpen("KBD$", &hKbd, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, NULL) != NO_ERROR)
        return FALSE;

    // Each block is one byte longer than its keys, so it is also a string.
    pThis->pchMajorKeys = static_cast<PCHAR>(calloc(1, NUM_MAJOR_KEYS + 1));
    pThis->pchMinorKeys = static_cast<PCHAR>(calloc(1, NUM_MINOR_KEYS + 1));
    if (!pThis->pchMajorKeys || !pThis->pchMinorKeys) {
        // Carry on without labels, as without the device.
        free(pThis->pchMajorKeys);
        free(pThis->pchMinorKeys);
        pThis->pchMajorKeys = NULL;
        pThis->pchMinorKeys = NULL;
        DosClose(hKbd);
        return FALSE;
    }
    TranslateKeys(hKbd, &cpid, &cbParm, &xlat, abMajorScan, NUM_MAJOR_KEYS, pThis->pchMajorKeys);
    TranslateKeys(hKbd, &cpid, &cbParm, &xlat, abMinorScan, NUM_MINOR_KEYS, pThis->pchMinorKeys);
    DosClose(hKbd);
    return TRUE;
}
