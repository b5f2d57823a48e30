// Drawing in a presentation space: colours, line width, boxes, characters.
// Coordinates are pixels from the window's lower-left corner, y upwards.
#pragma once

#include "os2def.h"

// Colour indexes of the default colour table.
#define CLR_ERROR (-255)
#define CLR_DEFAULT (-3)
#define CLR_WHITE (-2)
#define CLR_BLACK (-1)
#define CLR_BACKGROUND 0
#define CLR_BLUE 1
#define CLR_RED 2
#define CLR_PINK 3
#define CLR_GREEN 4
#define CLR_CYAN 5
#define CLR_YELLOW 6
#define CLR_NEUTRAL 7
#define CLR_DARKGRAY 8
#define CLR_DARKBLUE 9
#define CLR_DARKRED 10
#define CLR_DARKPINK 11
#define CLR_DARKGREEN 12
#define CLR_DARKCYAN 13
#define CLR_BROWN 14
#define CLR_PALEGRAY 15

// GpiBox modes.
#define DRO_FILL 1
#define DRO_OUTLINE 2
#define DRO_OUTLINEFILL 3

#define LINEWIDTH_DEFAULT 0L
#define LINEWIDTH_NORMAL 0x00010000L
#define LINEWIDTH_THICK 0x00020000L

#define GPI_ERROR 0L
#define GPI_OK 1L

BOOL GpiSetColor(HPS hps, LONG lColor);
LONG GpiQueryColor(HPS hps);
BOOL GpiSetLineWidth(HPS hps, FIXED fxLineWidth);
BOOL GpiMove(HPS hps, PPOINTL pptlPoint);
// A rectangle from the current position to pptlPoint, both corners included;
// lHRound and lVRound are the full axes of the ellipse rounding each corner.
LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound);
// lCount characters in the process code page, baseline starting at pptlPoint.
LONG GpiCharStringAt(HPS hps, PPOINTL pptlPoint, LONG lCount, const CHAR* pchString);
