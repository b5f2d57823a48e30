// A key held while the program's window stops being the active window
// (another program takes the keyboard, the window is minimised) ends its
// note at once, and its release, which reaches another program, sends
// nothing; once the window is active again the keys play without a click.
// On each test desktop, with the MIDI service's dump output.
#include "desktops.h"
#include "midilog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::MidiBytes;

constexpr e2e::PlacedKey kZ{44, "z"}; // note 48
constexpr e2e::PlacedKey kX{45, "x"}; // note 50

// Only against hangs: a sanitized program is slow to start.
constexpr auto kTimeout = std::chrono::seconds(30);

struct FocusLossCase {
    const char* name;
    std::function<bool(e2e::TestDesktop&)> loseTheKeyboard;
};

void PrintTo(const FocusLossCase& c, std::ostream* os)
{
    *os << c.name;
}

const FocusLossCase kCases[] = {
    {"AnotherProgramTakesTheFocus", [](e2e::TestDesktop& d) { return d.OtherProgramTakesTheFocus(); }},
    {"TheWindowIsMinimised", [](e2e::TestDesktop& d) { return d.MinimiseProgram(); }},
};

class FocusLossTest : public ::testing::TestWithParam<std::tuple<e2e::DesktopKind, FocusLossCase>> {
protected:
    void SetUp() override
    {
        E2E_START_DESKTOP(desktop, std::get<0>(GetParam()));
        std::string whyNot;
        dump = e2e::OutputPath(e2e::TestName() + "-dump.txt");
        std::filesystem::remove(dump);
        ASSERT_TRUE(desktop->StartProgram({"MIDI_OUTPUT=dump:" + dump}, &whyNot)) << whyNot;
        ASSERT_TRUE(WaitForDumped(2)) << "the start-up's program and volume";
    }

    std::vector<MidiBytes> Dumped() const { return testsupport::ReadDumpFile(dump); }

    bool WaitForDumped(size_t count, std::chrono::steady_clock::duration timeout = kTimeout) const
    {
        auto giveUp = std::chrono::steady_clock::now() + timeout;
        while (Dumped().size() < count) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The messages after the first `from`.
    std::vector<MidiBytes> DumpedFrom(size_t from) const
    {
        std::vector<MidiBytes> all = Dumped();
        return std::vector<MidiBytes>(all.begin() + std::min(from, all.size()), all.end());
    }

    std::unique_ptr<e2e::TestDesktop> desktop;
    std::string dump;
};

TEST_P(FocusLossTest, AHeldKeyEndsWhenTheWindowLosesTheKeyboard)
{
    const FocusLossCase& c = std::get<1>(GetParam());
    ASSERT_TRUE(desktop->KeyDown(kZ));
    ASSERT_TRUE(WaitForDumped(3));
    ASSERT_TRUE(c.loseTheKeyboard(*desktop));
    // The Note Off comes with the loss of the keyboard, not with the release.
    EXPECT_TRUE(WaitForDumped(4)) << "no Note Off while the key is held";
    ASSERT_TRUE(desktop->KeyUp(kZ));

    // Active again, the keyboard window has the keys without a click. The
    // key played then comes after anything the release of the first sent:
    // one Note On, its Note Off, and nothing for the release that went
    // elsewhere.
    ASSERT_TRUE(desktop->ActivateProgram());
    ASSERT_TRUE(desktop->KeyDown(kX));
    ASSERT_TRUE(desktop->KeyUp(kX));
    EXPECT_TRUE(WaitForDumped(6));
    EXPECT_EQ(testsupport::Hex(DumpedFrom(2)), "90 30 40\n80 30 40\n90 32 40\n80 32 40\n");
    EXPECT_EQ(desktop->CloseProgram(int(std::chrono::milliseconds(kTimeout).count())), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, FocusLossTest,
                         ::testing::Combine(::testing::ValuesIn(e2e::AllDesktops()), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return e2e::DesktopName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
