// The keyboard's rendering read back pixel by pixel, in the window's own
// coordinates (y from the bottom).
#include "heap.h"
#include "fixture.h"
#include "pressed.h"

#include <gtest/gtest.h>

namespace {

constexpr ULONG kBlack = 0x000000;  // CLR_DEFAULT
constexpr ULONG kWhite = 0xFFFFFF;  // CLR_WHITE
constexpr ULONG kBlue = 0x0000FF;   // CLR_BLUE
constexpr ULONG kPaleGray = 0xCCCCCC; // CLR_PALEGRAY

// Left edges of the black keys: two and three per octave, none between
// E and F or between B and C.
const LONG kMinorLeft[NUM_MINOR_KEYS] = {15, 35, 75, 95, 115, 155, 175, 215, 235, 255, 295, 315, 355, 375, 395};

ULONG Background()
{
    return static_cast<ULONG>(WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0)) & 0xFFFFFF;
}

// Whether any pixel of the rectangle (corners included) differs from clr.
bool AnyOtherThan(const winseam::Image& image, LONG x0, LONG y0, LONG x1, LONG y1, ULONG clr)
{
    for (LONG y = y0; y <= y1; y++)
        for (LONG x = x0; x <= x1; x++)
            if (harness::PixelAt(image, x, y) != clr)
                return true;
    return false;
}

bool AnyOf(const winseam::Image& image, LONG x0, LONG y0, LONG x1, LONG y1, ULONG clr)
{
    for (LONG y = y0; y <= y1; y++)
        for (LONG x = x0; x <= x1; x++)
            if (harness::PixelAt(image, x, y) == clr)
                return true;
    return false;
}

class PaintTest : public KeyboardTest {
protected:
    winseam::Image Painted()
    {
        WinInvalidateRect(w.hwndKeyboard, nullptr, FALSE);
        testsupport::Flush();
        return harness::Grab(w.hwndKeyboard);
    }

    // The keys and their labels, which never depend on the window's size.
    void ExpectKeys(const winseam::Image& img)
    {
        const ULONG bg = Background();
        PWINDOWPARAMS pThis = This();
        for (LONG i = 0; i < NUM_MAJOR_KEYS; i++) {
            SCOPED_TRACE("major key " + std::to_string(i));
            LONG x0 = 2 + 20 * i;
            // Outline only, corners included; the inside shows the background.
            EXPECT_EQ(harness::PixelAt(img, x0, 15), kBlack);
            EXPECT_EQ(harness::PixelAt(img, x0 + 20, 15), kBlack);
            EXPECT_EQ(harness::PixelAt(img, x0 + 10, 2), kBlack);
            EXPECT_EQ(harness::PixelAt(img, x0 + 10, 102), kBlack);
            EXPECT_EQ(harness::PixelAt(img, x0 + 2, 22), bg);
            EXPECT_EQ(harness::PixelAt(img, x0 + 10, 103), bg);
            bool fLabel = pThis->pchMajorKeys && pThis->pchMajorKeys[i] != 0;
            EXPECT_EQ(AnyOtherThan(img, x0 + 3, 3, x0 + 19, 26, bg), fLabel);
        }
        for (LONG k = 0; k < NUM_MINOR_KEYS; k++) {
            SCOPED_TRACE("minor key " + std::to_string(k));
            LONG x = kMinorLeft[k];
            // Filled from (x, 27) to (x + 14, 102), nothing just outside.
            EXPECT_EQ(harness::PixelAt(img, x, 27), kBlack);
            EXPECT_EQ(harness::PixelAt(img, x + 14, 102), kBlack);
            EXPECT_EQ(harness::PixelAt(img, x + 7, 90), kBlack);
            EXPECT_EQ(harness::PixelAt(img, x - 1, 90), bg);
            EXPECT_EQ(harness::PixelAt(img, x + 15, 90), bg);
            EXPECT_EQ(harness::PixelAt(img, x + 2, 26), bg);
            EXPECT_EQ(harness::PixelAt(img, x + 2, 103), bg);
            bool fLabel = pThis->pchMinorKeys && pThis->pchMinorKeys[k] != 0;
            EXPECT_EQ(AnyOf(img, x + 1, 28, x + 13, 101, kWhite), fLabel);
        }
        // Where a black key would stand if the octave had no gaps.
        EXPECT_EQ(harness::PixelAt(img, 57, 90), bg);
        EXPECT_EQ(harness::PixelAt(img, 137, 90), bg);
    }
};

} // namespace

TEST_F(PaintTest, KeysBorderAndBackground)
{
    winseam::Image img = Painted();
    img.SavePng("midiwin-keyboard.png");
    ASSERT_EQ(img.width, 430);
    ASSERT_EQ(img.height, 110);
    ExpectKeys(img);
    // The focused window's border, all round.
    EXPECT_EQ(harness::PixelAt(img, 0, 55), kBlue);
    EXPECT_EQ(harness::PixelAt(img, 429, 55), kBlue);
    EXPECT_EQ(harness::PixelAt(img, 200, 0), kBlue);
    EXPECT_EQ(harness::PixelAt(img, 200, 109), kBlue);
    // Background right of and above the keys, inside the border.
    EXPECT_EQ(harness::PixelAt(img, 425, 50), Background());
    EXPECT_EQ(harness::PixelAt(img, 200, 105), Background());
}

