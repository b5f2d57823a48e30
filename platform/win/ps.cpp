// Presentation spaces over a window's backing image, and the drawing
// primitives. Every primitive is rasterised here, pixel by pixel, so what
// it covers is exact and the same on every Qt platform. Coordinates are
// the window's units (Qt's logical pixels) from its lower-left corner; the
// image has the device's pixels, and each unit edge goes to the nearest
// device pixel edge (DeviceGrid), so at a scale factor of 1 a unit is a
// pixel and at 1.5 the same drawing is made of crisp device pixels rather
// than of scaled-up ones:
//  - a box from A to B covers the units x in [min, max], y in [min, max]
//    of the two corners, both included;
//  - a line of width w (1 for the default and normal widths, 2 for
//    LINEWIDTH_THICK) grows inwards: an outline covers the outermost
//    w units of the box on each side, each line w times the scale factor
//    rounded to whole device pixels (at least one) from where its units
//    start, the same on every side and every box, so that boxes sharing
//    an edge share its line;
//  - rounding values are the full axes of the ellipse shaping each corner
//    (at most the box's own size); a device pixel belongs to the shape
//    when its centre does;
//  - a filled box takes the current colour, like its outline.
// Colours: the default colour table (CLR_DEFAULT black on CLR_BACKGROUND
// white), and the system colours SYSCLR_DIALOGBACKGROUND 0xCCCCCC,
// SYSCLR_WINDOW 0xFFFFFF, SYSCLR_WINDOWTEXT 0x000000. A colour argument
// above CLR_PALEGRAY is taken as an RGB value 0xRRGGBB (what
// WinQuerySysColor returns).
// Text: DejaVu Sans Mono, 12 units high, rendered without antialiasing at
// the device's size, each string starting on a whole device pixel.
// Painting: a space from WinBeginPaint draws only inside the area that was
// invalidated (WinInvalidateRect's rectangles, on the device's pixels as
// the grid places their unit edges), and only that area goes to the screen
// at WinEndPaint.
#include "internal.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pmwin {
namespace {

struct PresSpace {
    HWND hwnd = NULLHANDLE;
    bool painting = false; // from WinBeginPaint
    // A painting space draws only where the window was invalid: that area
    // in units, and on the image's pixels (rows from the top) as the grid
    // of the paint's start places it.
    QRegion area;
    std::vector<QRect> clip;
    LONG color = CLR_DEFAULT;
    int lineWidth = 1;
    POINTL position{0, 0};
};

// Window thread only, like every drawing call.
std::unordered_map<HPS, PresSpace> g_spaces;
HPS g_nextSpace = 0x50000;

const QRgb kColorTable[] = {
    0xFFFFFF, // CLR_BACKGROUND
    0x0000FF, // CLR_BLUE
    0xFF0000, // CLR_RED
    0xFF00FF, // CLR_PINK
    0x00FF00, // CLR_GREEN
    0x00FFFF, // CLR_CYAN
    0xFFFF00, // CLR_YELLOW
    0x000000, // CLR_NEUTRAL
    0x808080, // CLR_DARKGRAY
    0x000080, // CLR_DARKBLUE
    0x800000, // CLR_DARKRED
    0x800080, // CLR_DARKPINK
    0x008000, // CLR_DARKGREEN
    0x008080, // CLR_DARKCYAN
    0x808000, // CLR_BROWN
    0xCCCCCC, // CLR_PALEGRAY
};

std::optional<QRgb> SystemColor(LONG clr)
{
    switch (clr) {
    case SYSCLR_DIALOGBACKGROUND:
        return 0xCCCCCC;
    case SYSCLR_WINDOW:
        return 0xFFFFFF;
    case SYSCLR_WINDOWTEXT:
        return 0x000000;
    default:
        return std::nullopt;
    }
}

std::optional<QRgb> ResolveColor(LONG clr)
{
    if (clr > CLR_PALEGRAY)
        return static_cast<QRgb>(clr) & 0xFFFFFF;
    if (clr >= CLR_BACKGROUND)
        return kColorTable[clr];
    switch (clr) {
    case CLR_DEFAULT:
    case CLR_BLACK:
        return 0x000000;
    case CLR_WHITE:
        return 0xFFFFFF;
    default:
        return SystemColor(clr);
    }
}

PresSpace* SpaceOf(HPS hps)
{
    auto it = g_spaces.find(hps);
    return it == g_spaces.end() ? nullptr : &it->second;
}

// The space, the image it draws on and how its units lie on the image;
// null when either is gone.
struct Target {
    PresSpace* ps;
    Window* window;
    QImage* image;
    const DeviceGrid* grid;
};

std::optional<Target> TargetOf(HPS hps)
{
    PresSpace* ps = SpaceOf(hps);
    if (!ps)
        return std::nullopt;
    Window* w = FromHandle(ps->hwnd);
    QImage* image = w ? BackingImage(*w) : nullptr;
    const DeviceGrid* grid = w ? BackingGrid(*w) : nullptr;
    if (!image || image->isNull() || !grid)
        return std::nullopt;
    return Target{ps, w, image, grid};
}

// Drawing outside WM_PAINT shows at once; a paint's shows at its end, only
// where it could draw.
void Drawn(const Target& t)
{
    if (!t.ps->painting)
        UpdateHost(*t.window);
}

HPS NewSpace(HWND hwnd, bool painting)
{
    HPS hps = g_nextSpace++;
    PresSpace ps;
    ps.hwnd = hwnd;
    ps.painting = painting;
    g_spaces.emplace(hps, ps);
    return hps;
}

// The image pixels of an area in units from the lower-left corner: each
// rectangle from the device edge of its first unit to that of its end, as
// boxes and filled rectangles lie on the grid.
std::vector<QRect> DeviceClip(const QRegion& area, const DeviceGrid& grid, int imageHeight)
{
    std::vector<QRect> clip;
    for (const QRect& r : area) {
        int x0 = grid.column(r.x()), x1 = grid.column(r.x() + r.width());
        int bottom = grid.rowFromBottom(r.y()), top = grid.rowFromBottom(r.y() + r.height());
        if (x1 > x0 && top > bottom)
            clip.emplace_back(x0, imageHeight - top, x1 - x0, top - bottom);
    }
    return clip;
}

// Fills the device pixels [x0, x1] of row y (from the bottom), clipped to
// the image and to the space's paint area.
void FillSpan(const Target& t, LONG y, LONG x0, LONG x1, QRgb rgb)
{
    QImage& image = *t.image;
    LONG row = image.height() - 1 - y;
    if (row < 0 || row >= image.height())
        return;
    x0 = std::max<LONG>(x0, 0);
    x1 = std::min<LONG>(x1, image.width() - 1);
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    auto fill = [&](LONG from, LONG to) {
        for (LONG x = from; x <= to; ++x)
            line[x] = 0xFF000000u | rgb;
    };
    if (!t.ps->painting) {
        fill(x0, x1);
        return;
    }
    for (const QRect& r : t.ps->clip)
        if (row >= r.top() && row <= r.bottom())
            fill(std::max<LONG>(x0, r.left()), std::min<LONG>(x1, r.right()));
}

// A box of pixels [x0, x1] x [y0, y1] with elliptic corners of semi-axes
// rx, ry, y from the bottom (in units, or in device pixels once on the
// device); empty when x1 < x0 or y1 < y0.
struct Shape {
    LONG x0, y0, x1, y1;
    double rx, ry;

