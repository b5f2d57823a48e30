// Timed delivery: due messages at once on the caller's thread, later ones at
// their time, in time order and in sending order among equal times; pending
// messages dropped when their route goes away.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace miditest;

namespace {

constexpr ULONG kCanRecv = MIDI_INST_ATTR_CAN_RECV;
constexpr int kTimeoutMs = 20000; // only against hangs

// Connects an application to the capture output before each test. The clock is running after
// Connect, so a stamp above Now(c) makes a message wait and any other stamp makes it due.
class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        midiseam::UseCaptureOutput();
        c = Connect();
    }
    void TearDown() override { midiseam::Reset(); }

    Connection c;
};

// Messages with a time offset and a tag (the note), sent in table order.
struct Timed {
    // Milliseconds after the common base time of the test.
    ULONG offset;
    BYTE note;
};

TEST_F(DeliveryTest, LaterMessagesArriveInTimeThenSendingOrder)
{
    const Timed sent[] = {{60, 1}, {20, 2}, {40, 3}, {20, 4}, {0, 5}, {60, 6}, {40, 7}, {20, 8}};
    // Sorted by offset, with ties in table order: 0 gives 5, 20 gives 2, 4, 8, 40 gives 3, 7 and
    // 60 gives 1, 6.
    const BYTE expected[] = {5, 2, 4, 8, 3, 7, 1, 6};
    // The 100 ms of lead let the whole table be queued before its first message falls due;
    // otherwise sending order could decide the result.
    ULONG base = Now(c) + 100;
    for (const auto& t : sent)
        ASSERT_EQ(Send(Message(c.app, base + t.offset, 0x90, t.note, 100)), MIDI_SUCCESS);

    ASSERT_TRUE(midiseam::WaitForDeliveries(std::size(sent), kTimeoutMs));
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), std::size(sent));
    for (size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((delivered[i].ulMessage >> 8) & 0xFF, expected[i]);
        // Stamps are in milliseconds and delivery times in microseconds, hence the factor 1000.
        EXPECT_GE(delivered[i].usDelivered, uint64_t(delivered[i].ulStamp) * 1000) << "delivered early";
        EXPECT_EQ(delivered[i].source, c.app);
        EXPECT_EQ(delivered[i].target, c.hardware);
    }
    EXPECT_EQ(midiseam::PendingCount(), 0u);
}

TEST_F(DeliveryTest, DueMessageIsDeliveredBeforeTheCallReturns)
{
    // Stamped now, in the past, and (clock stopped) far ahead: all due.
    ASSERT_EQ(Send(Message(c.app, Now(c), 0x90, 0x30, 0x40, 0x7E)), MIDI_SUCCESS);
    // Read without waiting: the message must already be in the log when Send returns.
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].ulMessage, 0x7E403090u) << "all four bytes, status lowest";

    ASSERT_EQ(Send(Message(c.app, 0, 0xC3, 5)), MIDI_SUCCESS);
    EXPECT_EQ(midiseam::TakeDelivered().size(), 1u);

    ASSERT_EQ(MIDITimer(MIDI_STOP_TIMER, 0), MIDI_SUCCESS);
    // With the clock stopped nothing would ever bring this time about, so the message goes out at
    // once and keeps its stamp.
    ASSERT_EQ(Send(Message(c.app, 1000000, 0x80, 0x30, 0)), MIDI_SUCCESS);
    delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].ulStamp, 1000000u);
    EXPECT_EQ(midiseam::PendingCount(), 0u);
}