TEST_F(PaintTest, ALargerWindowShowsBackgroundBeyondTheKeys)
{
    MakeWindow(500, 150);
    winseam::Image img = Painted();
    ASSERT_EQ(img.width, 500);
    ASSERT_EQ(img.height, 150);
    ExpectKeys(img);
    EXPECT_FALSE(AnyOtherThan(img, 423, 2, 497, 147, Background()));
    EXPECT_FALSE(AnyOtherThan(img, 2, 103, 497, 147, Background()));
    EXPECT_EQ(harness::PixelAt(img, 499, 75), kBlue);
    EXPECT_EQ(harness::PixelAt(img, 250, 149), kBlue);
}

// The border alone follows the focus; the keys are not drawn again until
// the next paint, which draws the border in the colour of the focus.
TEST_F(PaintTest, FocusChangesRedrawOnlyTheBorder)
{
    Painted();
    HPS hps = WinGetPS(w.hwndKeyboard);
    RECTL rclMark = {5, 40, 11, 46};
    WinFillRect(hps, &rclMark, CLR_RED);
    WinReleasePS(hps);

    WinSetFocus(HWND_DESKTOP, w.hwndOther);
    testsupport::Flush();
    winseam::Image img = harness::Grab(w.hwndKeyboard);
    EXPECT_EQ(harness::PixelAt(img, 0, 55), kPaleGray);
    EXPECT_EQ(harness::PixelAt(img, 200, 0), kPaleGray);
    EXPECT_EQ(harness::PixelAt(img, 7, 42), 0xFF0000u);

    img = Painted();
    EXPECT_EQ(harness::PixelAt(img, 0, 55), kPaleGray);
    EXPECT_EQ(harness::PixelAt(img, 7, 42), Background());
    ExpectKeys(img);

    WinSetFocus(HWND_DESKTOP, w.hwndKeyboard);
    testsupport::Flush();
    img = harness::Grab(w.hwndKeyboard);
    EXPECT_EQ(harness::PixelAt(img, 0, 55), kBlue);
}

// When the label blocks cannot be had the keys are still drawn, with their
// label places left empty.
TEST_F(PaintTest, KeysWithoutLabelsAreDrawnBlank)
{
    harness::DestroyTestWindow(w);
    testheap::FailNthCalloc(1, NUM_MAJOR_KEYS + 1);
    MakeWindow();
    testheap::Disarm();
    ASSERT_EQ(This()->pchMajorKeys, nullptr);
    ASSERT_EQ(This()->pchMinorKeys, nullptr);
    ExpectKeys(Painted());
    // Still a piano.
    Press(0x2C);
    EXPECT_EQ(Messages(midiseam::TakeDelivered()), (std::vector<ULONG>{Packed(0x90, 48, 64)}));
}

// A note starting or ending repaints its key and nothing else: over a
// window washed red outside any paint, exactly the key's box comes back,
// pressed and then as at rest, for white and black keys at either end.
TEST_F(PaintTest, ANoteRepaintsOnlyItsKey)
{
    const winseam::Image rest = Painted();
    for (UCHAR uchScan : {0x2C, 0x1A, 0x1F, 0x0C, 0x2F, 0x12}) {
        const KeyBox key = KeyBoxOf(PianoKeys().at(uchScan));
        SCOPED_TRACE("scan code " + std::to_string(uchScan));
        for (bool fPress : {true, false}) {
            SCOPED_TRACE(fPress ? "pressed" : "released");
            HPS hps = WinGetPS(w.hwndKeyboard);
            RECTL rclAll;
            WinQueryWindowRect(w.hwndKeyboard, &rclAll);
            WinFillRect(hps, &rclAll, CLR_RED);
            WinReleasePS(hps);
            fPress ? Press(uchScan) : Release(uchScan);
            testsupport::Flush();
            winseam::Image img = harness::Grab(w.hwndKeyboard);
            int cOutside = 0, cRed = 0;
            for (LONG y = 0; y < img.height; y++)
                for (LONG x = 0; x < img.width; x++) {
                    bool fOnKey = OnAnyKey({key}, x, y);
                    ULONG clr = harness::PixelAt(img, x, y);
                    cOutside += !fOnKey && clr != 0xFF0000u;
                    cRed += fOnKey && clr == 0xFF0000u;
                }
            EXPECT_EQ(cOutside, 0) << "repainted beyond the key";
            EXPECT_EQ(cRed, 0) << "part of the key not repainted";
            if (fPress) {
                ExpectPressed(img, rest, key);
            } else {
                for (LONG y = key.y0; y <= key.y1; y++)
                    for (LONG x = key.x0; x <= key.x1; x++)
                        ASSERT_EQ(harness::PixelAt(img, x, y), harness::PixelAt(rest, x, y)) << x << "," << y;
            }
        }
    }
    midiseam::TakeDelivered();
}
