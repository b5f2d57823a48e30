// Drawing into a window's backing image, pixel by pixel.
#include "support.h"

#include <set>
#include <utility>

namespace wintest {
namespace {

using Pixels = std::set<std::pair<int, int>>;

// Compares what drawing calls leave in a window's image with sets of pixel coordinates built by
// hand. Paint installs a WM_PAINT handler, makes a window and returns its image; PixelsOf picks
// out one exact colour, and Rect, Ring, Minus and Corners build the expected set. Coordinates
// start at the lower-left corner with y growing upwards. The later tests turn to when painting
// happens: drawing outside a paint, repainting only what was invalidated, and presentation spaces
// whose window is gone.
constexpr uint32_t kWhite = 0xFFFFFF;

Pixels PixelsOf(const winseam::Image& image, uint32_t rgb)
{
    Pixels out;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.Pixel(x, y) == rgb)
                out.insert({x, y});
    return out;
}

// Both ends are included, unlike a RECTL: Rect(3, 4, 10, 8) is 8 by 5, or 40 pixels. An end below
// its start gives an empty set.
Pixels Rect(int x0, int y0, int x1, int y1)
{
    Pixels out;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            out.insert({x, y});
    return out;
}

// Takes a by value, so the caller's set stays as it was; pixels of b that a lacks are ignored.
Pixels Minus(Pixels a, const Pixels& b)
{
    for (auto p : b)
        a.erase(p);
    return a;
}

// The w outermost pixels of [x0, x1] x [y0, y1].
Pixels Ring(int x0, int y0, int x1, int y1, int w)
{
    // Ring(3, 4, 10, 8, 1) is 40 pixels less the inner 6 by 3, which leaves 22. When w is too
    // large for an inner rectangle, the ring is the whole rectangle.
    return Minus(Rect(x0, y0, x1, y1), Rect(x0 + w, y0 + w, x1 - w, y1 - w));
}

Pixels Corners(int x0, int y0, int x1, int y1)
{
    return {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
}

class GpiTest : public WinTest {
protected:
    // Paints the window white, then runs draw in its WM_PAINT, and returns
    // what the window's image shows.
    winseam::Image Paint(const std::function<void(HPS)>& draw, LONG cx = 40, LONG cy = 30)
    {
        // The handler must be in place before the window exists, so that its first paint is
        // already counted. It holds its own copy of draw because it stays in g_handlers after
        // Paint returns and serves later repaints too.
        g_handlers[WM_PAINT] = [this, draw](HWND hwnd, MPARAM, MPARAM) {
            ++m_paints;
            RECTL rcl;
            HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &rcl);
            m_paintRect = rcl;
            WinFillRect(hps, &rcl, CLR_WHITE);
            draw(hps);
            WinEndPaint(hps);
            return MRFROMLONG(0);
        };
        // Replaces the handle of the window before, so a test that paints several times destroys
        // each window first.
        m_hwnd = MakeWindow(cx, cy);
        return winseam::WindowImage(m_hwnd);
    }

    static void Box(HPS hps, POINTL a, POINTL b, LONG mode, LONG round = 0)
    {
        // The current position is one corner of the box and b the opposite one; round serves as
        // both axes of the corner ellipse.
        GpiMove(hps, &a);
        EXPECT_EQ(GpiBox(hps, mode, &b, round, round), GPI_OK);
    }

    HWND m_hwnd = NULLHANDLE;
    int m_paints = 0;
    RECTL m_paintRect{};
};

TEST_F(GpiTest, OutlineBoxIncludesBothCorners)
{
    // The same box from three pairs of opposite corners, including the other diagonal: the order
    // must not matter.
    for (auto [a, b] : {std::pair<POINTL, POINTL>{{3, 4}, {10, 8}}, {{10, 8}, {3, 4}}, {{3, 8}, {10, 4}}}) {
        winseam::Image image = Paint([a, b](HPS hps) { Box(hps, a, b, DRO_OUTLINE); });
        EXPECT_EQ(PixelsOf(image, 0x000000), Ring(3, 4, 10, 8, 1)) << a.x << "," << a.y;
        WinDestroyWindow(m_hwnd);
    }
}

TEST_F(GpiTest, FilledBoxesCoverTheWholeBoxInTheCurrentColour)
{
    for (LONG mode : {DRO_FILL, DRO_OUTLINEFILL}) {
        winseam::Image image = Paint([mode](HPS hps) {
            GpiSetColor(hps, CLR_BLUE);
            Box(hps, {3, 4}, {10, 8}, mode);
        });
        EXPECT_EQ(PixelsOf(image, 0x0000FF), Rect(3, 4, 10, 8)) << mode;
        WinDestroyWindow(m_hwnd);
    }
}

TEST_F(GpiTest, ThickLineGrowsInwards)
{
    winseam::Image image = Paint([](HPS hps) {
        ASSERT_TRUE(GpiSetLineWidth(hps, LINEWIDTH_THICK));
        // The box lies on the window's edge, so a line growing outwards would be cut off and show
        // a ring one pixel wide instead of two.
        Box(hps, {0, 0}, {39, 29}, DRO_OUTLINE);
    });
    EXPECT_EQ(PixelsOf(image, 0x000000), Ring(0, 0, 39, 29, 2));
}

TEST_F(GpiTest, RoundedCornersCutTheCornerPixels)
{
    winseam::Image thin = Paint([](HPS hps) { Box(hps, {0, 0}, {39, 29}, DRO_OUTLINE, 4); });
    EXPECT_EQ(PixelsOf(thin, 0x000000), Minus(Ring(0, 0, 39, 29, 1), Corners(0, 0, 39, 29)));
    WinDestroyWindow(m_hwnd);

    winseam::Image thick = Paint([](HPS hps) {
        GpiSetLineWidth(hps, LINEWIDTH_THICK);
        Box(hps, {0, 0}, {39, 29}, DRO_OUTLINE, 4);
    });
    EXPECT_EQ(PixelsOf(thick, 0x000000), Minus(Ring(0, 0, 39, 29, 2), Corners(0, 0, 39, 29)));
    WinDestroyWindow(m_hwnd);

    // Larger rounding takes more of each corner, symmetrically.
    winseam::Image round = Paint([](HPS hps) { Box(hps, {0, 0}, {39, 29}, DRO_FILL, 12); });
    Pixels filled = PixelsOf(round, 0x000000);
    // The rounding is the full axis of the corner ellipse, so 12 means a radius of 6: the curve
    // meets the edges near (6, 0) and (0, 6), which stay filled, while (1, 1) falls outside it.
    EXPECT_FALSE(filled.count({1, 1}));
    EXPECT_TRUE(filled.count({6, 0}));
    EXPECT_TRUE(filled.count({0, 6}));
    for (auto [x, y] : filled)
        EXPECT_TRUE(filled.count({39 - x, y}) && filled.count({x, 29 - y})) << x << "," << y;
}

TEST_F(GpiTest, FillRectLeavesOutTheUpperAndRightEdges)
{
    winseam::Image image = Paint([](HPS hps) {
        RECTL rcl{2, 3, 6, 5};
        WinFillRect(hps, &rcl, CLR_BLUE);
    });
    // From {2, 3, 6, 5} the columns 2 to 5 and rows 3 to 4 are filled; column 6 and row 5 are not.
    EXPECT_EQ(PixelsOf(image, 0x0000FF), Rect(2, 3, 5, 4));
}

TEST_F(GpiTest, ColourTable)
{
    struct ColourCase {
        LONG index;
        uint32_t rgb;
    };
    const ColourCase cases[] = {
        {CLR_DEFAULT, 0x000000}, {CLR_WHITE, 0xFFFFFF}, {CLR_BLUE, 0x0000FF}, {CLR_PALEGRAY, 0xCCCCCC},
        {CLR_RED, 0xFF0000},     {SYSCLR_DIALOGBACKGROUND, 0xCCCCCC},
    };
    winseam::Image image = Paint([&](HPS hps) {
        LONG x = 0;
        for (const ColourCase& c : cases) {
            EXPECT_TRUE(GpiSetColor(hps, c.index)) << c.index;
            // Box includes both corners, so each colour fills 2 by 2 pixels and the next starts
            // two further on. Case i is therefore read back at x = 2 * i.
            Box(hps, {x, 0}, {x + 1, 1}, DRO_FILL);
            x += 2;
        }
        // The dialog background as an RGB value, as the system colour gives it.
        RECTL rcl{0, 10, 4, 12};
        WinFillRect(hps, &rcl, WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0));
        EXPECT_FALSE(GpiSetColor(hps, -100));
    });
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(image.Pixel(2 * int(i), 0), cases[i].rgb) << cases[i].index;
    EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0), 0xCCCCCC);
    EXPECT_EQ(image.Pixel(0, 10), 0xCCCCCCu);
}