    bool empty() const { return x1 < x0 || y1 < y0; }

    // The covered span of row y, or false when the row is outside.
    bool span(LONG y, LONG& left, LONG& right) const
    {
        if (empty() || y < y0 || y > y1)
            return false;
        left = x0;
        right = x1;
        if (rx <= 0 || ry <= 0)
            return true;
        // Distance of the pixel centre from the corner ellipses' centres,
        // in the outer edges' coordinates (pixel edges at x0 - 0.5 ...).
        double cy = y + 0.5;
        double bottom = y0 + ry, top = y1 + 1 - ry;
        double dy = cy < bottom ? bottom - cy : (cy > top ? cy - top : 0);
        if (dy <= 0)
            return true;
        double t = 1 - (dy * dy) / (ry * ry);
        if (t <= 0)
            return false;
        double half = rx * std::sqrt(t); // half chord of the ellipse
        // Pixel x is in when its centre x + 0.5 lies within the chord.
        double leftCentre = x0 + rx;
        double rightCentre = x1 + 1 - rx;
        left = static_cast<LONG>(std::ceil(leftCentre - half - 0.5));
        right = static_cast<LONG>(std::floor(rightCentre + half - 0.5));
        return left <= right;
    }
};

Shape MakeShape(POINTL a, POINTL b, LONG hround, LONG vround)
{
    Shape s;
    s.x0 = std::min(a.x, b.x);
    s.x1 = std::max(a.x, b.x);
    s.y0 = std::min(a.y, b.y);
    s.y1 = std::max(a.y, b.y);
    double w = s.x1 - s.x0 + 1, h = s.y1 - s.y0 + 1;
    s.rx = std::clamp(hround / 2.0, 0.0, w / 2);
    s.ry = std::clamp(vround / 2.0, 0.0, h / 2);
    return s;
}

// The device pixels a shape in units covers: from the device edge of its
// first unit's left (lower) edge to that of its last unit's right (upper)
// edge, corners scaled alike.
Shape OnDevice(const Shape& s, const DeviceGrid& grid)
{
    Shape d;
    d.x0 = grid.column(s.x0);
    d.x1 = grid.column(s.x1 + 1) - 1;
    d.y0 = grid.rowFromBottom(s.y0);
    d.y1 = grid.rowFromBottom(s.y1 + 1) - 1;
    d.rx = std::clamp(s.rx * grid.scale, 0.0, (d.x1 - d.x0 + 1) / 2.0);
    d.ry = std::clamp(s.ry * grid.scale, 0.0, (d.y1 - d.y0 + 1) / 2.0);
    return d;
}

// Where a box's outline of w units lies on the device. Each of its four
// lines is w times the scale, rounded, device pixels wide and starts where
// its first unit starts, so that two boxes sharing an edge draw one and
// the same line there however the scale rounds, and every line of every
// box has one width; the outline may reach a pixel past the box's last
// unit for that. At scale 1 it is the box less the box shrunk by w.
struct DeviceOutline {
    Shape outer, inner;
};

DeviceOutline OutlineOnDevice(const Shape& s, int w, const DeviceGrid& grid)
{
    const int pixels = grid.pixels(w);
    const LONG right = grid.column(s.x1 + 1 - w), top = grid.rowFromBottom(s.y1 + 1 - w);
    Shape box = OnDevice(s, grid);
    DeviceOutline o;
    o.outer = box;
    o.outer.x1 = std::max<LONG>(box.x1, right + pixels - 1);
    o.outer.y1 = std::max<LONG>(box.y1, top + pixels - 1);
    o.inner = Shape{box.x0 + pixels, box.y0 + pixels, right - 1, top - 1, std::max(0.0, box.rx - pixels),
                    std::max(0.0, box.ry - pixels)};
    return o;
}

void FillShape(const Target& t, const Shape& s, QRgb rgb)
{
    for (LONG y = s.y0; y <= s.y1; ++y) {
        LONG l, r;
        if (s.span(y, l, r))
            FillSpan(t, y, l, r, rgb);
    }
}

// The outer shape less the inner one.
void OutlineShape(const Target& t, const DeviceOutline& outline, QRgb rgb)
{
    const Shape& outer = outline.outer;
    const Shape& inner = outline.inner;
    for (LONG y = outer.y0; y <= outer.y1; ++y) {
        LONG l, r, il, ir;
        if (!outer.span(y, l, r))
            continue;
        if (!inner.span(y, il, ir)) {
            FillSpan(t, y, l, r, rgb);
            continue;
        }
        FillSpan(t, y, l, std::min(r, il - 1), rgb);
        FillSpan(t, y, std::max(l, ir + 1), r, rgb);
    }
}

constexpr int kTextUnits = 12;

// The text font for glyphs of this many device pixels. Window thread only.
const QFont& TextFont(int pixels)
{
    static std::unordered_map<int, QFont> fonts;
    auto it = fonts.find(pixels);
    if (it == fonts.end()) {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setPixelSize(pixels);
        f.setStyleStrategy(QFont::NoAntialias);
        f.setHintingPreference(QFont::PreferFullHinting);
        it = fonts.emplace(pixels, f).first;
    }
    return it->second;
}

} // namespace