// No byte that an output would take for a status byte of its own may leave
// as a data byte; the bytes a message does not use are not looked at.
TEST_F(DeliveryTest, OnlyChannelMessagesWithDataBytesBelow128AreDelivered)
{
    struct Case {
        BYTE status, data1, data2, data3;
        bool accepted;
    };
    // 0xC2 and 0xD0 carry one data byte, so 0xFF after 0x05 is ignored, while 0xC8 as the first
    // data byte is refused. 0xE5 uses two, so only its last byte is free. 0x7F is no status byte,
    // and 0xF8 is a status byte but not a channel message.
    const Case cases[] = {
        {0x90, 0x3C, 0x7F, 0x00, true},  {0x90, 0x80, 0x40, 0x00, false}, {0x90, 0x3C, 0x80, 0x00, false},
        {0xB0, 0x07, 0xFF, 0x00, false}, {0xE5, 0x7F, 0x7F, 0xFF, true},  {0xC2, 0x05, 0xFF, 0xFF, true},
        {0xC2, 0xC8, 0x00, 0x00, false}, {0xD0, 0x7F, 0x90, 0x00, true},  {0xD0, 0xFF, 0x00, 0x00, false},
        {0x7F, 0x00, 0x00, 0x00, false}, {0xF8, 0x00, 0x00, 0x00, false}, {0x80, 0x00, 0x00, 0x00, true},
    };
    std::vector<ULONG> expected;
    for (const Case& t : cases) {
        MESSAGE m = Message(c.app, Now(c), t.status, t.data1, t.data2, t.data3);
        SCOPED_TRACE(testing::Message() << std::hex << m.msg.ulMessage);
        EXPECT_EQ(Send(m), t.accepted ? MIDI_SUCCESS : ULONG(MIDIERR_INVALID_PARAMETER));
        // An accepted message is expected unchanged, including the bytes its status does not use.
        if (t.accepted)
            expected.push_back(m.msg.ulMessage);
    }
    std::vector<ULONG> got;
    for (const auto& d : midiseam::TakeDelivered())
        got.push_back(d.ulMessage);
    EXPECT_EQ(got, expected);
}

// The same record is overwritten while its earlier contents still wait, so the service has to work
// from a copy. Stamps 50 and 30 ms ahead also make note 2 arrive before note 1.
TEST_F(DeliveryTest, RecordIsFreeForReuseWhenTheCallReturns)
{
    MESSAGE m = Message(c.app, Now(c) + 50, 0x90, 1, 100);
    ASSERT_EQ(MIDISendMessages(&m, 1, 0), MIDI_SUCCESS);
    m = Message(c.app, Now(c) + 30, 0x90, 2, 100);
    ASSERT_EQ(MIDISendMessages(&m, 1, 0), MIDI_SUCCESS);
    m = Message(0, 0, 0, 0);
    ASSERT_TRUE(midiseam::WaitForDeliveries(2, kTimeoutMs));
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ((delivered[0].ulMessage >> 8) & 0xFF, 2u);
    EXPECT_EQ((delivered[1].ulMessage >> 8) & 0xFF, 1u);
}

TEST_F(DeliveryTest, ManyMessagesInOneCall)
{
    ULONG base = Now(c) + 40;
    // Stamp 0 is already due, so note 2 leaves first; then note 3 at base and note 1 at base + 10.
    // The order within the batch does not decide.
    MESSAGE batch[] = {Message(c.app, base + 10, 0x90, 1, 100), Message(c.app, 0, 0x90, 2, 100),
                       Message(c.app, base, 0x90, 3, 100)};
    ASSERT_EQ(MIDISendMessages(batch, 3, 0), MIDI_SUCCESS);
    ASSERT_TRUE(midiseam::WaitForDeliveries(3, kTimeoutMs));
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ((delivered[0].ulMessage >> 8) & 0xFF, 2u);
    EXPECT_EQ((delivered[1].ulMessage >> 8) & 0xFF, 3u);
    EXPECT_EQ((delivered[2].ulMessage >> 8) & 0xFF, 1u);
}

