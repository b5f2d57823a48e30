// MidiNewSong when memory runs out: the n-th allocation fails, and the call
// returns no song with nothing left allocated. The sanitizers bring their own
// allocators, so this needs the plain build.
#include <gtest/gtest.h>

#include <midiutil.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <cstddef>
#include <set>

extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {
bool g_fArmed = false;
int g_iCallsLeft = 0;            // allocations that still succeed while armed
std::set<void*>* g_pLive = nullptr; // blocks handed out while armed, not yet freed
} // namespace

extern "C" void* calloc(size_t n, size_t size)
{
    if (!g_fArmed)
        return __libc_calloc(n, size);
    g_fArmed = false; // the bookkeeping below allocates
    void* p = nullptr;
    if (g_iCallsLeft-- > 0) {
        p = __libc_calloc(n, size);
        g_pLive->insert(p);
    }
    g_fArmed = true;
    return p;
}

extern "C" void free(void* p)
{
    if (g_fArmed && p) {
        g_fArmed = false;
        g_pLive->erase(p);
        g_fArmed = true;
    }
    __libc_free(p);
}

namespace {

class FailingAllocation : public ::testing::TestWithParam<int> {};

TEST_P(FailingAllocation, LeavesNoHalfMadeSong)
{
    std::set<void*> live;
    g_pLive = &live;
    g_iCallsLeft = GetParam();
    g_fArmed = true;
    PSONG pSong = MidiNewSong(NULL);
    g_fArmed = false;
    EXPECT_EQ(pSong, nullptr);
    EXPECT_TRUE(live.empty()) << live.size() << " block(s) left allocated";
    MidiClearSong(pSong);
}

// The record, the name and the composer: each one failing in turn.
INSTANTIATE_TEST_SUITE_P(Song, FailingAllocation, ::testing::Values(0, 1, 2));

TEST(SongAllocation, ThreeSucceedingAllocationsMakeTheSong)
{
    std::set<void*> live;
    g_pLive = &live;
    g_iCallsLeft = 3;
    g_fArmed = true;
    PSONG pSong = MidiNewSong(NULL);
    g_fArmed = false;
    ASSERT_NE(pSong, nullptr);
    EXPECT_EQ(live.size(), 3u);
    MidiClearSong(pSong);
}

} // namespace

#endif