void ReleaseWindowSpaces(HWND hwnd)
{
    std::erase_if(g_spaces, [hwnd](const auto& entry) { return entry.second.hwnd == hwnd; });
}

} // namespace pmwin

using namespace pmwin;

HPS WinBeginPaint(HWND hwnd, HPS, PRECTL prclPaint)
{
    Window* w = FromHandle(hwnd);
    if (!w || !OnWindowThread() || !BackingImage(*w))
        return NULLHANDLE;
    QRegion area = ValidateWindow(*w);
    // The paint rectangle bounds the invalid area; drawing outside the
    // area itself is clipped.
    if (prclPaint) {
        QRect bounds = area.boundingRect();
        *prclPaint = {bounds.x(), bounds.y(), bounds.x() + bounds.width(), bounds.y() + bounds.height()};
    }
    HPS hps = NewSpace(hwnd, true);
    PresSpace& ps = g_spaces[hps];
    ps.area = area;
    ps.clip = DeviceClip(area, *BackingGrid(*w), BackingImage(*w)->height());
    return hps;
}

BOOL WinEndPaint(HPS hps)
{
    PresSpace* ps = SpaceOf(hps);
    if (!ps || !ps->painting)
        return FALSE;
    if (Window* w = FromHandle(ps->hwnd))
        UpdateHost(*w, &ps->area);
    g_spaces.erase(hps);
    return TRUE;
}