TEST_F(DeliveryTest, DueMessageFollowsAnEarlierQueuedOneOfTheSameTime)
{
    // The queued message falls due just as the live one is sent: whichever
    // thread delivers it, it must come first.
    for (BYTE round = 0; round < 20; ++round) {
        // Only 5 ms ahead, so the service's own delivery and the second Send meet at nearly the
        // same moment; the rounds repeat this to give the race many chances.
        ULONG due = Now(c) + 5;
        ASSERT_EQ(Send(Message(c.app, due, 0x90, round, 1)), MIDI_SUCCESS);
        // Yields instead of sleeping, since a sleep could overshoot and let the queued message go
        // out well before the second one is sent.
        while (Now(c) < due)
            std::this_thread::yield();
        ASSERT_EQ(Send(Message(c.app, due, 0x90, round, 2)), MIDI_SUCCESS);
        ASSERT_TRUE(midiseam::WaitForDeliveries(2, kTimeoutMs));
        auto delivered = midiseam::TakeDelivered();
        ASSERT_EQ(delivered.size(), 2u);
        // The second data byte tells the two apart: 1 was queued, 2 was sent when due.
        EXPECT_EQ(delivered[0].ulMessage >> 16, 1u);
        EXPECT_EQ(delivered[1].ulMessage >> 16, 2u);
    }
}

TEST_F(DeliveryTest, StoppingTheClockDeliversWhatWaits)
{
    // Both stamps lie far beyond the length of the test, so only the stop can deliver these
    // messages. They still leave in time order, note 2 before note 1.
    ASSERT_EQ(Send(Message(c.app, Now(c) + 100000, 0x90, 1, 100)), MIDI_SUCCESS);
    ASSERT_EQ(Send(Message(c.app, Now(c) + 50000, 0x90, 2, 100)), MIDI_SUCCESS);
    EXPECT_EQ(midiseam::PendingCount(), 2u);
    EXPECT_TRUE(midiseam::TakeDelivered().empty());
    ASSERT_EQ(MIDITimer(MIDI_STOP_TIMER, 0), MIDI_SUCCESS);
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ((delivered[0].ulMessage >> 8) & 0xFF, 2u);
    EXPECT_EQ((delivered[1].ulMessage >> 8) & 0xFF, 1u);
}

// Each thread tags its messages with its channel and a running number in
// the two data bytes.
MESSAGE Tagged(const Connection& c, ULONG time, int thread, int number)
{
    // The number is split into two 7-bit halves to keep both data bytes below 128: 300 becomes 44
    // and 2, as 2 * 128 + 44 = 300. It must stay below 16384, and thread below 16 to fit the
    // channel bits.
    return Message(c.app, time, BYTE(0xB0 | thread), BYTE(number & 0x7F), BYTE(number >> 7));
}

// Puts the number back together from the two halves made by Tagged.
int NumberOf(const midiseam::Delivery& d)
{
    return int((d.ulMessage >> 8) & 0x7F) | int(((d.ulMessage >> 16) & 0x7F) << 7);
}

// Returns only after both threads have ended, so the body may refer to the caller's locals and the
// log can be read afterwards.
void SendFromTwoThreads(const std::function<void(int thread)>& body)
{
    std::thread first(body, 0);
    std::thread second(body, 1);
    first.join();
    second.join();
}

TEST_F(DeliveryTest, TwoThreadsSendingDueMessagesAtOnce)
{
    constexpr int kEach = 2000;
    SendFromTwoThreads([&](int thread) {
        for (int n = 0; n < kEach; ++n)
            Send(Tagged(c, Now(c), thread, n));
    });
    // No wait is needed: each message was due, so it was delivered within its Send, and both
    // threads have ended.
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), size_t(2 * kEach));
    // The number expected next from each thread. The threads may interleave freely, but within one
    // thread a lost, doubled or reordered message breaks the count.
    int next[2] = {0, 0};
    for (const auto& d : delivered) {
        int thread = d.ulMessage & 0x0F;
        ASSERT_EQ(NumberOf(d), next[thread]) << "thread " << thread;
        ++next[thread];
    }
}

