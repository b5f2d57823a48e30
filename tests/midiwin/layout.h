// The piano layout as a player sees it: which scan code plays which note.
#pragma once

#include <os2def.h>

#include <map>

// The 36 keys, from the lowest note.
inline const std::map<UCHAR, BYTE>& PianoKeys()
{
    static const std::map<UCHAR, BYTE> keys = {
        {0x2C, 48}, {0x1F, 49}, {0x2D, 50}, {0x20, 51}, {0x2E, 52}, {0x2F, 53}, {0x22, 54}, {0x30, 55},
        {0x23, 56}, {0x31, 57}, {0x24, 58}, {0x32, 59}, {0x33, 60}, {0x26, 61}, {0x34, 62}, {0x27, 63},
        {0x35, 64}, {0x10, 65}, {0x03, 66}, {0x11, 67}, {0x04, 68}, {0x12, 69}, {0x05, 70}, {0x13, 71},
        {0x14, 72}, {0x07, 73}, {0x15, 74}, {0x08, 75}, {0x16, 76}, {0x17, 77}, {0x0A, 78}, {0x18, 79},
        {0x0B, 80}, {0x19, 81}, {0x0C, 82}, {0x1A, 83},
    };
    return keys;
}

// Keys among the played rows that have no note: they play note 0.
inline bool IsGapKey(UCHAR uchScan)
{
    return uchScan == 6 || uchScan == 9 || uchScan == 30 || uchScan == 33 || uchScan == 37;
}

// Where a key is drawn, in the keyboard window's units from its lower-left
// corner, corners included: 21 white keys of 20 by 100 from (2, 2), and 15
// black keys of 14 by 75 over their upper part, centred on the boundaries
// of two white keys (none between E and F, none between B and C).
struct KeyBox {
    LONG x0, y0, x1, y1;
    bool fWhite;
};

inline KeyBox KeyBoxOf(BYTE bNote)
{
    static const bool afBlack[12] = {false, true, false, true, false, false, true, false, true, false, true, false};
    LONG cWhiteBelow = 0;
    for (BYTE b = 48; b < bNote; b++)
        if (!afBlack[b % 12])
            cWhiteBelow++;
    LONG x = 2 + 20 * cWhiteBelow;
    if (!afBlack[bNote % 12])
        return {x, 2, x + 20, 102, true};
    return {x - 7, 27, x + 7, 102, false};
}