// The lowest row of a letter without descender is the baseline.
TEST_F(GpiTest, TextSitsOnTheBaselineInTheCodePage)
{
    // Each text gets a window of its own, so no pixels of an earlier letter are left in the set.
    auto draw = [this](const char* text) {
        winseam::Image image = Paint([text](HPS hps) {
            POINTL ptl{10, 8};
            EXPECT_EQ(GpiCharStringAt(hps, &ptl, 1, text), GPI_OK);
        });
        WinDestroyWindow(m_hwnd);
        return PixelsOf(image, 0x000000);
    };
    Pixels h = draw("H");
    ASSERT_FALSE(h.empty());
    // Starts beyond any coordinate of the 40 by 30 window, so the first pixel always replaces it.
    int bottom = 1000, left = 1000;
    for (auto [x, y] : h) {
        bottom = std::min(bottom, y);
        left = std::min(left, x);
    }
    EXPECT_EQ(bottom, 8);
    EXPECT_GE(left, 10);
    EXPECT_LE(left, 12);
    Pixels g = draw("g");
    EXPECT_LT(std::min_element(g.begin(), g.end(), [](auto a, auto b) { return a.second < b.second; })->second, 8)
        << "a descender goes below the baseline";

    // 0x81 is u with diaeresis in code page 850: the u and two dots above it.
    Pixels u = draw("u");
    Pixels uUmlaut = draw("\x81");
    // Nothing of the plain u may be missing from the accented one; what the accented one has
    // beyond it must then be the dots.
    EXPECT_EQ(Minus(u, uUmlaut), Pixels{}) << "the u is there";
    int uTop = 0;
    for (auto p : u)
        uTop = std::max(uTop, p.second);
    Pixels dots = Minus(uUmlaut, u);
    ASSERT_FALSE(dots.empty());
    for (auto [x, y] : dots)
        EXPECT_GT(y, uTop);
}

