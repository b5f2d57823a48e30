// Which stored messages may go out to a synthesizer.
#include "midiutil.h"

BOOL MidiIsWellFormed(ULONG ulMessage)
{
    ULONG ulStatus = ulMessage & 0xFF;
    ULONG ulData1 = (ulMessage >> 8) & 0xFF;
    ULONG ulData2 = (ulMessage >> 16) & 0xFF;
    if (ulStatus < 0x80 || ulStatus > 0xEF)
        return FALSE; // a data byte, or a system message
    if (ulData1 & 0x80)
        return FALSE;
    // Program Change and Channel Pressure have one data byte; the byte after
    // it, like the fourth, goes nowhere and is not looked at.
    ULONG ulKind = ulStatus & 0xF0;
    return ulKind == 0xC0 || ulKind == 0xD0 || !(ulData2 & 0x80);
}
