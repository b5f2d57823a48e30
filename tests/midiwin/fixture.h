// The fixture shared by the keyboard window's tests: a test window with a
// keyboard attached to a MIDI connection whose hardware is the service's
// capture output, and instant beeps.
#pragma once

#include "harness.h"

#include <testing/base_seam.h>
#include <testing/midi_seam.h>

#include <gtest/gtest.h>

#include <vector>

// Packs a channel message as the service carries it: status lowest.
constexpr ULONG Packed(BYTE bStatus, BYTE bData1, BYTE bData2)
{
    return (ULONG)bStatus | ((ULONG)bData1 << 8) | ((ULONG)bData2 << 16);
}

std::vector<ULONG> Messages(const std::vector<midiseam::Delivery>& deliveries);

// The messages of a recorded chain, in order, and its chunk lengths.
struct Chain {
    std::vector<MIDIMSG> msgs;
    std::vector<ULONG> lengths;
};
// Walks a chain checking its links both ways.
Chain WalkChain(PMSGCHUNK pFirst);

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the fixture's window by one of cx by cy, attached to the
    // connection unless fAttach is false.
    void MakeWindow(LONG cx = 430, LONG cy = 110, bool fAttach = true);
    PWINDOWPARAMS This() const;

    // A key message to the keyboard window with exactly these flags; the
    // window procedure's result.
    ULONG Key(UCHAR uchScan, USHORT fsFlags);
    ULONG Press(UCHAR uchScan) { return Key(uchScan, KC_SCANCODE); }
    ULONG Release(UCHAR uchScan) { return Key(uchScan, KC_SCANCODE | KC_KEYUP); }

    // A zero-filled first chunk handed to the window; freed with the test.
    PMSGCHUNK StartRecording();
    void StopRecording();

    // The keyboard layout that windows made from now on take their labels
    // from, as the system's configuration would give it; null for the
    // display's own.
    static void UseLayout(const char* pszLayout);

    // Offscreen there is no display to ask for the layout.
    const char* pszLayout = "us";
    MIDIPARAMS midi{};
    harness::TestWindow w;
    std::vector<PMSGCHUNK> chains;
};
