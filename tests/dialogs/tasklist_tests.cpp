// The task list: an entry gives its window the task-bar title while the
// title bar keeps the window text; removing it takes the title back.
#include "fixture.h"

#include <pmshl.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Control fills an entry for the dialog's own window; a test changes single fields before adding
// it.
class TaskListTest : public fixture::MainDialogTest {
protected:
    SWCNTRL Control(const char* title) const
    {
        SWCNTRL swctl;
        // Zeroed first, so that the fields not set below hold 0 and not whatever was on the stack.
        memset(&swctl, 0, sizeof swctl);
        swctl.hwnd = m_hwnd;
        swctl.uchVisibility = SWL_VISIBLE;
        swctl.fbJump = SWL_JUMPABLE;
        swctl.bProgType = PROG_PM;
        // The copy has no bound: a title must fit szSwtitle together with its terminator.
        strcpy(swctl.szSwtitle, title);
        return swctl;
    }
};

TEST_F(TaskListTest, EntryGivesTheTaskBarTitleWhileTheTitleBarKeepsItsText)
{
    SWCNTRL swctl = Control("Quorvel PM Synth");
    HSWITCH hswitch = WinAddSwitchEntry(&swctl);
    ASSERT_NE(hswitch, NULLHANDLE);
    EXPECT_EQ(uiseam::TaskBarTitle(m_hwnd), "Quorvel PM Synth");
    EXPECT_EQ(uiseam::WindowTitle(m_hwnd), "PM Synth");

    std::vector<uiseam::SwitchEntry> entries = uiseam::SwitchEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].hswitch, hswitch);
    EXPECT_EQ(entries[0].hwnd, m_hwnd);
    EXPECT_EQ(entries[0].title, "Quorvel PM Synth");
    EXPECT_EQ(entries[0].uchVisibility, static_cast<ULONG>(SWL_VISIBLE));
    EXPECT_EQ(entries[0].fbJump, static_cast<ULONG>(SWL_JUMPABLE));

    EXPECT_EQ(WinRemoveSwitchEntry(hswitch), 0u);
    EXPECT_TRUE(uiseam::SwitchEntries().empty());
    EXPECT_EQ(uiseam::TaskBarTitle(m_hwnd), "");
    // The handle went with the entry, so a second removal has to report an error.
    EXPECT_NE(WinRemoveSwitchEntry(hswitch), 0u) << "gone already";
}

TEST_F(TaskListTest, EntriesWithoutAWindowAreKeptToo)
{
    SWCNTRL swctl = Control("Background job");
    swctl.hwnd = NULLHANDLE;
    HSWITCH hswitch = WinAddSwitchEntry(&swctl);
    ASSERT_NE(hswitch, NULLHANDLE);
    EXPECT_EQ(uiseam::SwitchEntries().size(), 1u);
    EXPECT_EQ(WinRemoveSwitchEntry(hswitch), 0u);
    // No entry data at all gives the null handle.
    EXPECT_EQ(WinAddSwitchEntry(nullptr), NULLHANDLE);
}

TEST_F(TaskListTest, TitleIsTakenInTheCodePage)
{
    // The hex escape ends before the n, which is no hex digit; a letter from a to f there would
    // become part of it. Title and expectation are compared byte for byte.
    SWCNTRL swctl = Control("Gr\x81n");
    HSWITCH hswitch = WinAddSwitchEntry(&swctl);
    EXPECT_EQ(uiseam::TaskBarTitle(m_hwnd), "Gr\x81n");
    WinRemoveSwitchEntry(hswitch);
}

} // namespace
