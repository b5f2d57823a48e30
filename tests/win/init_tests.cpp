// Starting without any display: WinInitialize fails instead of Qt ending
// the process. Its own program, run with DISPLAY and QT_QPA_PLATFORM empty.
#include <os2.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(InitTest, NoDisplayNoAnchorBlock)
{
    ASSERT_EQ(getenv("DISPLAY") ? *getenv("DISPLAY") : 0, 0) << "run without a display";
    EXPECT_EQ(WinInitialize(0), NULLHANDLE);
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "Any", "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr),
              NULLHANDLE);

    // Later, with a platform that needs no display, the system comes up.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    EXPECT_EQ(WinInitialize(0), hab) << "a second start is the same system";
    EXPECT_TRUE(WinTerminate(hab));
    EXPECT_TRUE(WinTerminate(hab));
    EXPECT_FALSE(WinTerminate(hab));
}

} // namespace