TEST_F(GpiTest, DrawingOutsidePaintShowsAtOnce)
{
    Paint([](HPS) {});
    // Lets pending events run first, so that a late paint is not mistaken for one caused by the
    // drawing below.
    winseam::ProcessEvents(0);
    int paints = m_paints;
    HPS hps = WinGetPS(m_hwnd);
    ASSERT_NE(hps, NULLHANDLE);
    GpiSetColor(hps, CLR_BLUE);
    Box(hps, {0, 0}, {5, 5}, DRO_FILL);
    ASSERT_TRUE(WinReleasePS(hps));
    EXPECT_EQ(winseam::WindowImage(m_hwnd).Pixel(5, 5), 0x0000FFu);
    EXPECT_EQ(winseam::GrabWindow(m_hwnd).Pixel(5, 5), 0x0000FFu) << "what Qt shows";
    EXPECT_EQ(m_paints, paints) << "no repaint was needed";
}

TEST_F(GpiTest, PaintCoversTheWholeWindowOncePerInvalidation)
{
    Paint([](HPS) {}, 40, 30);
    EXPECT_EQ(m_paints, 1);
    EXPECT_EQ(m_paintRect.xLeft, 0);
    EXPECT_EQ(m_paintRect.yBottom, 0);
    EXPECT_EQ(m_paintRect.xRight, 40);
    EXPECT_EQ(m_paintRect.yTop, 30);
    winseam::WindowImage(m_hwnd);
    // Asking for the image again does not paint, as nothing was invalidated in between.
    EXPECT_EQ(m_paints, 1);
    // A null rectangle invalidates the whole window.
    WinInvalidateRect(m_hwnd, nullptr, FALSE);
    winseam::WindowImage(m_hwnd);
    EXPECT_EQ(m_paints, 2);
}

