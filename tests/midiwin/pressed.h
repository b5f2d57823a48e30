// What a pressed key must look like, checked on a picture of the keyboard
// at one pixel per unit: a fill inside its outline clearly unlike the key
// at rest, the outline and the label where they were, and the label
// readable on the fill.
#pragma once

#include "harness.h"
#include "layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

// WCAG contrast ratio of two colours 0xRRGGBB: 1 (none) to 21.
inline double ContrastRatio(ULONG a, ULONG b)
{
    auto luminance = [](ULONG rgb) {
        double sum = 0;
        const double weights[3] = {0.2126, 0.7152, 0.0722};
        for (int i = 0; i < 3; i++) {
            double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
            c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            sum += weights[i] * c;
        }
        return sum;
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How far apart two colours are: the largest difference of a channel.
inline int ChannelDistance(ULONG a, ULONG b)
{
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

// The part of a key no other key covers and no outline crosses: a white
// key below the black keys, a black key whole.
inline KeyBox InsideOf(const KeyBox& key)
{
    return {key.x0 + 1, key.y0 + 1, key.x1 - 1, key.fWhite ? 26 : key.y1 - 1, key.fWhite};
}

// Checks key on held against the same key on rest; returns the fill.
inline ULONG ExpectPressed(const winseam::Image& held, const winseam::Image& rest, const KeyBox& key)
{
    const KeyBox inside = InsideOf(key);
    const ULONG restFill = harness::PixelAt(rest, inside.x1 - 1, inside.y1 - 1);
    const ULONG fill = harness::PixelAt(held, inside.x1 - 1, inside.y1 - 1);
    const ULONG label = key.fWhite ? 0x000000 : 0xFFFFFF;
    EXPECT_GE(ChannelDistance(fill, restFill), 80) << std::hex << fill << " against " << restFill;
    EXPECT_GE(ContrastRatio(fill, label), 4.5) << std::hex << fill;
    int cLabel = 0;
    for (LONG y = inside.y0; y <= inside.y1; y++) {
        for (LONG x = inside.x0; x <= inside.x1; x++) {
            ULONG was = harness::PixelAt(rest, x, y), now = harness::PixelAt(held, x, y);
            // The label keeps every pixel; the rest of the inside is fill.
            if (was == restFill) {
                EXPECT_EQ(now, fill) << "at " << x << "," << y;
            } else {
                EXPECT_EQ(now, was) << "label pixel at " << x << "," << y;
                cLabel++;
            }
        }
    }
    EXPECT_GT(cLabel, 0) << "a label to read";
    // The outline stays the default colour all round.
    for (LONG x = key.x0; x <= key.x1; x++) {
        EXPECT_EQ(harness::PixelAt(held, x, key.y0), 0x000000u) << "bottom at " << x;
        EXPECT_EQ(harness::PixelAt(held, x, key.y1), 0x000000u) << "top at " << x;
    }
    for (LONG y = inside.y0; y <= inside.y1; y++) {
        EXPECT_EQ(harness::PixelAt(held, key.x0, y), 0x000000u) << "left at " << y;
        EXPECT_EQ(harness::PixelAt(held, key.x1, y), 0x000000u) << "right at " << y;
    }
    return fill;
}

// Whether the pixel (x, y) lies on one of these keys' boxes.
inline bool OnAnyKey(const std::vector<KeyBox>& keys, LONG x, LONG y)
{
    for (const KeyBox& k : keys)
        if (x >= k.x0 && x <= k.x1 && y >= k.y0 && y <= k.y1)
            return true;
    return false;
}

// Pixels of the two pictures that differ inside [x0, x1] x [y0, y1] and not
// on the keys given.
inline int DifferencesOffKeys(const winseam::Image& a, const winseam::Image& b, const std::vector<KeyBox>& keys,
                              LONG x0, LONG y0, LONG x1, LONG y1)
{
    int n = 0;
    for (LONG y = y0; y <= y1; y++)
        for (LONG x = x0; x <= x1; x++)
            if (!OnAnyKey(keys, x, y) && harness::PixelAt(a, x, y) != harness::PixelAt(b, x, y))
                n++;
    return n;
}
