// Drawing the keyboard: 21 white keys, 15 black keys over their upper part,
// the labels, and a border that shows whether the window has the focus.
// Key positions are fixed pixels from the lower-left corner; only the
// background and the border follow the window's size.
#include "midiwin.h"

#define MAJOR_KEY_WIDTH 20
#define MAJOR_KEY_TOP 102
#define MINOR_KEY_WIDTH 14
#define MINOR_KEY_BOTTOM 27
#define OCTAVE_WIDTH (7 * MAJOR_KEY_WIDTH)

// A label of 0 (no label obtained for that key) leaves its place empty.
static void DrawLabel(HPS hps, LONG x, LONG y, const CHAR* pchLabel)
{
    if (!pchLabel || *pchLabel == 0)
        return;
    POINTL ptl = {x, y};
    GpiCharStringAt(hps, &ptl, 1, pchLabel);
}

static void DrawMajorKeys(HPS hps, PCHAR pchLabels)
{
    for (LONG i = 0; i < NUM_MAJOR_KEYS; i++) {
        LONG x = 2 + MAJOR_KEY_WIDTH * i;
        POINTL ptl = {x, 2};
        GpiMove(hps, &ptl);
        ptl = {x + MAJOR_KEY_WIDTH, MAJOR_KEY_TOP};
        GpiBox(hps, DRO_OUTLINE, &ptl, 0, 0);
        DrawLabel(hps, x + 4, 6, pchLabels ? &pchLabels[i] : NULL);
    }
}

// Each black key is centred on the boundary between two white keys; an
// octave has none between E and F and none between B and C.
static void DrawMinorKeys(HPS hps, PCHAR pchLabels)
{
    LONG k = 0;
    for (LONG lGroup = 0; lGroup < 3; lGroup++) {
        for (LONG lKey = 0; lKey < 5; lKey++, k++) {
            LONG x = 15 + OCTAVE_WIDTH * lGroup + MAJOR_KEY_WIDTH * (lKey < 2 ? lKey : lKey + 1);
            POINTL ptl = {x, MINOR_KEY_BOTTOM};
            GpiMove(hps, &ptl);
            ptl = {x + MINOR_KEY_WIDTH, MAJOR_KEY_TOP};
            GpiBox(hps, DRO_OUTLINEFILL, &ptl, 0, 0);
            GpiSetColor(hps, CLR_WHITE);
            DrawLabel(hps, x + 4, MINOR_KEY_BOTTOM + 4, pchLabels ? &pchLabels[k] : NULL);
            GpiSetColor(hps, CLR_DEFAULT);
        }
    }
}

MRESULT PaintMidiWin(HWND hwnd, HPS hps)
{
    PWINDOWPARAMS pThis = static_cast<PWINDOWPARAMS>(WinQueryWindowPtr(hwnd, QWL_USER));
    RECTL rcl;
    WinQueryWindowRect(hwnd, &rcl);

    LONG lBackground = WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0);
    rcl.xLeft += 2;
    rcl.yBottom += 2;
    rcl.xRight -= 2;
    rcl.yTop -= 2;
    WinFillRect(hps, &rcl, lBackground);

    GpiSetColor(hps, CLR_DEFAULT);
    DrawMajorKeys(hps, pThis ? pThis->pchMajorKeys : NULL);
    DrawMinorKeys(hps, pThis ? pThis->pchMinorKeys : NULL);
    DrawSelectionBorder(hwnd, hps, pThis ? pThis->fIsSelected : FALSE);
    return MRFROMLONG(0);
}

MRESULT DrawSelectionBorder(HWND hwnd, HPS hps, BOOL fSelected)
{
    GpiSetColor(hps, fSelected ? CLR_BLUE : CLR_PALEGRAY);
    GpiSetLineWidth(hps, LINEWIDTH_THICK);
    RECTL rcl;
    WinQueryWindowRect(hwnd, &rcl);
    POINTL ptl = {0, 0};
    GpiMove(hps, &ptl);
    ptl = {rcl.xRight - 1, rcl.yTop - 1};
    GpiBox(hps, DRO_OUTLINE, &ptl, 4, 4);
    return MRFROMLONG(0);
}