// A paint after WinInvalidateRect draws only where the rectangles asked
// for lie on the device's pixels, at every scale factor (this test also
// runs at 1.5 and 2): its picture is the old one with exactly those
// rectangles filled, although the window procedure fills all of it.
TEST_F(GpiTest, PaintDrawsOnlyTheInvalidatedArea)
{
    LONG lFill = CLR_WHITE;
    // Captures lFill by reference, so that assigning it later changes the colour of the next
    // paint.
    g_handlers[WM_PAINT] = [this, &lFill](HWND hwnd, MPARAM, MPARAM) {
        ++m_paints;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &m_paintRect);
        RECTL rcl;
        WinQueryWindowRect(hwnd, &rcl);
        WinFillRect(hps, &rcl, lFill);
        POINTL ptl = {rcl.xRight - 1, rcl.yTop - 1};
        GpiSetColor(hps, lFill);
        GpiBox(hps, DRO_OUTLINEFILL, &ptl, 0, 0);
        ptl = {1, 1};
        // Fill, box and letter all use the one colour, so whichever of them drew outside the
        // invalid area would show in the comparison.
        GpiCharStringAt(hps, &ptl, 1, "W");
        WinEndPaint(hps);
        return MRFROMLONG(0);
    };
    m_hwnd = MakeWindow(40, 30);
    winseam::Image before = winseam::WindowImage(m_hwnd);
    ASSERT_EQ(PixelsOf(before, kWhite).size(), before.rows.size());
    const int paints = m_paints;

    // Two rectangles with a gap between them, one reaching past the window.
    RECTL arcl[] = {{3, 2, 13, 9}, {21, 11, 45, 26}};
    lFill = CLR_RED;
    for (RECTL& rcl : arcl)
        ASSERT_TRUE(WinInvalidateRect(m_hwnd, &rcl, FALSE));
    winseam::Image after = winseam::WindowImage(m_hwnd);
    EXPECT_EQ(m_paints, paints + 1) << "both rectangles in one paint";
    // The paint rectangle is the smallest one around both, cut to the window: left 3, bottom 2,
    // top 26, and right 40 instead of 45. The gap between them lies inside it, so only the pixel
    // comparison below shows that the gap was left alone.
    EXPECT_EQ(m_paintRect.xLeft, 3);
    EXPECT_EQ(m_paintRect.yBottom, 2);
    EXPECT_EQ(m_paintRect.xRight, 40);
    EXPECT_EQ(m_paintRect.yTop, 26);

    // The same rectangles filled outside a paint, on a window of their own.
    HWND hwndReference = MakeWindow(40, 30);
    // Both windows share the handler, so the colour goes back to white for the new window's first
    // paint. Taking its image gets that paint done before the red is drawn, which it would
    // otherwise cover.
    lFill = CLR_WHITE;
    winseam::WindowImage(hwndReference);
    HPS hps = WinGetPS(hwndReference);
    for (RECTL& rcl : arcl)
        WinFillRect(hps, &rcl, CLR_RED);
    WinReleasePS(hps);
    winseam::Image reference = winseam::WindowImage(hwndReference);
    // Without this, two pictures with no red at all would count as equal.
    ASSERT_FALSE(PixelsOf(reference, 0xFF0000).empty());
    ASSERT_EQ(after.width, reference.width);
    ASSERT_EQ(after.height, reference.height);
    EXPECT_EQ(PixelsOf(after, 0xFF0000), PixelsOf(reference, 0xFF0000));
    EXPECT_EQ(PixelsOf(after, kWhite), PixelsOf(reference, kWhite));

    // Nothing invalid: no paint. An empty rectangle asks for none.
    const int paintsNow = m_paints;
    RECTL rclEmpty = {10, 10, 10, 20};
    WinInvalidateRect(m_hwnd, &rclEmpty, FALSE);
    winseam::WindowImage(m_hwnd);
    EXPECT_EQ(m_paints, paintsNow);
}

TEST_F(GpiTest, SpacesDieWithTheirWindowOrRelease)
{
    Paint([](HPS) {});
    HPS hps = WinGetPS(m_hwnd);
    POINTL ptl{1, 1};
    // The space is still open when its window goes. From then on its handle is refused by drawing,
    // release and end of paint alike.
    WinDestroyWindow(m_hwnd);
    EXPECT_EQ(GpiBox(hps, DRO_FILL, &ptl, 0, 0), GPI_ERROR);
    EXPECT_FALSE(WinReleasePS(hps));
    EXPECT_FALSE(WinEndPaint(hps));
}

} // namespace
} // namespace wintest
