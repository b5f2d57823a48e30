/*
 * Runs the program against a listening jack_midi_dump and turns the listener's output lines into
 * events that tests compare with what they expect. The listener starts first because the program
 * is pointed at its port. All checks then draw on one stream through NextEvent, so a message read
 * by one helper is gone for the next and must be expected in the order it was sent.
 */
#include "jackprogram.h"
#include "needs.h"

#include <unistd.h>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Only against hangs: a sanitized program is slow to start.
constexpr auto kTimeout = std::chrono::seconds(60);

} // namespace

Bytes AllNotesOff(unsigned channel)
{
    // The channel, 0 to 15, fills the low four bits of the status byte, and controller 123 is All
    // Notes Off: channel 15 gives BF 7B 00.
    return {0xB0 + channel, 123, 0};
}

void JackProgramTest::SetUp()
{
    QUORVEL_NEED(testsupport::MissingDisplay());
    QUORVEL_NEED(testsupport::MissingTools({"xdotool", "jack_midi_dump", "jack_lsp"}));
    QUORVEL_NEED(testsupport::MissingJackServer());
    client = "quorvel_e2e_" + std::to_string(getpid());
    monitor = std::make_unique<testsupport::Process>(std::vector<std::string>{"jack_midi_dump", "-a", client});
    ASSERT_TRUE(monitor->Started());
    ASSERT_TRUE(WaitForPort()) << "jack_midi_dump's port " << client << ":input did not appear";

    program = std::make_unique<Program>(std::vector<std::string>{"MIDI_OUTPUT=jack:" + client}, Arguments());
    std::string whyNot;
    ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
    // What the program sends as it starts: instrument 0 and full volume
    // on channel 0; once they are in, its port is connected.
    Expect({{0xC0, 0}, {0xB0, 7, 127}}, "start-up");
    if (HasFailure())
        ADD_FAILURE() << "the program said:\n" << testsupport::ReadFile(OutputPath(TestName() + "-program.txt"));
}

void JackProgramTest::TearDown()
{
    // After a fatal failure the program may never have become ready, so no clean exit is expected
    // of it.
    if (program && !HasFatalFailure()) {
        EXPECT_EQ(program->CloseDiscardingAndWait(60000), 0);
    }
    program.reset();
    monitor.reset();
}

bool JackProgramTest::WaitForPort()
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

std::optional<Event> JackProgramTest::NextEvent(Clock::time_point giveUp)
{
    for (;;) {
        std::optional<std::string> line = monitor->ReadLine(giveUp);
        if (!line)
            return std::nullopt;
        if (std::optional<Event> e = testsupport::ParseJackDumpLine(*line)) {
            received.push_back(e->bytes);
            return e;
        }
    }
}

std::vector<Event> JackProgramTest::Expect(const std::vector<Bytes>& expected, const char* what)
{
    SCOPED_TRACE(what);
    std::vector<Event> got;
    // One deadline covers the whole list. A wrong message is reported and reading goes on, but a
    // missing one ends it, so callers must check the result's size before indexing.
    auto giveUp = Clock::now() + kTimeout;
    for (const Bytes& bytes : expected) {
        std::optional<Event> e = NextEvent(giveUp);
        if (!e) {
            ADD_FAILURE() << "nothing more came; waiting for " << testsupport::Hex(bytes);
            return got;
        }
        EXPECT_EQ(testsupport::Hex(e->bytes), testsupport::Hex(bytes)) << "message " << got.size();
        got.push_back(*e);
    }
    return got;
}

void JackProgramTest::ExpectAllNotesOff()
{
    std::vector<Bytes> panic;
    for (unsigned channel = 0; channel < 16; channel++)
        panic.push_back(AllNotesOff(channel));
    Expect(panic, "All Notes Off after Stop");
}

std::vector<Bytes> JackProgramTest::ReadUntilMarker()
{
    // Matches only channel 0 with velocity 64, so the panel must have those settings; an unread
    // earlier note 59 with the same bytes would pass for the marker.
    const Bytes noteOn = {0x90, 59, 64};
    std::vector<Bytes> before;
    EXPECT_TRUE(program->Xdotool({"key", "m"}));
    auto giveUp = Clock::now() + kTimeout;
    while (std::optional<Event> e = NextEvent(giveUp)) {
        if (e->bytes == noteOn) {
            Expect({{0x80, 59, 64}}, "the marker's Note Off");
            return before;
        }
        before.push_back(e->bytes);
    }
    ADD_FAILURE() << "the marker key's note never came";
    return before;
}

std::vector<Bytes> JackProgramTest::ReadUntilQuiet(int quietMs)
{
    std::vector<Bytes> got;
    // Each message starts the wait anew, so a steady stream keeps this reading.
    while (std::optional<Event> e = NextEvent(Clock::now() + std::chrono::milliseconds(quietMs)))
        got.push_back(e->bytes);
    return got;
}

} // namespace e2e
