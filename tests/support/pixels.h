// Reading what the program's keyboard shows from a picture of its window,
// pixel for pixel: the colours it draws with, runs and bounds of a colour,
// and its labels compared with the glyphs of its font.
#pragma once

#include <QImage>
#include <QRect>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGuiApplication;

namespace testsupport::pixels {

constexpr QRgb kBlack = 0x000000;
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlue = 0x0000FF;
constexpr QRgb kBackground = 0xCCCCCC; // the dialog background of the keys

QRgb At(const QImage& image, int x, int y);
// The smallest rectangle holding every pixel of colour rgb inside area.
std::optional<QRect> BoundsOf(const QImage& image, const QRect& area, QRgb rgb);
// The pixels of colour rgb inside area as a picture of their own, cut to
// their bounds: a glyph, wherever it stands.
QImage Cut(const QImage& image, const QRect& area, QRgb rgb);
// The runs of colour rgb along row y: first column and width of each.
std::vector<std::pair<int, int>> Runs(const QImage& image, int y, int x0, int x1, QRgb rgb);
// A picture of two colours as text, one line per row, so that a failure
// shows what was drawn.
std::string Art(const QImage& image);
// A character as the keys' font draws it at this many pixels, black on
// white: what a label looks like when rendered at the device's resolution.
// Needs GlyphApplication().
QImage ReferenceGlyph(char32_t ch, int pixels);
// A Qt application of the test process's own (offscreen) to draw them.
QGuiApplication& GlyphApplication();
// The lowest row inside the white keys at column x of a keyboard found in
// a picture: up from its border, past the keys' lower outline.
int InsideWhiteKeysBottom(const QImage& picture, const QRect& keyboard, int x);

// The labels the keyboard in a picture of the program's window shows at
// scale 1 (the focused keyboard found by its blue border): each white key's
// and each black key's compared with the glyph of the character expected
// there (0: no label). Empty when all match; else what differs.
std::string KeyLabelMismatch(const QImage& window, const std::u32string& white, const std::u32string& black);

} // namespace testsupport::pixels
