// Standard MIDI Files made byte by byte for the tests: small enough to show
// the fault each one is about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes VarLen(uint32_t ul)
{
    Bytes ab{uint8_t(ul & 0x7F)};
    while (ul >>= 7)
        ab.insert(ab.begin(), uint8_t(0x80 | (ul & 0x7F)));
    return ab;
}

inline void Append(Bytes* pab, const Bytes& ab)
{
    pab->insert(pab->end(), ab.begin(), ab.end());
}

inline void AppendBigEndian(Bytes* pab, uint32_t ul, int cb)
{
    for (int i = cb - 1; i >= 0; i--)
        pab->push_back(uint8_t(ul >> (8 * i)));
}

// One event: its delta time and its bytes as they stand in the file.
struct Event {
    uint32_t ulDelta;
    Bytes ab;
};

inline Bytes Track(std::initializer_list<Event> events, bool fEndOfTrack = true)
{
    Bytes abBody;
    for (const Event& ev : events) {
        Append(&abBody, VarLen(ev.ulDelta));
        Append(&abBody, ev.ab);
    }
    if (fEndOfTrack)
        Append(&abBody, {0x00, 0xFF, 0x2F, 0x00});
    Bytes ab{'M', 'T', 'r', 'k'};
    AppendBigEndian(&ab, uint32_t(abBody.size()), 4);
    Append(&ab, abBody);
    return ab;
}

inline Bytes Smf(uint16_t usFormat, uint16_t usDivision, std::initializer_list<Bytes> tracks)
{
    Bytes ab{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    AppendBigEndian(&ab, usFormat, 2);
    AppendBigEndian(&ab, uint16_t(tracks.size()), 2);
    AppendBigEndian(&ab, usDivision, 2);
    for (const Bytes& abTrack : tracks)
        Append(&ab, abTrack);
    return ab;
}

inline Bytes Tempo(uint32_t ulUs)
{
    return {0xFF, 0x51, 0x03, uint8_t(ulUs >> 16), uint8_t(ulUs >> 8), uint8_t(ulUs)};
}
