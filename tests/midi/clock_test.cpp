// The service clock: a millisecond counter that runs only between MIDITimer
// start and stop, readable from any thread.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace miditest;

namespace {

// Sets the service up on the capture output without starting the timer. The service stores the
// address of its counter in time, and the tests read the counter through that pointer.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        midiseam::UseCaptureOutput();
        MIDISETUP setup = {};
        setup.ulStructLength = 28;
        setup.ppulMIDICurrentTime = &time;
        ASSERT_EQ(MIDISetup(&setup, 0), MIDI_SUCCESS);
        ASSERT_NE(time, nullptr);
    }
    void TearDown() override { midiseam::Reset(); }

    // Waits (on another thread, as the playback thread reads it) until the
    // counter reaches at least value; false on timeout. Checks on the way
    // that the counter never goes back.
    bool ReachesOnAnotherThread(ULONG value)
    {
        bool reached = false;
        bool monotonic = true;
        std::thread reader([&] {
            ULONG last = MIDIReadTime(time);
            // Timed on the steady clock, so a service counter that stands still ends the loop
            // after 20 seconds instead of hanging the test.
            auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < giveUp) {
                ULONG now = MIDIReadTime(time);
                monotonic = monotonic && now >= last;
                last = now;
                if (now >= value) {
                    reached = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // The join puts the reader's writes to reached and monotonic before their use below. The
        // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        reader.join();
        EXPECT_TRUE(monotonic);
        return reached;
    }

    ULONG* time = nullptr;
};

TEST_F(ClockTest, CounterStandsStillUntilStarted)
{
    ULONG before = MIDIReadTime(time);
    TimerSleep(30, 0);
    EXPECT_EQ(MIDIReadTime(time), before);
}

TEST_F(ClockTest, CounterRunsBetweenStartAndStop)
{
    ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
    ASSERT_TRUE(ReachesOnAnotherThread(300));
    ASSERT_EQ(MIDITimer(MIDI_STOP_TIMER, 0), MIDI_SUCCESS);
    ULONG stopped = MIDIReadTime(time);
    EXPECT_GE(stopped, 300u);
    TimerSleep(30, 0);
    EXPECT_EQ(MIDIReadTime(time), stopped);

    // A new start counts from 0 again.
    ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
    // stopped is at least 300, so a counter that went on from its old value would fail here, while
    // one restarted from 0 has some 300 ms to pass.
    EXPECT_LT(MIDIReadTime(time), stopped);
    EXPECT_TRUE(ReachesOnAnotherThread(5));
}

TEST_F(ClockTest, StartWhileRunningKeepsCounting)
{
    ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
    ASSERT_TRUE(ReachesOnAnotherThread(50));
    ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
    // A second start that reset the counter would give a reading near 0 here.
    EXPECT_GE(MIDIReadTime(time), 50u);
}

TEST_F(ClockTest, DeliveryTimesCountFromTheStart)
{
    Connection c = Connect();
    // The test relies on Connect to leave the clock running. The wait puts the first delivery at
    // 300000 microseconds or later, far above the time of the message sent just after the restart.
    ASSERT_TRUE(ReachesOnAnotherThread(300));
    ULONG stamp = Now(c);
    ASSERT_EQ(Send(Message(c.app, stamp, 0x90, 60, 100)), MIDI_SUCCESS);
    ASSERT_EQ(MIDITimer(MIDI_STOP_TIMER, 0), MIDI_SUCCESS);
    ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
    ASSERT_EQ(Send(Message(c.app, 0, 0x80, 60, 0)), MIDI_SUCCESS);

    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_GE(delivered[0].usDelivered, uint64_t(stamp) * 1000);
    EXPECT_LT(delivered[1].usDelivered, delivered[0].usDelivered) << "the restart is the new origin";
}

TEST(TimerSleep, SleepsTheCallingThread)
{
    // Only the lower bound is checked, as a sleep may last longer on a busy machine.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TimerSleep(20, 0), MIDI_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
