// DosBeep as the program and other modules' tests see it: recorded through
// the seam, and as long as the tone.

#include <bsedos.h>
#include <testing/base_seam.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Tests compare the whole record of beeps, so each starts by emptying it. Instant mode is a
// setting of the seam that outlasts a test, so it is switched off again afterwards.
class BeepTest : public ::testing::Test {
protected:
    void SetUp() override { baseseam::TakeBeeps(); }
    void TearDown() override { baseseam::SetBeepsInstant(false); }
};

TEST_F(BeepTest, EachBeepIsRecordedInOrderAndTakenOnce)
{
    baseseam::SetBeepsInstant(true);
    EXPECT_EQ(DosBeep(500, 50), NO_ERROR);
    EXPECT_EQ(DosBeep(200, 60), NO_ERROR);
    EXPECT_EQ(DosBeep(500, 50), NO_ERROR);
    const std::vector<baseseam::Beep> expected{{500, 50}, {200, 60}, {500, 50}};
    EXPECT_EQ(baseseam::TakeBeeps(), expected);
    // The first take emptied the record.
    EXPECT_TRUE(baseseam::TakeBeeps().empty());
}

// Instant mode stays off here, since the real length is what is measured.
TEST_F(BeepTest, ReturnsNoEarlierThanTheToneEnds)
{
    for (ULONG ulDuration : {ULONG(0), ULONG(60), ULONG(150)}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DosBeep(440, ulDuration), NO_ERROR);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Only the lower bound is checked: a busy scheduler may make the call return later, but
        // never rightly earlier.
        EXPECT_GE(elapsed, std::chrono::milliseconds(ulDuration)) << ulDuration << " ms";
    }
    const std::vector<baseseam::Beep> expected{{440, 0}, {440, 60}, {440, 150}};
    EXPECT_EQ(baseseam::TakeBeeps(), expected);
}

TEST_F(BeepTest, FrequencyOutsideTheRangeIsRefusedAndNotRecorded)
{
    baseseam::SetBeepsInstant(true);
    struct Case {
        ULONG ulFrequency;
        APIRET rc;
    };
    // The values on both sides of each limit: 37 and 32767 are the lowest and highest frequencies
    // accepted.
    const Case cases[] = {{0, ERROR_INVALID_FREQUENCY}, {36, ERROR_INVALID_FREQUENCY},
                          {37, NO_ERROR},               {32767, NO_ERROR},
                          {32768, ERROR_INVALID_FREQUENCY}};
    for (const Case& c : cases)
        EXPECT_EQ(DosBeep(c.ulFrequency, 10), c.rc) << c.ulFrequency << " Hz";
    // Of the five calls, only the two accepted ones leave a record.
    const std::vector<baseseam::Beep> expected{{37, 10}, {32767, 10}};
    EXPECT_EQ(baseseam::TakeBeeps(), expected);
}

} // namespace
