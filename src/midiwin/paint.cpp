// Drawing the keyboard: 21 white keys, 15 black keys over their upper part,
// the labels, and a border that shows whether the window has the focus.
// Key positions are fixed pixels from the lower-left corner; only the
// background and the border follow the window's size. A key whose note
// sounds is drawn pressed: filled with a blue of its own colour's
// lightness inside its usual outline, so its label keeps its contrast.
// A note starting or ending repaints only that key's rectangle.
#include "midiwin.h"

#define MAJOR_KEY_WIDTH 20
#define MAJOR_KEY_TOP 102
#define MINOR_KEY_WIDTH 14
#define MINOR_KEY_BOTTOM 27
#define OCTAVE_WIDTH (7 * MAJOR_KEY_WIDTH)

// RGB values (above the colour indices): black labels on the light blue,
// white labels on the dark blue, each at a contrast of about 7:1 or more.
#define CLR_MAJORPRESSED 0x78A0F0
#define CLR_MINORPRESSED 0x1E50B4

// The box of each key, corners included.
static RECTL MajorKeyBox(LONG i)
{
    LONG x = 2 + MAJOR_KEY_WIDTH * i;
    return {x, 2, x + MAJOR_KEY_WIDTH, MAJOR_KEY_TOP};
}

// Each black key is centred on the boundary between two white keys; an
// octave has none between E and F and none between B and C.
static RECTL MinorKeyBox(LONG k)
{
    LONG lGroup = k / 5, lKey = k % 5;
    LONG x = 15 + OCTAVE_WIDTH * lGroup + MAJOR_KEY_WIDTH * (lKey < 2 ? lKey : lKey + 1);
    return {x, MINOR_KEY_BOTTOM, x + MINOR_KEY_WIDTH, MAJOR_KEY_TOP};
}

static bool Intersects(const RECTL& rclBox, PRECTL prclPaint)
{
    return !prclPaint || (rclBox.xLeft < prclPaint->xRight && rclBox.xRight >= prclPaint->xLeft &&
                          rclBox.yBottom < prclPaint->yTop && rclBox.yTop >= prclPaint->yBottom);
}

// Played from the keyboard or held on an instrument: drawn alike.
static bool IsSounding(PWINDOWPARAMS pThis, BYTE bScan)
{
    return pThis && (pThis->aSounding[bScan].fSounding || IsInputKey(pThis, bScan));
}

// A pressed key: the fill inside, then the outline in the default colour.
static void DrawBox(HPS hps, const RECTL& rclBox, LONG lControl, bool fPressed, LONG lPressed)
{
    POINTL ptl = {rclBox.xLeft, rclBox.yBottom};
    GpiMove(hps, &ptl);
    ptl = {rclBox.xRight, rclBox.yTop};
    if (!fPressed) {
        GpiBox(hps, lControl, &ptl, 0, 0);
        return;
    }
    GpiSetColor(hps, lPressed);
    GpiBox(hps, DRO_FILL, &ptl, 0, 0);
    GpiSetColor(hps, CLR_DEFAULT);
    GpiBox(hps, DRO_OUTLINE, &ptl, 0, 0);
}

// A label of 0 (no label obtained for that key) leaves its place empty.
static void DrawLabel(HPS hps, LONG x, LONG y, const CHAR* pchLabel)
{
    if (!pchLabel || *pchLabel == 0)
        return;
    POINTL ptl = {x, y};
    GpiCharStringAt(hps, &ptl, 1, pchLabel);
}

// The two rows of keys: the white ones with black labels, then the black
// ones over them with white labels.
typedef struct _KEYROW {
    LONG cKeys;
    const BYTE* abScan;              // scan codes, lowest note first
    RECTL (*pfnBox)(LONG);           // the box of the key with this index
    LONG lControl;                   // how GpiBox draws a key at rest
    LONG lPressed;                   // the fill of a pressed key
    LONG lLabel;                     // the colour of the labels
    PCHAR _WINDOWPARAMS::*pchLabels; // the row's labels in the record
} KEYROW;

static const KEYROW aRows[] = {
    {NUM_MAJOR_KEYS, abMajorScan, MajorKeyBox, DRO_OUTLINE, CLR_MAJORPRESSED, CLR_DEFAULT, &_WINDOWPARAMS::pchMajorKeys},
    {NUM_MINOR_KEYS, abMinorScan, MinorKeyBox, DRO_OUTLINEFILL, CLR_MINORPRESSED, CLR_WHITE,
     &_WINDOWPARAMS::pchMinorKeys},
};

// Keys outside the paint rectangle are left as they are: the platform
// would clip them away.
static void DrawKeys(HPS hps, PWINDOWPARAMS pThis, PRECTL prclPaint, const KEYROW& row)
{
    PCHAR pchLabels = pThis ? pThis->*row.pchLabels : NULL;
    for (LONG i = 0; i < row.cKeys; i++) {
        RECTL rclBox = row.pfnBox(i);
        if (!Intersects(rclBox, prclPaint))
            continue;
        DrawBox(hps, rclBox, row.lControl, IsSounding(pThis, row.abScan[i]), row.lPressed);
        GpiSetColor(hps, row.lLabel);
        DrawLabel(hps, rclBox.xLeft + 4, rclBox.yBottom + 4, pchLabels ? &pchLabels[i] : NULL);
        GpiSetColor(hps, CLR_DEFAULT);
    }
}

void InvalidateKey(HWND hwnd, UCHAR uchScan)
{
    for (const KEYROW& row : aRows) {
        for (LONG i = 0; i < row.cKeys; i++) {
            if (row.abScan[i] != uchScan)
                continue;
            // The box includes its upper and right edges; the rectangle
            // does not.
            RECTL rclBox = row.pfnBox(i);
            rclBox.xRight++;
            rclBox.yTop++;
            WinInvalidateRect(hwnd, &rclBox, FALSE);
            return;
        }
    }
}

MRESULT PaintMidiWin(HWND hwnd, HPS hps, PRECTL prclPaint)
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
    for (const KEYROW& row : aRows)
        DrawKeys(hps, pThis, prclPaint, row);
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
