// Keys play by their place and show the labels of the layout in use, on
// each test desktop: a US and a German keymap at start, and a switch while
// the program runs (a new keymap, or the next group of a keymap with two)
// relabels the keys and changes nothing else.
#include "desktop.h"
#include "desktops.h"
#include "midilog.h"
#include "pixels.h"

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
using testsupport::pixels::KeyLabelMismatch;

// Only against hangs: a sanitized program is slow to start.
constexpr auto kTimeout = std::chrono::seconds(30);

// The labels of the white keys from the lowest, then of the black keys.
struct Labels {
    std::u32string white;
    std::u32string black;
};
const Labels kUs{U"zxcvbnm,./qwertyuiop[", U"sdghjl;2346790-"};
const Labels kDe{U"yxcvbnm,.-qwertzuiop\u00FC", U"sdghjl\u00F62346790\u00DF"};

struct LayoutCase {
    const char* name;
    const char* layouts;
    Labels labels;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

const LayoutCase kLayouts[] = {
    {"US", "us", kUs},
    {"German", "de", kDe},
};

// Keys by their place, with the note each plays whatever the layout: the
// corners of the rows and the keys whose letters move between layouts.
struct PlayedKey {
    e2e::PlacedKey key;
    unsigned note;
};
const PlayedKey kPlayed[] = {
    {{44, "z"}, 48}, {{21, "y"}, 74}, {{39, ";"}, 63}, {{53, "/"}, 64},
    {{16, "q"}, 65}, {{26, "["}, 83}, {{3, "2"}, 66},  {{12, "-"}, 82},
};

class LayoutTest : public ::testing::Test {
protected:
    void Start(e2e::DesktopKind kind, const char* layouts)
    {
        E2E_START_DESKTOP(desktop, kind);
        ASSERT_TRUE(desktop->SetLayout(layouts));
        dump = e2e::OutputPath(e2e::TestName() + "-dump.txt");
        std::filesystem::remove(dump);
        std::string whyNot;
        ASSERT_TRUE(desktop->StartProgram({"MIDI_OUTPUT=dump:" + dump}, &whyNot)) << whyNot;
        ASSERT_TRUE(WaitForDumped(2)) << "the start-up's program and volume";
    }

    std::vector<MidiBytes> Dumped() const { return testsupport::ReadDumpFile(dump); }

    bool WaitForDumped(size_t count) const
    {
        return testsupport::WaitFor([&] { return Dumped().size() >= count; }, kTimeout);
    }

    // The labels shown once they are these (a relabelling comes a moment
    // after the switch); what differs otherwise.
    std::string WaitForLabels(const Labels& labels)
    {
        std::string mismatch;
        testsupport::WaitFor(
            [&] {
                QImage picture = desktop->ProgramPicture();
                picture.save(QString::fromStdString(e2e::OutputPath(e2e::TestName() + "-keyboard.png")));
                return (mismatch = KeyLabelMismatch(picture, labels.white, labels.black)).empty();
            },
            std::chrono::seconds(10));
        return mismatch;
    }

    // Each key pressed and let go plays its note.
    void ExpectNotesByPlace()
    {
        size_t before = Dumped().size();
        std::string expected;
        for (const PlayedKey& k : kPlayed) {
            ASSERT_TRUE(desktop->KeyDown(k.key));
            ASSERT_TRUE(desktop->KeyUp(k.key));
            char line[32];
            snprintf(line, sizeof line, "90 %02x 40\n80 %02x 40\n", k.note, k.note);
            expected += line;
        }
        ASSERT_TRUE(WaitForDumped(before + 2 * std::size(kPlayed)));
        std::vector<MidiBytes> all = Dumped();
        EXPECT_EQ(testsupport::Hex(std::vector<MidiBytes>(all.begin() + long(before), all.end())), expected);
    }

    std::unique_ptr<e2e::TestDesktop> desktop;
    std::string dump;
};

class LayoutAtStartTest : public LayoutTest,
                          public ::testing::WithParamInterface<std::tuple<e2e::DesktopKind, LayoutCase>> {};

TEST_P(LayoutAtStartTest, KeysPlayByPlaceAndShowTheLayoutsLabels)
{
    const LayoutCase& c = std::get<1>(GetParam());
    Start(std::get<0>(GetParam()), c.layouts);
    EXPECT_EQ(WaitForLabels(c.labels), "");
    ExpectNotesByPlace();
    EXPECT_EQ(desktop->CloseProgram(int(std::chrono::milliseconds(kTimeout).count())), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, LayoutAtStartTest,
                         ::testing::Combine(::testing::ValuesIn(e2e::AllDesktops()), ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) {
                             return e2e::DesktopName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// A switch while the program runs, with a key held through it: the labels
// follow, the held key's note goes on and ends with its release, and the
// keys go on playing by place.
struct SwitchCase {
    const char* name;
    const char* startLayouts;
    std::function<bool(e2e::TestDesktop&)> doSwitch;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

const SwitchCase kSwitches[] = {
    {"NewKeymap", "us", [](e2e::TestDesktop& d) { return d.SetLayout("de"); }},
    {"NextGroup", "us,de", [](e2e::TestDesktop& d) { return d.NextGroup(); }},
};

class LayoutSwitchTest : public LayoutTest,
                         public ::testing::WithParamInterface<std::tuple<e2e::DesktopKind, SwitchCase>> {};

TEST_P(LayoutSwitchTest, RelabelsTheKeysAndChangesNothingElse)
{
    const SwitchCase& c = std::get<1>(GetParam());
    Start(std::get<0>(GetParam()), c.startLayouts);
    EXPECT_EQ(WaitForLabels(kUs), "");
    constexpr e2e::PlacedKey kB{48, "b"}; // note 55
    ASSERT_TRUE(desktop->KeyDown(kB));
    ASSERT_TRUE(WaitForDumped(3));
    ASSERT_TRUE(c.doSwitch(*desktop));
    EXPECT_EQ(WaitForLabels(kDe), "");
    ASSERT_TRUE(desktop->KeyUp(kB));
    ASSERT_TRUE(WaitForDumped(4));
    EXPECT_EQ(testsupport::Hex(Dumped()), "c0 00 00\nb0 07 7f\n90 37 40\n80 37 40\n")
        << "the switch sent nothing and left the held note alone";
    ExpectNotesByPlace();
    EXPECT_EQ(desktop->CloseProgram(int(std::chrono::milliseconds(kTimeout).count())), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, LayoutSwitchTest,
                         ::testing::Combine(::testing::ValuesIn(e2e::AllDesktops()), ::testing::ValuesIn(kSwitches)),
                         [](const auto& info) {
                             return e2e::DesktopName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