TEST_F(DeliveryTest, TwoThreadsSendingLaterMessagesAtOnce)
{
    constexpr int kEach = 400;
    ULONG base = Now(c) + 50;
    SendFromTwoThreads([&](int thread) {
        // Twenty messages in a row share a stamp, so the 400 numbers spread over base to base + 19
        // and both threads use the same stamps. Order among equal times is thus tested heavily.
        for (int n = 0; n < kEach; ++n)
            Send(Tagged(c, base + ULONG(n / 20), thread, n));
    });
    ASSERT_TRUE(midiseam::WaitForDeliveries(2 * kEach, kTimeoutMs));
    auto delivered = midiseam::TakeDelivered();
    ASSERT_EQ(delivered.size(), size_t(2 * kEach));
    int next[2] = {0, 0};
    for (size_t i = 0; i < delivered.size(); ++i) {
        const auto& d = delivered[i];
        int thread = d.ulMessage & 0x0F;
        ASSERT_EQ(NumberOf(d), next[thread]) << "thread " << thread;
        ++next[thread];
        if (i > 0) {
            // Time order must hold across the two threads together, not just within each one.
            ASSERT_GE(d.ulStamp, delivered[i - 1].ulStamp);
        }
        ASSERT_GE(d.usDelivered, uint64_t(d.ulStamp) * 1000);
    }
}

// A message waits while its route changes; stopping the clock then
// delivers whatever may still be delivered, at once.
struct RouteChange {
    // Also used as the name of the test case, so it may hold only letters, digits and underscores.
    const char* what;
    std::function<void(const Connection&, MINSTANCE a)> change;
    // Listed in the order of delivery, as the test compares the whole sequence.
    std::vector<size_t> receivers; // indexes of A and B that still get it
};

// GoogleTest finds this by argument type and uses it to print the parameter instead of its raw
// bytes.
void PrintTo(const RouteChange& c, std::ostream* os)
{
    *os << c.what;
}

// Gives one application two outputs, A and B, so that a change to A's route can be seen to leave
// B's copy of the waiting message alone.
class PendingDropTest : public ::testing::TestWithParam<RouteChange> {
protected:
    void SetUp() override
    {
        midiseam::Configure({"Application", "Hardware"}, {{"A", 1, kCanRecv}, {"B", 1, kCanRecv}});
        // Taken before Connect, while the configured outputs A and B are the first two instances
        // in the list.
        outputs = {Instances()[0].minstance, Instances()[1].minstance};
        c = Connect();
        // Connect has already linked A; B needs its own link and has to be enabled before it
        // receives anything.
        ASSERT_EQ(MIDIAddLink(c.app, outputs[1], 0, 0), MIDI_SUCCESS);
        ASSERT_EQ(MIDIEnableInstance(outputs[1], 1), MIDI_SUCCESS);
    }
    void TearDown() override { midiseam::Reset(); }

    Connection c;
    std::vector<MINSTANCE> outputs;
};

TEST_P(PendingDropTest, ChangeAppliesToMessagesStillWaiting)
{
    // Far enough ahead that the message is still waiting when the route changes.
    ASSERT_EQ(Send(Message(c.app, Now(c) + 100000, 0x90, 60, 100)), MIDI_SUCCESS);
    GetParam().change(c, outputs[0]);
    MIDITimer(MIDI_STOP_TIMER, 0); // already stopped after a new layout
    std::vector<MINSTANCE> expected;
    for (size_t index : GetParam().receivers)
        expected.push_back(outputs[index]);
    std::vector<MINSTANCE> got;
    for (const auto& d : midiseam::TakeDelivered())
        got.push_back(d.target);
    // Compares targets and order together, so a copy too many fails just like a missing one.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(midiseam::PendingCount(), 0u);
}

// "Nothing" is the control case, in which both outputs receive. Unlinking or disabling A leaves B
// alone, while deleting the source or setting up a new layout drops the message for both.
INSTANTIATE_TEST_SUITE_P(
    Changes, PendingDropTest,
    ::testing::Values(RouteChange{"Nothing", [](const Connection&, MINSTANCE) {}, {0, 1}},
                      RouteChange{"Unlink", [](const Connection& c, MINSTANCE a) { MIDIRemoveLink(c.app, a, 0, 0); },
                                  {1}},
                      RouteChange{"Disable", [](const Connection&, MINSTANCE a) { MIDIDisableInstance(a, 1); }, {1}},
                      RouteChange{"DeleteSource", [](const Connection& c, MINSTANCE) { MIDIDeleteInstance(c.app, 0); },
                                  {}},
                      RouteChange{"Reconfigure", [](const Connection&, MINSTANCE) { midiseam::UseCaptureOutput(); },
                                  {}}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
