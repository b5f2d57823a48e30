// Ticks to milliseconds for both kinds of division.
#include "smftime.h"

#include "smfread.h"

#include <algorithm>

// Turns a file's ticks into milliseconds by keeping each time as one fraction until the last step.
// InitSmfClock must have returned TRUE first: it stores either a fixed SMPTE ratio or a tempo map
// with the start of each span. SmfTickToMs then only reads the clock, so events can be converted
// in any order.
#define SMF_DEFAULT_TEMPO 500000 // µs per quarter note until the first change

typedef unsigned __int128 UINT128;

BOOL InitSmfClock(PSMFCLOCK pclock, USHORT usDivision, std::vector<TEMPOCHANGE> aTempo, const char** ppszError)
{
    pclock->aTempo.clear();
    pclock->aullSpanStart.clear();
    if (usDivision & SMF_DIVISION_SMPTE) {
        // The high byte is a negative number: for 0xE728 it is 0xE7, that is -25, so 25 frames per
        // second of 0x28 = 40 ticks, and a tick lasts 1000 / (25 * 40) = 1 ms.
        int iFps = -static_cast<signed char>(usDivision >> 8);
        ULONG ulTicksPerFrame = usDivision & 0xFF;
        if ((iFps != 24 && iFps != 25 && iFps != 29 && iFps != 30) || ulTicksPerFrame == 0) {
            *ppszError = "damaged: a SMPTE division of no known frame rate";
            return FALSE;
        }
        pclock->fSmpte = TRUE;
        // 29 stands for the 30000/1001 frames per second of drop-frame time.
        pclock->ullMsPerTickNum = iFps == 29 ? 1000 * 1001 : 1000;
        pclock->ullMsPerTickDen = (iFps == 29 ? 30000 : uint64_t(iFps)) * ulTicksPerFrame;
        return TRUE;
    }
    if (usDivision == 0) {
        *ppszError = "damaged: a division of 0 ticks per quarter note";
        return FALSE;
    }
    pclock->fSmpte = FALSE;
    pclock->ulTicksPerQuarter = usDivision;
    std::stable_sort(aTempo.begin(), aTempo.end(),
        [](const TEMPOCHANGE& a, const TEMPOCHANGE& b) { return a.ullTick < b.ullTick; });
    // The entry at tick 0 keeps back() valid below and gives every tick a span, so the search in
    // SmfTickToMs can step back by one.
    pclock->aTempo.push_back({0, SMF_DEFAULT_TEMPO});
    for (const TEMPOCHANGE& tc : aTempo) {
        if (tc.ullTick == pclock->aTempo.back().ullTick)
            pclock->aTempo.back().ulUsPerQuarter = tc.ulUsPerQuarter;
        else
            pclock->aTempo.push_back(tc);
    }
    UINT128 ullStart = 0;
    for (size_t i = 0; i < pclock->aTempo.size(); i++) {
        if (i > 0) {
            const TEMPOCHANGE& prev = pclock->aTempo[i - 1];
            // Left undivided: at 480 ticks per quarter, a change at tick 960 starts at 960 *
            // 500000 = 480000000, which is 1000 ms once divided by 480 * 1000.
            ullStart += UINT128(pclock->aTempo[i].ullTick - prev.ullTick) * prev.ulUsPerQuarter;
        }
        pclock->aullSpanStart.push_back(ullStart);
    }
    return TRUE;
}

BOOL SmfTickToMs(const SMFCLOCK* pclock, uint64_t ullTick, ULONG* pulMs)
{
    UINT128 ullNum, ullDen;
    if (pclock->fSmpte) {
        ullNum = UINT128(ullTick) * pclock->ullMsPerTickNum;
        ullDen = pclock->ullMsPerTickDen;
    } else {
        // The last span that starts at or before the tick.
        auto it = std::upper_bound(pclock->aTempo.begin(), pclock->aTempo.end(), ullTick,
            [](uint64_t ull, const TEMPOCHANGE& tc) { return ull < tc.ullTick; });
        size_t i = size_t(it - pclock->aTempo.begin()) - 1;
        const TEMPOCHANGE& tc = pclock->aTempo[i];
        ullNum = pclock->aullSpanStart[i] + UINT128(ullTick - tc.ullTick) * tc.ulUsPerQuarter;
        ullDen = UINT128(pclock->ulTicksPerQuarter) * 1000;
    }
    UINT128 ullMs = (ullNum + ullDen / 2) / ullDen;
    if (ullMs > 0xFFFFFFFFu)
        return FALSE;
    *pulMs = static_cast<ULONG>(ullMs);
    return TRUE;
}
