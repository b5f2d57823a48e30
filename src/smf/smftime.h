// The time of a Standard MIDI File's events in milliseconds, exactly: the
// time of every event is computed from the start of the file with integer
// arithmetic and rounded once, so a long file with many tempo changes does
// not drift.
#pragma once

#include <os2def.h>

#include <cstdint>
#include <vector>

typedef struct _TEMPOCHANGE {
    uint64_t ullTick;
    ULONG ulUsPerQuarter; // microseconds per quarter note from ullTick on
} TEMPOCHANGE;

typedef struct _SMFCLOCK {
    BOOL fSmpte;
    // Ticks per quarter note: times in microseconds × ticks per quarter,
    // summed over the tempo map's spans (aullSpanStart[i] is where span i
    // begins).
    ULONG ulTicksPerQuarter;
    std::vector<TEMPOCHANGE> aTempo;
    std::vector<unsigned __int128> aullSpanStart;
    // SMPTE: ms = ticks × ullMsPerTickNum / ullMsPerTickDen.
    uint64_t ullMsPerTickNum;
    uint64_t ullMsPerTickDen;
} SMFCLOCK, *PSMFCLOCK;

// Sets the clock up for a file's division and tempo changes (in any order;
// changes at the same tick take effect in the order given, the last one
// counting). Tempo changes do not apply to SMPTE time. FALSE, with the
// reason in *ppszError, for a division that gives no time.
BOOL InitSmfClock(PSMFCLOCK pclock, USHORT usDivision, std::vector<TEMPOCHANGE> aTempo, const char** ppszError);

// The time of a tick in ms, rounded to the nearest (halves up). FALSE when
// it lies beyond the 32 bits of a song's times.
BOOL SmfTickToMs(const SMFCLOCK* pclock, uint64_t ullTick, ULONG* pulMs);
