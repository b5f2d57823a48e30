// The beep's sample generator on its own.

#include "tone.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the generator by value, so each call starts from the state the caller's copy has. The
// chunk may exceed the buffer: Fill has to stop at the tone's end.
std::vector<int16_t> Render(base::ToneGenerator tone, size_t chunk)
{
    std::vector<int16_t> out(tone.TotalFrames() + 7, 0x7fff);
    size_t at = 0;
    while (size_t n = tone.Fill(out.data() + at, chunk))
        at += n;
    out.resize(at);
    return out;
}

// A beep is written in buffer-sized pieces; where they are cut must not show
// in the samples.
TEST(ToneGenerator, PiecesJoinWithoutASeam)
{
    const base::ToneGenerator tone(523, 250, 48000);
    const std::vector<int16_t> whole = Render(tone, 1 << 20);
    // 48000 frames a second for 250 ms make 12000.
    ASSERT_EQ(whole.size(), 12000u);
    for (size_t chunk : {1, 7, 1024})
        EXPECT_EQ(Render(tone, chunk), whole) << "pieces of " << chunk;
}

TEST(ToneGenerator, FrequencyTooHighForTheRateIsSilence)
{
    // 24000 Hz is half the sample rate, the first frequency that counts as too high.
    const std::vector<int16_t> samples = Render(base::ToneGenerator(24000, 20, 48000), 1024);
    ASSERT_EQ(samples.size(), 960u);
    for (int16_t v : samples)
        ASSERT_EQ(v, 0);
}

TEST(ToneGenerator, ShortTonesStillStartAndEndAtZero)
{
    for (unsigned ms : {0u, 1u, 3u}) {
        const std::vector<int16_t> samples = Render(base::ToneGenerator(1000, ms, 48000), 1024);
        // 48 frames per millisecond: 0 ms gives no samples, 3 ms gives 144.
        ASSERT_EQ(samples.size(), ms * 48u) << ms << " ms";
        if (!samples.empty()) {
            EXPECT_EQ(samples.front(), 0) << ms << " ms";
            EXPECT_EQ(samples.back(), 0) << ms << " ms";
        }
    }
}

} // namespace
