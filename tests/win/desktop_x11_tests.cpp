// The built program on desktops of the tests' own (an Xvfb each, so that
// nothing here reaches the display the other tests share): where its
// window goes when a window manager's task bar takes part of the screen.
#include "desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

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
        const char* ci = getenv("CI");
        bool fCi = ci && strcmp(ci, "true") == 0;
        for (const char* tool : {"Xvfb", "xprop", "xdotool", "xwininfo", "icewm"}) {
            if (testsupport::RunTool({"sh", "-c", std::string("command -v ") + tool}) != 0) {
                if (fCi)
                    FAIL() << tool << " is missing: scripts/install-deps.sh installs it";
                GTEST_SKIP() << tool << " is missing";
            }
        }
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
        if (c.fWindowManager)
            ASSERT_TRUE(WaitFor([&] {
                return (frame = Cardinals(display, {"-id", std::to_string(program.Id())}, "_NET_FRAME_EXTENTS"))
                           .size() == 4;
            }));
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

} // namespace
