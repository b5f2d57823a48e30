// The program on a Wayland desktop whose sound server is PipeWire, as on
// most desktops today, headless: the built-in synthesizer sounds through
// ALSA's default device, which is PipeWire's, into a null sink recorded
// with pw-record; and JACK MIDI reaches a JACK program through PipeWire's
// JACK (pw-jack), with no JACK server of its own.
#include "desktop.h"
#include "desktops.h"
#include "jackpeer.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Only against hangs.
constexpr auto kTimeout = std::chrono::seconds(30);
constexpr int kTimeoutMs = 30000;

class PipeWireWaylandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(e2e::MissingForDesktop(e2e::DesktopKind::Wayland));
        QUORVEL_NEED(testsupport::MissingTools(
            {"pipewire", "wireplumber", "pw-cli", "pw-record", "pw-jack", "jack_midi_dump", "sox"}));
        desktop = e2e::MakePipeWireDesktop();
        std::string whyNot;
        ASSERT_TRUE(desktop->Ready(&whyNot)) << whyNot;
    }

    std::unique_ptr<e2e::PipeWireDesktop> desktop;
};

#if !defined(__SANITIZE_THREAD__)
// The strongest partial of a WAV file's spectrum (sox's stat -freq), in Hz,
// above the rumble of the note's start and end.
double PeakFrequency(const std::string& wav)
{
    constexpr double kLowest = 100;
    std::string out, err;
    testsupport::RunTool({"sox", wav, "-n", "remix", "1", "stat", "-freq"}, &out, 60000, &err);
    std::istringstream lines(err);
    double best = 0, bestPower = -1;
    for (std::string line; std::getline(lines, line);) {
        double f = 0, power = 0;
        if (std::sscanf(line.c_str(), "%lf %lf", &f, &power) == 2 && f > kLowest && power > bestPower) {
            best = f;
            bestPower = power;
        }
    }
    return best;
}
#endif

// Whether the recording so far holds anything but silence: pw-record
// writes the samples as they come, after the header's data chunk.
bool RecordedSound(const std::string& wav)
{
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t data = bytes.find("data");
    if (data == std::string::npos)
        return false;
    return std::any_of(bytes.begin() + std::min(bytes.size(), data + 8), bytes.end(), [](char c) { return c != 0; });
}

TEST_F(PipeWireWaylandTest, TheSynthesizerSoundsThroughPipeWire)
{
    std::string wav = e2e::OutputPath(e2e::TestName() + ".wav");
    std::remove(wav.c_str());
    auto recorder = desktop->StartInSession(
        {"pw-record", "--target", "quorvel-null", "-P", "{ stream.capture.sink=true }", wav}, "pw-record.txt");
    ASSERT_TRUE(recorder->Started());
    std::string whyNot;
    // Periods longer than the default's 64 frames, so that a machine busy
    // with other tests does not break the sound up.
    ASSERT_TRUE(desktop->StartProgram({"MIDI_OUTPUT=synth", "MIDI_AUDIO_PERIOD_SIZE=1024", "MIDI_AUDIO_PERIODS=4"},
                                      &whyNot))
        << whyNot;
    // The synthesizer's stream shows on PipeWire once its device is open.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        std::string nodes;
        return desktop->RunInSession({"pw-cli", "ls", "Node"}, &nodes) == 0 &&
               nodes.find("quorvel") != std::string::npos;
    })) << desktop->ProgramOutput();
    // Notes played while the SoundFont loads are silent, and the recorder
    // may be linked to the sink later than the stream shows: the note is
    // played until the recording holds sound. Each time it is held 700 ms,
    // long enough for its pitch.
    constexpr e2e::PlacedKey kE{18, "e"}; // note 69, A4
    auto giveUp = Clock::now() + kTimeout;
    do {
        ASSERT_LT(Clock::now(), giveUp) << "the recording stayed silent; " << desktop->ProgramOutput();
        ASSERT_TRUE(desktop->KeyDown(kE));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_TRUE(desktop->KeyUp(kE));
    } while (!testsupport::WaitFor([&] { return RecordedSound(wav); }, std::chrono::seconds(1)));
    EXPECT_EQ(desktop->CloseProgram(kTimeoutMs), 0);
    recorder->Terminate();
#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer slows the synthesizer below real time: its sound then
    // comes late and breaks up, which is no fault of the path through
    // PipeWire, shown by its stream above.)
    double peak = PeakFrequency(wav);
    EXPECT_NEAR(peak, 440.0, 440.0 * 0.03) << "the recording " << wav << " peaks at " << peak << " Hz";
#endif
}

TEST_F(PipeWireWaylandTest, JackMidiReachesAJackProgramThroughPwJack)
{
    const std::string client = "quorvel_pw_peer";
    auto peer = desktop->StartInSession({"pw-jack", "jack_midi_dump", client}, "jack-midi-dump.txt");
    ASSERT_TRUE(peer->Started());
    ASSERT_TRUE(testsupport::WaitFor([&] {
        std::string ports;
        return desktop->RunInSession({"pw-jack", "jack_lsp"}, &ports) == 0 &&
               ports.find(client + ":") != std::string::npos;
    })) << "jack_midi_dump's port did not appear";
    std::string whyNot;
    ASSERT_TRUE(desktop->StartProgramUnder({"pw-jack"}, {"MIDI_OUTPUT=jack:" + client}, &whyNot)) << whyNot;
    // PipeWire makes a JACK connection a graph cycle or more after it was
    // asked for, so the start-up's first messages may come before it: the
    // keys are pressed once the program's port is connected to the peer's.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        std::string connections;
        return desktop->RunInSession({"pw-jack", "jack_lsp", "-c", client + ":input"}, &connections) == 0 &&
               connections.find("quorvel") != std::string::npos;
    })) << "the program's port was not connected to " << client;
    constexpr e2e::PlacedKey kZ{44, "z"}; // note 48
    ASSERT_TRUE(desktop->KeyDown(kZ));
    ASSERT_TRUE(desktop->KeyUp(kZ));
    // What came before the key's Note On and Off is the start-up's program
    // and volume, or their end.
    std::vector<std::vector<unsigned>> received;
    const std::vector<unsigned> noteOff = {0x80, 48, 64};
    for (auto giveUp = Clock::now() + kTimeout; received.empty() || received.back() != noteOff;) {
        std::optional<std::string> line = peer->ReadLine(giveUp);
        if (!line)
            break;
        if (auto event = testsupport::ParseJackDumpLine(*line))
            received.push_back(event->bytes);
    }
    ASSERT_GE(received.size(), 2u) << desktop->ProgramOutput();
    std::vector<std::vector<unsigned>> key(received.end() - 2, received.end());
    EXPECT_EQ(key, (std::vector<std::vector<unsigned>>{{0x90, 48, 64}, noteOff}));
    const std::vector<std::vector<unsigned>> startUp = {{0xC0, 0}, {0xB0, 7, 127}};
    std::vector<std::vector<unsigned>> before(received.begin(), received.end() - 2);
    // Those lost went first: what came is the end of the start-up's.
    ASSERT_LE(before.size(), startUp.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), startUp.end() - long(before.size())))
        << before.size() << " messages before the key";
    EXPECT_EQ(desktop->CloseProgram(kTimeoutMs), 0);
}

} // namespace
