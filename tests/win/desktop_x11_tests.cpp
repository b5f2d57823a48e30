// The built program on desktops of the tests' own (an Xvfb each, so that
// nothing here reaches the display the other tests share): where its
// window goes when a window manager's task bar takes part of the screen,
// and how its keyboard looks at fractional scale factors, read from the X
// server's pixels.
#include "desktop.h"
#include "layout.h"
#include "pixels.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport::pixels;
using testsupport::PrivateDisplay;
using testsupport::ProgramWindow;
using testsupport::ScreenRect;
using testsupport::WaitFor;

// The numbers of a CARDINAL property as xprop prints it ("NAME(CARDINAL)
// = 0, 0, 1280, 998"); empty when it is not set.
std::vector<int> Cardinals(const PrivateDisplay& display, const std::vector<std::string>& where, const char* name)
{
    std::vector<std::string> argv = {"xprop"};
    argv.insert(argv.end(), where.begin(), where.end());
    argv.push_back(name);
    std::string out;
    std::vector<int> values;
    if (display.Run(argv, &out) != 0 || out.find('=') == std::string::npos)
        return values;
    std::istringstream in(out.substr(out.find('=') + 1));
    for (std::string word; std::getline(in, word, ',');)
        values.push_back(atoi(word.c_str()));
    return values;
}

// What the work area and the window look like, for the failure messages.
std::string Describe(const ScreenRect& r)
{
    std::ostringstream s;
    s << r.width << "x" << r.height << " at " << r.x << "," << r.y;
    return s.str();
}

class DesktopX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingTools({"Xvfb", "xprop", "xdotool", "xwininfo", "icewm"}));
    }
};

