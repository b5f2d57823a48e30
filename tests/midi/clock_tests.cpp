// The service clock: a millisecond counter that runs only between MIDITimer
// start and stop, readable from any thread.
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using namespace miditest;

namespace {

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
    EXPECT_LT(MIDIReadTime(time), stopped);
    EXPECT_TRUE(ReachesOnAnotherThread(5));
}

TEST_F(ClockTest, StartWhileRunningKeepsCounting)
{
    ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
    ASSERT_TRUE(ReachesOnAnotherThread(50));
    ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
    EXPECT_GE(MIDIReadTime(time), 50u);
}

TEST_F(ClockTest, DeliveryTimesCountFromTheStart)
{
    Connection c = Connect();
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

// Whole milliseconds from a to b on the steady clock (the service clock's
// own time base); 0 when b is not after a.
ULONG WholeMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return b > a ? ULONG(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count()) : 0;
}

// Raises latest to value unless it is higher already.
void RaiseTo(std::atomic<ULONG>& latest, ULONG value)
{
    ULONG seen = latest.load();
    while (seen < value && !latest.compare_exchange_weak(seen, value)) {
    }
}

// What the readers of one run of the timer found wrong, and one example.
struct Faults {
    std::atomic<int> behind{0}, ahead{0}, back{0}, notFrozen{0};
    std::atomic<uint64_t> example{0}; // reading << 32 | bound
    void Note(std::atomic<int>& kind, ULONG reading, ULONG bound)
    {
        if (kind++ == 0)
            example = uint64_t(reading) << 32 | bound;
    }
};

// Readers on several threads, as the keyboard window, the playback thread
// and the service read it at once, while the timer runs and across its
// stop. The clock started somewhere between two steady-clock readings
// around MIDITimer, so a reading taken between a and b must lie between the
// whole milliseconds from the later of them to a and from the earlier to b:
// not one millisecond stale, never ahead. No reading is below one that
// returned before it began, on any thread; and once the stop has returned,
// every reading is the frozen value, which no earlier reading exceeded.
TEST_F(ClockTest, EveryReaderGetsTheCurrentMillisecond)
{
    using Steady = std::chrono::steady_clock;
    constexpr int kReaders = 4;
    for (int run = 0; run < 8; ++run) {
        Steady::time_point started0 = Steady::now();
        ASSERT_EQ(MIDITimer(MIDI_START_TIMER, 0), MIDI_SUCCESS);
        Steady::time_point started1 = Steady::now();

        std::atomic<ULONG> latest{0};
        std::atomic<bool> stopping{false}, stopped{false}, done{false};
        std::atomic<ULONG> frozen{0};
        std::atomic<long> runningReads{0};
        Faults faults;
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i)
            readers.emplace_back([&] {
                while (!done) {
                    bool afterStop = stopped;
                    ULONG floor = latest;
                    Steady::time_point a = Steady::now();
                    ULONG reading = MIDIReadTime(time);
                    Steady::time_point b = Steady::now();
                    if (reading < floor)
                        faults.Note(faults.back, reading, floor);
                    if (reading > WholeMs(started0, b))
                        faults.Note(faults.ahead, reading, WholeMs(started0, b));
                    if (afterStop && reading != frozen)
                        faults.Note(faults.notFrozen, reading, frozen);
                    if (!stopping) { // the stop had not begun when the reading ended
                        if (reading < WholeMs(started1, a))
                            faults.Note(faults.behind, reading, WholeMs(started1, a));
                        ++runningReads;
                    }
                    RaiseTo(latest, reading);
                }
            });
        TimerSleep(25, 0);
        stopping = true;
        Steady::time_point stop0 = Steady::now();
        ASSERT_EQ(MIDITimer(MIDI_STOP_TIMER, 0), MIDI_SUCCESS);
        Steady::time_point stop1 = Steady::now();
        ULONG value = MIDIReadTime(time);
        frozen = value;
        ULONG highestBeforeStop = latest;
        stopped = true;
        TimerSleep(3, 0);
        done = true;
        for (auto& reader : readers)
            reader.join();

        SCOPED_TRACE("run " + std::to_string(run) + ", example reading/bound " +
                     std::to_string(faults.example >> 32) + "/" + std::to_string(faults.example & 0xFFFFFFFF));
        EXPECT_EQ(faults.behind, 0) << "readings a whole millisecond stale";
        EXPECT_EQ(faults.ahead, 0) << "readings ahead of the clock";
        EXPECT_EQ(faults.back, 0) << "readings below an earlier one";
        EXPECT_EQ(faults.notFrozen, 0) << "readings after the stop other than its value";
        EXPECT_LE(highestBeforeStop, value) << "a reading above the frozen value";
        EXPECT_GE(value, WholeMs(started1, stop0));
        EXPECT_LE(value, WholeMs(started0, stop1));
        EXPECT_GT(runningReads, 0);
    }
}

TEST(TimerSleep, SleepsTheCallingThread)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TimerSleep(20, 0), MIDI_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
