/*
 * Compares key labels in a window picture with freshly drawn glyphs. KeyLabelMismatch finds the
 * keyboard by its blue border, reads the keys' columns off two rows of pixels, and passes each
 * label's area to LabelMismatch, which cuts out the ink and compares it with ReferenceGlyph as
 * text. Both sides are cut to their bounds, so a label's shape is checked but not its place within
 * the area.
 */
#include "pixels.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace testsupport::pixels {

QRgb At(const QImage& image, int x, int y)
{
    // Drops the alpha byte, so that an opaque black pixel, 0xFF000000, equals kBlack.
    return image.pixel(x, y) & 0xFFFFFF;
}

std::optional<QRect> BoundsOf(const QImage& image, const QRect& area, QRgb rgb)
{
    // Starts as a null rectangle, which takes on the first matching pixel when united with it and
    // stays null when none matches.
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (At(image, x, y) == rgb)
                bounds |= QRect(x, y, 1, 1);
    return bounds.isNull() ? std::nullopt : std::optional<QRect>(bounds);
}

QImage Cut(const QImage& image, const QRect& area, QRgb rgb)
{
    std::optional<QRect> bounds = BoundsOf(image, area, rgb);
    if (!bounds)
        return {};
    // One bit per pixel, so pixelIndex in Art reads exactly the 0 or 1 set here.
    QImage out(bounds->size(), QImage::Format_Mono);
    out.fill(0);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (At(image, bounds->x() + x, bounds->y() + y) == rgb)
                out.setPixel(x, y, 1);
    return out;
}

std::vector<std::pair<int, int>> Runs(const QImage& image, int y, int x0, int x1, QRgb rgb)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = x0; x <= x1; ++x) {
        if (At(image, x, y) != rgb)
            continue;
        // Matches at columns 3, 4, 5 and 9 give {3, 3} and {9, 1}.
        if (!runs.empty() && runs.back().first + runs.back().second == x)
            ++runs.back().second;
        else
            runs.push_back({x, 1});
    }
    return runs;
}

std::string Art(const QImage& image)
{
    // The leading newline sets the picture apart from the text before it; an empty image gives
    // just this newline.
    std::string art = "\n";
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            art += image.pixelIndex(x, y) ? '#' : '.';
        art += '\n';
    }
    return art;
}

QImage ReferenceGlyph(char32_t ch, int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixels);
    // Without grey edge pixels the whole glyph is pure black, which the exact colour match in Cut
    // needs.
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    // Room on all sides of the glyph: at 12 pixels the canvas is 36 by 36 and the baseline starts
    // at (12, 24).
    QImage image(pixels * 3, pixels * 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPoint(pixels, pixels * 2), QString::fromUcs4(&ch, 1));
    p.end();
    return Cut(image, image.rect(), kBlack);
}

QGuiApplication& GlyphApplication()
{
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "glyphs";
    static char* argv[] = {name, nullptr};
    // Made once, on the first call, and never deleted. The platform variable has to be set before
    // the constructor reads it.
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

int InsideWhiteKeysBottom(const QImage& picture, const QRect& keyboard, int x)
{
    // Climbs to the outline first, then through it: with the bottom at 200 and black rows 198 and
    // 197, the result is 196. Without any black in the column it ends at the keyboard's top.
    int y = keyboard.bottom();
    while (y > keyboard.top() && At(picture, x, y) != kBlack)
        --y;
    while (y > keyboard.top() && At(picture, x, y) == kBlack)
        --y;
    return y;
}

namespace {

// What a label area holds, against the glyph expected there.
std::string LabelMismatch(const QImage& picture, const QRect& inside, QRgb ink, char32_t expected, const char* what,
                          size_t index)
{
    std::string shown = Art(Cut(picture, inside, ink));
    // An expected 0 becomes the empty picture, which matches only an area without any ink.
    std::string wanted = expected ? Art(ReferenceGlyph(expected, 12)) : Art(QImage());
    if (shown == wanted)
        return {};
    char code[16];
    snprintf(code, sizeof code, "U+%04X", unsigned(expected));
    return std::string(what) + " key " + std::to_string(index) + " shows" + shown + "instead of " + code + wanted;
}

} // namespace

std::string KeyLabelMismatch(const QImage& window, const std::u32string& white, const std::u32string& black)
{
    GlyphApplication();
    std::optional<QRect> keyboard = BoundsOf(window, window.rect(), kBlue);
    if (!keyboard || keyboard->width() < 400)
        return "no keyboard with its focus border in the picture";
    // Unit y as a row of the picture, from the keyboard's bottom edge.
    auto row = [&](int y) { return keyboard->bottom() - y; };
    const int left = keyboard->left() + 1, right = keyboard->right() - 1;
    // Row 22 crosses the white keys' upright outlines, one more than there are keys. Row 90
    // crosses the black keys as well, and there runs of up to 3 pixels are dropped as outlines.
    std::vector<std::pair<int, int>> outlines = Runs(window, row(22), left, right, kBlack);
    std::vector<std::pair<int, int>> minors;
    for (auto run : Runs(window, row(90), left, right, kBlack))
        if (run.second > 3)
            minors.push_back(run);
    // The loops below index outlines and minors by the expected keys, so the counts must agree
    // first.
    if (outlines.size() != white.size() + 1 || minors.size() != black.size())
        return "not the keyboard's keys: " + std::to_string(outlines.size()) + " outlines, " +
               std::to_string(minors.size()) + " black keys";
    int bottomInside = InsideWhiteKeysBottom(window, *keyboard, (outlines[0].first + outlines[1].first) / 2);
    std::string mismatch;
    for (size_t i = 0; i < white.size(); ++i) {
        // Key i lies between outlines i and i + 1, with both left out: outlines starting at
        // columns 10 and 30 give columns 11 to 29.
        QRect inside(QPoint(outlines[i].first + 1, row(26)), QPoint(outlines[i + 1].first - 1, bottomInside));
        mismatch += LabelMismatch(window, inside, kBlack, white[i], "white", i);
    }
    for (size_t k = 0; k < black.size(); ++k) {
        // Black keys carry white labels, so white is the ink looked for here.
        QRect inside(QPoint(minors[k].first, row(101)), QPoint(minors[k].first + minors[k].second - 1, row(28)));
        mismatch += LabelMismatch(window, inside, kWhite, black[k], "black", k);
    }
    return mismatch;
}

} // namespace testsupport::pixels