HPS WinGetPS(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    if (!w || !OnWindowThread() || !BackingImage(*w))
        return NULLHANDLE;
    return NewSpace(hwnd, false);
}

BOOL WinReleasePS(HPS hps)
{
    PresSpace* ps = SpaceOf(hps);
    if (!ps || ps->painting)
        return FALSE;
    if (Window* w = FromHandle(ps->hwnd))
        UpdateHost(*w);
    g_spaces.erase(hps);
    return TRUE;
}

LONG WinQuerySysColor(HWND, LONG clr, LONG)
{
    std::optional<QRgb> rgb = SystemColor(clr);
    return rgb ? static_cast<LONG>(*rgb) : 0;
}

BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor)
{
    auto t = TargetOf(hps);
    std::optional<QRgb> rgb = ResolveColor(lColor);
    if (!t || !prcl || !rgb)
        return FALSE;
    // A rectangle includes its lower-left edges, not its upper-right ones.
    const DeviceGrid& grid = *t->grid;
    LONG x0 = grid.column(prcl->xLeft), x1 = grid.column(prcl->xRight) - 1;
    for (LONG y = grid.rowFromBottom(prcl->yBottom); y < grid.rowFromBottom(prcl->yTop); ++y)
        FillSpan(*t, y, x0, x1, *rgb);
    Drawn(*t);
    return TRUE;
}

BOOL GpiSetColor(HPS hps, LONG lColor)
{
    PresSpace* ps = SpaceOf(hps);
    if (!ps || !ResolveColor(lColor))
        return FALSE;
    ps->color = lColor;
    return TRUE;
}

LONG GpiQueryColor(HPS hps)
{
    PresSpace* ps = SpaceOf(hps);
    return ps ? ps->color : CLR_ERROR;
}

BOOL GpiSetLineWidth(HPS hps, FIXED fxLineWidth)
{
    PresSpace* ps = SpaceOf(hps);
    if (!ps || fxLineWidth < 0)
        return FALSE;
    int width = static_cast<int>(std::lround(fxLineWidth / 65536.0));
    ps->lineWidth = std::max(1, width);
    return TRUE;
}

BOOL GpiMove(HPS hps, PPOINTL pptlPoint)
{
    PresSpace* ps = SpaceOf(hps);
    if (!ps || !pptlPoint)
        return FALSE;
    ps->position = *pptlPoint;
    return TRUE;
}

LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound)
{
    auto t = TargetOf(hps);
    if (!t || !pptlPoint || lControl < DRO_FILL || lControl > DRO_OUTLINEFILL)
        return GPI_ERROR;
    QRgb rgb = *ResolveColor(t->ps->color);
    Shape box = MakeShape(t->ps->position, *pptlPoint, std::max<LONG>(lHRound, 0), std::max<LONG>(lVRound, 0));
    if (lControl & DRO_FILL)
        FillShape(*t, OnDevice(box, *t->grid), rgb);
    if (lControl & DRO_OUTLINE)
        OutlineShape(*t, OutlineOnDevice(box, t->ps->lineWidth, *t->grid), rgb);
    // The current position stays at the first corner, as the old system has it.
    Drawn(*t);
    return GPI_OK;
}

LONG GpiCharStringAt(HPS hps, PPOINTL pptlPoint, LONG lCount, const CHAR* pchString)
{
    auto t = TargetOf(hps);
    if (!t || !pptlPoint || lCount < 0 || (lCount > 0 && !pchString))
        return GPI_ERROR;
    QString text = FromCp850(pchString, lCount);
    const DeviceGrid& grid = *t->grid;
    QPainter p(t->image);
    if (t->ps->painting) {
        QRegion clip;
        for (const QRect& r : t->ps->clip)
            clip |= r;
        p.setClipRegion(clip);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(TextFont(grid.pixels(kTextUnits)));
    p.setPen(QColor::fromRgb(*ResolveColor(t->ps->color)));
    // Qt's baseline lies below the pixels of the glyph on it; the old
    // system's baseline is the glyph's bottom pixel row.
    p.drawText(QPoint(grid.column(pptlPoint->x), t->image->height() - grid.rowFromBottom(pptlPoint->y)), text);
    p.end();
    t->ps->position = {pptlPoint->x + QFontMetrics(TextFont(kTextUnits)).horizontalAdvance(text), pptlPoint->y};
    Drawn(*t);
    return GPI_OK;
}