// The main dialog stands 12 by 6 dialog units (24 by 15 pixels) from the
// lower-left corner of the work area the window manager leaves free, so a
// task bar along the bottom never hides the transport buttons.
TEST_F(DesktopX11Test, MainWindowStandsInTheWorkAreaAboveTheTaskBar)
{
    struct Case {
        const char* what;
        bool fWindowManager;      // icewm with its task bar at the bottom
        const char* pszWorkArea;  // else this work area, published by hand
    };
    const Case cases[] = {
        {"icewm and its task bar", true, nullptr},
        {"a panel on the left and one at the bottom", false, "90, 0, 1190, 960"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateDisplay display;
        ASSERT_TRUE(display.Ready());
        if (c.fWindowManager) {
            ASSERT_TRUE(display.Start({"icewm"}, "desktop-icewm.txt"));
        } else {
            ASSERT_EQ(display.Run({"xprop", "-root", "-format", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                                   c.pszWorkArea}),
                      0);
        }
        std::vector<int> area;
        ASSERT_TRUE(WaitFor([&] { return (area = Cardinals(display, {"-root"}, "_NET_WORKAREA")).size() >= 4; }));
        ScreenRect work{area[0], area[1], area[2], area[3]};
        ASSERT_LT(work.bottom(), 1024) << "nothing takes the bottom of the screen: " << Describe(work);

        ProgramWindow program(QUORVEL_EXE, {"MIDI_OUTPUT=none"}, display.Name(), "desktop-placement.txt");
        std::string whyNot;
        ASSERT_TRUE(program.Ready(&whyNot)) << whyNot;
        // A window manager frames the window once it maps it.
        std::vector<int> frame = {0, 0, 0, 0};
        if (c.fWindowManager) {
            ASSERT_TRUE(WaitFor([&] {
                return (frame = Cardinals(display, {"-id", std::to_string(program.Id())}, "_NET_FRAME_EXTENTS"))
                           .size() == 4;
            }));
        }
        ScreenRect window = program.Rect();
        SCOPED_TRACE("work area " + Describe(work) + ", window " + Describe(window));
        EXPECT_EQ(window.x, work.x + 24);
        EXPECT_EQ(window.bottom(), work.bottom() - 15);
        // The whole frame (left, right, top, bottom borders) is inside it.
        EXPECT_GE(window.x - frame[0], work.x);
        EXPECT_LE(window.right() + frame[1], work.right());
        EXPECT_GE(window.y - frame[2], work.y);
        EXPECT_LE(window.bottom() + frame[3], work.bottom());
    }
}

// --- The keyboard at other scale factors -------------------------------------

// Every key of the piano shows the same letter, so that each label can be
// compared with all the others: the display's keymap gives all 36 keys
// "m", whose three stems show any uneven scaling.
bool EveryKeyTypesM(const PrivateDisplay& display)
{
    std::vector<std::string> argv = {"xmodmap"};
    for (const auto& [scan, note] : PianoKeys())
        argv.insert(argv.end(), {"-e", "keycode " + std::to_string(scan + 8) + " = m M"});
    return display.Run(argv) == 0;
}

// At the scale factors of today's desktops, given to Qt directly or as the
// desktop's resolution (Xft.dpi), the keyboard is drawn at the device's
// resolution: outlines of one even width on a regular pitch, white keys of
// one colour inside, and every label the same crisp glyph the font has at
// that size, not a scaled-up smaller one.
TEST_F(DesktopX11Test, KeyboardIsCrispAtEveryScaleFactor)
{
    struct Case {
        double scale;
        const char* setting; // QT_SCALE_FACTOR=..., or null for Xft.dpi
        const char* dpi;     // the desktop's Xft.dpi, or null
    };
    const Case cases[] = {
        {1, nullptr, nullptr},     {1.25, "QT_SCALE_FACTOR=1.25", nullptr}, {1.5, "QT_SCALE_FACTOR=1.5", nullptr},
        {1.5, nullptr, "144"},     {1.75, "QT_SCALE_FACTOR=1.75", nullptr}, {2, "QT_SCALE_FACTOR=2", nullptr},
    };
    GlyphApplication();
    for (const Case& c : cases) {
        std::string what = c.setting ? c.setting : (c.dpi ? std::string("Xft.dpi: ") + c.dpi : "scale 1");
        SCOPED_TRACE(what);
        PrivateDisplay display;
        ASSERT_TRUE(display.Ready());
        ASSERT_TRUE(EveryKeyTypesM(display));
        if (c.dpi) {
            ASSERT_EQ(display.Run({"sh", "-c", std::string("echo 'Xft.dpi: ") + c.dpi + "' | xrdb -merge"}), 0);
        }
        std::vector<std::string> settings = {"MIDI_OUTPUT=none"};
        if (c.setting)
            settings.push_back(c.setting);
        std::string name = "keyboard-scale-" + std::to_string(int(c.scale * 100)) + (c.dpi ? "-dpi" : "");
        ProgramWindow program(QUORVEL_EXE, settings, display.Name(), name + ".txt");
        std::string whyNot;
        ASSERT_TRUE(program.Ready(&whyNot)) << whyNot;
        QImage picture;
        // The focused keyboard's border is blue all round: it gives the
        // keyboard's place in the window's picture.
        std::optional<QRect> keyboard;
        ASSERT_TRUE(WaitFor([&] {
            picture = program.Picture();
            return !picture.isNull() && (keyboard = BoundsOf(picture, picture.rect(), kBlue)) &&
                   keyboard->width() > 400 * c.scale;
        })) << "no keyboard with its focus border";
        picture.save(QString::fromStdString(testsupport::OutputPath(name + ".png")));
        const double s = c.scale;
        const int line = std::max(1, int(std::floor(s + 0.5))); // a unit's width in device pixels
        // Unit y as a row of the picture, from the keyboard's bottom edge.
        auto row = [&](double y) { return keyboard->bottom() - int(std::floor(y * s)); };
        const int left = keyboard->left(), right = keyboard->right();

        // Below the black keys: the outlines of the 21 white keys.
        std::vector<std::pair<int, int>> outlines = Runs(picture, row(22), left + 1, right - 1, kBlack);
        ASSERT_EQ(outlines.size(), 22u);
        for (size_t i = 0; i < outlines.size(); ++i) {
            SCOPED_TRACE("outline " + std::to_string(i));
            EXPECT_EQ(outlines[i].second, line);
            if (i > 0) {
                EXPECT_EQ(outlines[i].first - outlines[i - 1].first, int(std::lround(20 * s)));
            }
        }
        // Across the black keys: their 15 fills, each as wide as the others.
        std::vector<std::pair<int, int>> minors;
        for (auto run : Runs(picture, row(90), left + 1, right - 1, kBlack))
            if (run.second > 3 * line)
                minors.push_back(run);
        ASSERT_EQ(minors.size(), 15u);
        for (auto run : minors)
            EXPECT_EQ(run.second, minors[0].second);

        // Each white key's lower part holds its background and its label
        // only; each label is the same glyph, the font's own at this size.
        QImage reference = ReferenceGlyph('m', int(std::floor(12 * s + 0.5)));
        int bottomInside =
            InsideWhiteKeysBottom(picture, *keyboard, (outlines[0].first + outlines[1].first) / 2);
        for (size_t i = 0; i + 1 < outlines.size(); ++i) {
            SCOPED_TRACE("white key " + std::to_string(i));
            QRect inside(QPoint(outlines[i].first + line, row(26)), QPoint(outlines[i + 1].first - 1, bottomInside));
            std::optional<QRect> label = BoundsOf(picture, inside, kBlack);
            ASSERT_TRUE(label);
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    if (!label->contains(x, y)) {
                        ASSERT_EQ(At(picture, x, y), kBackground) << "at " << x << "," << y;
                    }
            EXPECT_EQ(Art(Cut(picture, inside, kBlack)), Art(reference));
        }
        for (size_t k = 0; k < minors.size(); ++k) {
            SCOPED_TRACE("black key " + std::to_string(k));
            QRect inside(QPoint(minors[k].first, row(101)), QPoint(minors[k].first + minors[k].second - 1, row(28)));
            EXPECT_EQ(Art(Cut(picture, inside, kWhite)), Art(reference)) << inside.x() << "," << inside.y() << " " << inside.width() << "x" << inside.height();
        }
        EXPECT_EQ(program.CloseAndWait(60000), 0);
    }
}

} // namespace
