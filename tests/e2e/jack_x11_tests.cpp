// The program playing to another program's JACK MIDI port: Debian's
// jack_midi_dump receives what the window's keys and transport buttons
// send, with the frame time of each message at the server's 48000 Hz.
#include "jackpeer.h"
#include "session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using e2e::Stroke;
using Bytes = std::vector<unsigned>;
using Clock = std::chrono::steady_clock;

// Only against hangs: a sanitized program is slow to start.
constexpr auto kTimeout = std::chrono::seconds(60);

// The dummy driver's period in frames (scripts/test-env.sh starts it with
// -p 256). A message goes out at the start of the cycle after it was sent,
// so each frame time is late by up to one period.
constexpr long kPeriodFrames = 256;
constexpr long kFramesPerMs = 48;

using Event = testsupport::JackDumpEvent;

std::string Hex(const Bytes& bytes)
{
    std::string s;
    for (unsigned b : bytes) {
        char sz[4];
        snprintf(sz, sizeof sz, "%02x", b);
        s += (s.empty() ? "" : " ") + std::string(sz);
    }
    return s;
}

Bytes AllNotesOff(unsigned channel)
{
    return {0xB0 + channel, 123, 0};
}

class JackX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_REQUIRE((std::vector<std::string>{"xdotool", "jack_midi_dump", "jack_lsp"}), true);
        client = "quorvel_e2e_" + std::to_string(getpid());
        monitor = std::make_unique<testsupport::Process>(std::vector<std::string>{"jack_midi_dump", "-a", client});
        ASSERT_TRUE(monitor->Started());
        ASSERT_TRUE(WaitForPort()) << "jack_midi_dump's port " << client << ":input did not appear";

        program = std::make_unique<e2e::Program>(std::vector<std::string>{"MIDI_OUTPUT=jack:" + client});
        std::string whyNot;
        ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
        // What the program sends as it starts: instrument 0 and full volume
        // on channel 0; once they are in, its port is connected.
        Expect({{0xC0, 0}, {0xB0, 7, 127}}, "start-up");
    }
    void TearDown() override
    {
        if (program && !HasFatalFailure()) {
            EXPECT_EQ(program->CloseAndWait(60000), 0);
        }
        program.reset();
        monitor.reset();
    }

    bool WaitForPort()
    {
        auto giveUp = Clock::now() + kTimeout;
        while (Clock::now() < giveUp) {
            std::string ports;
            testsupport::RunTool({"env", "JACK_NO_START_SERVER=1", "jack_lsp"}, &ports);
            if (ports.find(client + ":input") != std::string::npos)
                return true;
            usleep(50000);
        }
        return false;
    }

    // The next messages jack_midi_dump receives, which must be these.
    std::vector<Event> Expect(const std::vector<Bytes>& expected, const char* what)
    {
        SCOPED_TRACE(what);
        std::vector<Event> got;
        auto giveUp = Clock::now() + kTimeout;
        for (const Bytes& bytes : expected) {
            std::optional<Event> e;
            while (!e) {
                std::optional<std::string> line = monitor->ReadLine(giveUp);
                if (!line) {
                    ADD_FAILURE() << "nothing more came; waiting for " << Hex(bytes);
                    return got;
                }
                e = testsupport::ParseJackDumpLine(*line);
            }
            EXPECT_EQ(Hex(e->bytes), Hex(bytes)) << "message " << got.size();
            got.push_back(*e);
        }
        return got;
    }

    void ExpectAllNotesOff()
    {
        std::vector<Bytes> panic;
        for (unsigned channel = 0; channel < 16; channel++)
            panic.push_back(AllNotesOff(channel));
        Expect(panic, "All Notes Off after Stop");
    }

    std::string client;
    std::unique_ptr<testsupport::Process> monitor;
    std::unique_ptr<e2e::Program> program;
};

TEST_F(JackX11Test, KeysPlayNotesOnTheChannelWithTheVelocitiesThePanelShows)
{
    ASSERT_TRUE(program->Spin("ID_INSTRUMENT", "Up"));
    Expect({{0xC0, 1}}, "instrument 1");
    ASSERT_TRUE(program->Spin("ID_CHANNEL", "Up"));
    Expect({{0xC1, 1}}, "channel 1 gets the instrument");
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(program->Spin("ID_ATTACK", "Up"));
    ASSERT_TRUE(program->Spin("ID_RELEASE", "Down"));

    // Attack 67, release 63; z, q and the comma are notes 48, 65 and 60.
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript({{"z", 50, 50}, {"q", 50, 50}, {"comma", 50, 0}})));
    Expect({{0x91, 48, 67}, {0x81, 48, 63}, {0x91, 65, 67}, {0x81, 65, 63}, {0x91, 60, 67}, {0x81, 60, 63}},
           "keys");

    ASSERT_TRUE(program->Click("ID_STOP"));
    ExpectAllNotesOff();
}

TEST_F(JackX11Test, RecordedPhrasePlaysBackInOrderWithItsSpacing)
{
    // x, t and the comma (notes 50, 72, 60), with pauses far apart from
    // each other so that a note out of place cannot pass for another.
    const std::vector<Stroke> phrase = {{"x", 80, 300}, {"t", 150, 150}, {"comma", 100, 0}};
    const std::vector<Bytes> notes = {{0x90, 50, 64}, {0x80, 50, 64}, {0x90, 72, 64},
                                      {0x80, 72, 64}, {0x90, 60, 64}, {0x80, 60, 64}};

    ASSERT_TRUE(program->Click("ID_RECORD"));
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript(phrase)));
    std::vector<Event> live = Expect(notes, "played while recording");
    ASSERT_TRUE(program->Click("ID_STOP"));
    ExpectAllNotesOff();

    ASSERT_TRUE(program->Click("ID_PLAY"));
    std::vector<Event> played = Expect({{0xC0, 0}}, "the track's instrument");
    std::vector<Event> replayed = Expect(notes, "played back");
    ASSERT_EQ(live.size(), notes.size());
    ASSERT_EQ(replayed.size(), notes.size());

    // Both runs of frame times are late by up to a period at each end of
    // a gap; the recorded stamps are whole milliseconds; playback is timed
    // by the service's scheduler, which a loaded machine (or a sanitizer)
    // can delay by a few milliseconds more. The pauses differ by 150 ms
    // and more.
    const long tolerance = 4 * kPeriodFrames + 10 * kFramesPerMs;
    const int scripted[] = {phrase[0].holdMs, phrase[0].pauseMs, phrase[1].holdMs,
                            phrase[1].pauseMs, phrase[2].holdMs};
    for (size_t i = 1; i < notes.size(); i++) {
        long recorded = live[i].frame - live[i - 1].frame;
        long back = replayed[i].frame - replayed[i - 1].frame;
        EXPECT_NEAR(back, recorded, tolerance) << "gap before message " << i << ", in frames";
        // xdotool sleeps at least as long as asked.
        EXPECT_GE(back, scripted[i - 1] * kFramesPerMs - tolerance) << "gap before message " << i;
    }
    EXPECT_GE(replayed[0].frame, played[0].frame);

    ASSERT_TRUE(program->Click("ID_STOP"));
    ExpectAllNotesOff();
}

} // namespace
