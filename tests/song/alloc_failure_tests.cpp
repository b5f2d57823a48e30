// MidiNewSong when memory runs out: whichever of its allocations fails,
// the call returns no song with nothing left allocated.
#include "heap.h"

#include <gtest/gtest.h>

#include <midiutil.h>

#include <string>

namespace {

struct FailingCase {
    const char* what;
    unsigned nth; // the zero-filled allocation that fails
};

void PrintTo(const FailingCase& c, std::ostream* os)
{
    *os << c.what;
}

class FailingAllocationTest : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingAllocationTest, LeavesNoHalfMadeSong)
{
    size_t cLive = testheap::LiveBlocks();
    testheap::FailNthCalloc(GetParam().nth);
    PSONG pSong = MidiNewSong(NULL);
    testheap::Disarm();
    EXPECT_TRUE(testheap::Failed()) << "the song needs fewer allocations";
    EXPECT_EQ(pSong, nullptr);
    // Under the sanitizers the leak check at the end sees what is left.
    EXPECT_EQ(testheap::LiveBlocks(), cLive) << "blocks left allocated";
    MidiClearSong(pSong);
}

INSTANTIATE_TEST_SUITE_P(Song, FailingAllocationTest,
                         ::testing::Values(FailingCase{"TheRecord", 1}, FailingCase{"TheName", 2},
                                           FailingCase{"TheComposer", 3}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(SongAllocationTest, ThreeAllocationsMakeTheSong)
{
    size_t cLive = testheap::LiveBlocks();
    testheap::FailNthCalloc(4);
    PSONG pSong = MidiNewSong(NULL);
    testheap::Disarm();
    ASSERT_NE(pSong, nullptr);
    EXPECT_FALSE(testheap::Failed()) << "a fourth allocation";
    if (testheap::Counted()) {
        EXPECT_EQ(testheap::LiveBlocks() - cLive, 3u);
    }
    MidiClearSong(pSong);
    EXPECT_EQ(testheap::LiveBlocks(), cLive);
}

} // namespace
