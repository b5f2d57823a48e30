// The window system is started once per test program, as a program does.
#include "support.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no window system.
    if (!GTEST_FLAG_GET(list_tests))
        wintest::g_hab = WinInitialize(0);
    int result = RUN_ALL_TESTS();
    if (wintest::g_hab)
        WinTerminate(wintest::g_hab);
    return result;
}
