// Standard MIDI Files: a reader that walks a file held in memory and hands
// every event of every track to a caller, trusting no length or count of
// the file beyond the bytes it has.
#pragma once

#include <os2def.h>

#include <cstddef>
#include <cstdint>

// The division's high bit says SMPTE time: its high byte is then minus the
// frames per second, its low byte the ticks per frame.
#define SMF_DIVISION_SMPTE 0x8000

#define SMF_STATUS_SYSEX 0xF0
#define SMF_STATUS_ESCAPE 0xF7
#define SMF_STATUS_META 0xFF

#define SMF_META_COPYRIGHT 0x02
#define SMF_META_TRACKNAME 0x03
#define SMF_META_ENDOFTRACK 0x2F
#define SMF_META_TEMPO 0x51

typedef struct _SMFHEADER {
    USHORT usFormat;   // 0, 1 or 2
    USHORT usTracks;   // track chunks announced
    USHORT usDivision; // ticks per quarter note, or SMPTE (SMF_DIVISION_SMPTE)
} SMFHEADER, *PSMFHEADER;

typedef struct _SMFEVENT {
    ULONG ulTrack;      // the track chunk, counted from 0
    uint64_t ullTick;   // from the start of the track
    BYTE bStatus;       // a channel status (running status resolved), SMF_STATUS_SYSEX, _ESCAPE or _META
    BYTE bMetaType;     // for meta events
    const BYTE* pbData; // the data bytes of a channel message, the payload of SysEx and meta events
    ULONG cbData;
} SMFEVENT, *PSMFEVENT;

typedef void (*PFNSMFEVENT)(const SMFEVENT* pev, void* pvUser);

// Checks the header, then walks the announced track chunks in order,
// skipping chunks of other kinds, and each track's events up to its end of
// track (or the end of its chunk). Returns TRUE when the whole file was
// walked; FALSE with a one-line reason in pszError for a file that is no
// Standard MIDI File or is damaged or cut short. Events seen before a fault
// have been handed on.
BOOL WalkSmf(const BYTE* pb, size_t cb, PSMFHEADER phdr, PFNSMFEVENT pfnEvent, void* pvUser,
    char* pszError, size_t cchError);

// The number of data bytes that follow a channel status (0x80 to 0xEF).
ULONG SmfChannelDataLength(BYTE bStatus);
