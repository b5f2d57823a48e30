// The service's MIDI input on a real JACK server: a JACK client of the
// test's own writes into the input port, the capture output of the test
// seam shows what the service played, and MIDIReadInput what it kept for
// the program. The JACK tests need the server of scripts/test-env.sh.
#include "jackpeer.h"
#include "jacksource.h"
#include "support.h"
#include "needs.h"

#include <inputqueue.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace miditest;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr int kTimeoutMs = 20000; // only against hangs
constexpr long kFramesPerMs = 48; // the test server runs at 48000 Hz

std::atomic<int> g_notified{0};
void CountNotification(PVOID)
{
    g_notified.fetch_add(1);
}

class JackInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingJackServer());
        midiseam::UseCaptureOutput();
        midiseam::UseRealInputPorts(true);
        owner = "midi_input_" + std::to_string(getpid());
        connection = Connect(owner.c_str());
        g_notified = 0;
    }

    void TearDown() override
    {
        MIDICloseInput(0);
        source.reset();
        midiseam::Reset();
    }

    // Opens the input on channel 3 and waits for its JACK port; with a
    // source of the test's own, connected to it unless the setting does it.
    void OpenInput(bool connectSource = true, ULONG channel = 3)
    {
        source = std::make_unique<testsupport::JackMidiSource>(owner + "_source");
        ASSERT_TRUE(source->Ready());
        MIDIINPUTSETUP setup = {sizeof(MIDIINPUTSETUP), connection.app, channel, CountNotification, nullptr};
        ASSERT_EQ(MIDIOpenInput(&setup, 0), MIDI_SUCCESS);
        ASSERT_TRUE(testsupport::WaitForJackPort(Port(), kTimeoutMs)) << Port() << " did not appear";
        if (connectSource) {
            ASSERT_TRUE(source->Connect(Port()));
        }
    }

    std::string Port() const { return owner + ":input"; }

    // What the capture output got, once there are count messages.
    std::vector<ULONG> Played(size_t count)
    {
        EXPECT_TRUE(midiseam::WaitForDeliveries(count, kTimeoutMs)) << "waiting for " << count << " deliveries";
        std::vector<ULONG> played;
        for (const auto& d : midiseam::TakeDelivered())
            played.push_back(d.ulMessage);
        return played;
    }

    // What the input kept for the program, until there are count messages.
    std::vector<MESSAGE> Kept(size_t count)
    {
        std::vector<MESSAGE> kept;
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (kept.size() < count && std::chrono::steady_clock::now() < giveUp) {
            MESSAGE batch[64];
            ULONG read = 0;
            EXPECT_EQ(MIDIReadInput(batch, 64, &read, 0), MIDI_SUCCESS);
            kept.insert(kept.end(), batch, batch + read);
            if (read == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return kept;
    }

    static std::vector<ULONG> MessagesOf(const std::vector<MESSAGE>& kept)
    {
        std::vector<ULONG> messages;
        for (const MESSAGE& m : kept)
            messages.push_back(m.msg.ulMessage);
        return messages;
    }

    // Sends a message and waits until the service has played it, so that
    // what follows comes after it.
    void Play(const Bytes& bytes)
    {
        source->SendNow(bytes);
        ASSERT_TRUE(source->WaitWritten(kTimeoutMs));
        ASSERT_TRUE(midiseam::WaitForDeliveries(1, kTimeoutMs));
    }

    std::string owner;
    Connection connection;
    std::unique_ptr<testsupport::JackMidiSource> source;
};

struct Passage {
    const char* name;
    Bytes in;
    ULONG played; // 0: dropped
};

void PrintTo(const Passage& p, std::ostream* os)
{
    *os << p.name;
}

// Every channel voice message plays on the input channel (3), whatever
// channel it came on; system messages go nowhere.
const Passage kPassages[] = {
    {"NoteOn", {0x90, 60, 100}, 0x00643C93},
    {"NoteOff", {0x85, 60, 30}, 0x001E3C83},
    {"Sustain", {0xB0, 64, 127}, 0x007F40B3},
    {"ProgramChange", {0xCF, 42}, 0x00002AC3},
    {"PitchBend", {0xE2, 0x00, 0x60}, 0x006000E3},
    {"ChannelPressure", {0xD1, 77}, 0x00004DD3},
    {"KeyPressure", {0xA0, 60, 12}, 0x000C3CA3},
    {"SysEx", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 0},
    {"Clock", {0xF8}, 0},
    {"ActiveSensing", {0xFE}, 0},
    {"Start", {0xFA}, 0},
    {"StrayDataByte", {0x3C, 0x40}, 0},
    {"CutShort", {0x90, 60}, 0},
};

class JackInputPassageTest : public JackInputTest, public ::testing::WithParamInterface<Passage> {};

TEST_P(JackInputPassageTest, PlaysChannelVoiceMessagesOnTheInputChannelAndDropsTheRest)
{
    OpenInput();
    // A marker after it: when the marker has played, the message has
    // passed or was dropped.
    const Bytes marker = {0xB0, 7, 99};
    source->SendNow(GetParam().in);
    source->SendNow(marker);
    std::vector<ULONG> expected;
    if (GetParam().played)
        expected.push_back(GetParam().played);
    expected.push_back(0x006307B3);
    EXPECT_EQ(Played(expected.size()), expected);
    EXPECT_EQ(MessagesOf(Kept(expected.size())), expected);
    EXPECT_GE(g_notified.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Messages, JackInputPassageTest, ::testing::ValuesIn(kPassages),
                         [](const auto& info) { return std::string(info.param.name); });

// The kept messages carry the time they came in, from their JACK frames:
// the spacing the source wrote them with, to the millisecond, though they
// are read much later and all at once.
TEST_F(JackInputTest, KeepsTheTimeEachMessageArrivedFromItsFrame)
{
    OpenInput();
    long base = source->Now() + 10 * kFramesPerMs;
    const long offsetsMs[] = {0, 7, 100, 101, 350};
    for (long ms : offsetsMs)
        source->Send(base + ms * kFramesPerMs, {0x90, 60, 100});
    ASSERT_TRUE(source->WaitWritten(kTimeoutMs));
    std::vector<MESSAGE> kept = Kept(std::size(offsetsMs));
    ASSERT_EQ(kept.size(), std::size(offsetsMs));
    ULONG now = Now(connection);
    for (size_t i = 0; i < kept.size(); ++i) {
        LONG sinceFirst = LONG(kept[i].ulTime - kept[0].ulTime);
        EXPECT_NEAR(sinceFirst, offsetsMs[i], 1) << "message " << i;
        EXPECT_LE(LONG(kept[i].ulTime - now), 0) << "message " << i << " stamped after it was read";
    }
}

// What the instrument holds on when the channel changes is ended on the
// channel it was turned on: every held note (each once) and the pedal.
TEST_F(JackInputTest, ChannelChangeEndsHeldNotesAndTheSustainPedalOnTheOldChannel)
{
    OpenInput();
    for (const Bytes& b : {Bytes{0x90, 60, 100}, Bytes{0x90, 64, 100}, Bytes{0x90, 67, 100}, Bytes{0x80, 64, 0},
                           Bytes{0xB0, 64, 127}})
        source->SendNow(b);
    ASSERT_TRUE(source->WaitWritten(kTimeoutMs));
    Played(5);
    Kept(5);
    ASSERT_EQ(MIDISetInputChannel(9, 0), MIDI_SUCCESS);
    std::vector<ULONG> ended = {0x00403C83, 0x00404383, 0x000040B3};
    EXPECT_EQ(Played(3), ended);
    EXPECT_EQ(MessagesOf(Kept(3)), ended);
    // Later messages play on the new channel, and nothing is held twice.
    Play({0x80, 60, 0});
    EXPECT_EQ(Played(1), std::vector<ULONG>{0x00003C89});
    ASSERT_EQ(MIDIEndInputNotes(0), MIDI_SUCCESS);
    Play({0xB0, 7, 1});
    EXPECT_EQ(Played(1), std::vector<ULONG>{0x000107B9}) << "a note was ended twice";
}

struct Loss {
    const char* name;
    void (*lose)(testsupport::JackMidiSource& source, const std::string& port);
};

void PrintTo(const Loss& l, std::ostream* os)
{
    *os << l.name;
}

const Loss kLosses[] = {
    {"Disconnected", [](testsupport::JackMidiSource& s, const std::string& port) { ASSERT_TRUE(s.Disconnect(port)); }},
    {"SourceGoesAway", [](testsupport::JackMidiSource& s, const std::string&) { s.Close(); }},
    {"EndedByTheProgram", [](testsupport::JackMidiSource&, const std::string&) { MIDIEndInputNotes(0); }},
    {"InputClosed", [](testsupport::JackMidiSource&, const std::string&) { MIDICloseInput(0); }},
};

class JackInputLossTest : public JackInputTest, public ::testing::WithParamInterface<Loss> {};

// Nothing is left sounding when the source can say no more.
TEST_P(JackInputLossTest, EndsHeldNotesAndThePedal)
{
    OpenInput();
    source->SendNow({0x91, 48, 90});
    source->SendNow({0xB1, 64, 100});
    ASSERT_TRUE(source->WaitWritten(kTimeoutMs));
    Played(2);
    GetParam().lose(*source, Port());
    EXPECT_EQ(Played(2), (std::vector<ULONG>{0x00403083, 0x000040B3}));
}

INSTANTIATE_TEST_SUITE_P(Ways, JackInputLossTest, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

// A controller sweep of thousands of messages: every one is played, in
// order, and kept, in order, with a handful of notifications.
TEST_F(JackInputTest, ABurstLosesNothing)
{
    OpenInput();
    constexpr int kMessages = 6000;
    long base = source->Now() + 10 * kFramesPerMs;
    std::vector<ULONG> expected;
    for (int i = 0; i < kMessages; ++i) {
        // Four to a millisecond: a cycle of 256 frames holds about 21.
        source->Send(base + i * kFramesPerMs / 4, {0xB0, 1, static_cast<unsigned char>(i % 128)});
        expected.push_back(0x000001B3 | ULONG(i % 128) << 16);
    }
    ASSERT_TRUE(source->WaitWritten(kTimeoutMs));
    EXPECT_EQ(Played(kMessages), expected);
    EXPECT_EQ(MessagesOf(Kept(kMessages)), expected);
    EXPECT_LT(g_notified.load(), kMessages / 10);
}

// MIDI_INPUT=jack:NAME connects every JACK source whose name contains NAME
// as the input opens.
TEST_F(JackInputTest, NamedSettingConnectsTheMatchingSource)
{
    ScopedEnv input("MIDI_INPUT", ("jack:" + owner + "_sou").c_str());
    OpenInput(false);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    // Connected by the opener thread just after the port appeared.
    while (!midiseam::WaitForDeliveries(1, 20) && std::chrono::steady_clock::now() < giveUp)
        source->SendNow({0x90, 72, 1});
    ASSERT_EQ(Played(1).at(0), 0x00014893u);
}

// MIDI_INPUT=none: no port at all.
TEST_F(JackInputTest, NoneMakesNoPort)
{
    ScopedEnv input("MIDI_INPUT", "none");
    MIDIINPUTSETUP setup = {sizeof(MIDIINPUTSETUP), connection.app, 0, CountNotification, nullptr};
    ASSERT_EQ(MIDIOpenInput(&setup, 0), MIDI_SUCCESS);
    EXPECT_FALSE(testsupport::WaitForJackPort(Port(), 500));
}

TEST_F(JackInputTest, OneInputAtATime)
{
    OpenInput();
    MIDIINPUTSETUP setup = {sizeof(MIDIINPUTSETUP), connection.app, 0, CountNotification, nullptr};
    EXPECT_EQ(MIDIOpenInput(&setup, 0), MIDIERR_NOT_ALLOWED);
    EXPECT_EQ(MIDICloseInput(0), MIDI_SUCCESS);
    EXPECT_EQ(MIDICloseInput(0), MIDIERR_NOT_ALLOWED);
    EXPECT_EQ(MIDISetInputChannel(2, 0), MIDIERR_NOT_ALLOWED);
}

// The hand-off queue on its own: a producer and a consumer thread, across
// many blocks, nothing lost or reordered.
TEST(InputQueueTest, HandsOverEveryMessageInOrderAcrossThreads)
{
    midi::InputQueue queue;
    constexpr ULONG kCount = 200000;
    std::thread producer([&] {
        for (ULONG i = 0; i < kCount; ++i) {
            MESSAGE m = {};
            m.ulTime = i;
            while (!queue.push(m)) {
            }
        }
    });
    ULONG next = 0;
    bool inOrder = true;
    while (next < kCount) {
        MESSAGE batch[37];
        size_t got = queue.pop(batch, 37);
        for (size_t i = 0; i < got; ++i)
            inOrder = inOrder && batch[i].ulTime == next++;
    }
    producer.join();
    MESSAGE extra;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(queue.pop(&extra, 1), 0u);
}

} // namespace
