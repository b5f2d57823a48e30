// A MIDI instrument playing into the program: a JACK MIDI client of the
// test's own writes into the program's input port "Quorvel_Midi:input"
// (connected by MIDI_INPUT=jack:NAME, or from outside with jack_connect),
// the dump output shows what the program played, qmf.py reads what a saved
// recording holds, and the X server shows the keyboard drawn.
#include "jacksource.h"
#include "midilog.h"
#include "savedsong.h"
#include "session.h"
#include "needs.h"


#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using testsupport::MidiBytes;
using Bytes = std::vector<unsigned char>;

constexpr int kTimeoutMs = 60000; // only against hangs
constexpr long kFramesPerMs = 48; // the test server runs at 48000 Hz
const char* const kInputPort = "Quorvel_Midi:input";

using e2e::SavedTrack;

MidiBytes ToMidi(const Bytes& b)
{
    MidiBytes m(b.begin(), b.end());
    m.resize(3, 0);
    return m;
}

std::vector<MidiBytes> OnChannel(std::vector<MidiBytes> messages, unsigned channel)
{
    for (MidiBytes& m : messages)
        m[0] = (m[0] & 0xF0) | channel;
    return messages;
}

class InputX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingTools({"xdotool", "python3", "jack_connect", "jack_lsp"}));
        QUORVEL_NEED(testsupport::MissingJackServer());
        source = std::make_unique<testsupport::JackMidiSource>("quorvel_e2e_keys_" + std::to_string(getpid()));
        ASSERT_TRUE(source->Ready());
        dump = e2e::OutputPath(e2e::TestName() + "-dump.txt");
        saved = e2e::OutputPath(e2e::TestName() + ".qmf");
        std::filesystem::remove(dump);
        std::filesystem::remove(saved);
    }

    void TearDown() override
    {
        if (program && program->Running()) {
            EXPECT_EQ(program->CloseDiscardingAndWait(kTimeoutMs), 0);
        }
    }

    // The program with the dump output (unless the settings give another)
    // and these settings; the source connected to its input as asked:
    // from outside with jack_connect, or by the program itself.
    void Start(std::vector<std::string> settings, bool fJackConnect)
    {
        if (!fJackConnect)
            settings.push_back("MIDI_INPUT=jack:" + ClientOf(source->PortName()));
        settings.insert(settings.begin(), "MIDI_OUTPUT=dump:" + dump);
        StartWith(settings);
        if (fJackConnect) {
            ASSERT_EQ(testsupport::RunTool({"jack_connect", source->PortName(), kInputPort}), 0);
        }
        ASSERT_TRUE(WaitConnected()) << source->PortName() << " did not get connected to " << kInputPort;
    }

    void StartWith(const std::vector<std::string>& settings)
    {
        program = std::make_unique<e2e::Program>(settings);
        std::string whyNot;
        ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
        ASSERT_TRUE(WaitForDumped(2)); // start-up's program and volume
        ASSERT_TRUE(testsupport::WaitForJackPort(kInputPort, kTimeoutMs)) << kInputPort << " did not appear";
    }

    static std::string ClientOf(const std::string& port) { return port.substr(0, port.find(':')); }

    bool WaitConnected()
    {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (std::chrono::steady_clock::now() < giveUp) {
            std::string listed;
            testsupport::RunTool({"jack_lsp", "-c", kInputPort}, &listed);
            if (listed.find(source->PortName()) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<MidiBytes> Dumped() const { return testsupport::ReadDumpFile(dump); }

    bool WaitForDumped(size_t count) const
    {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (Dumped().size() < count) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Writes the messages at their times (ms) from a moment just ahead and
    // waits until the program has played those it plays (channel voice
    // messages); the dump's size before them.
    size_t Play(const std::vector<std::pair<long, Bytes>>& timed)
    {
        size_t before = Dumped().size();
        long base = source->Now() + 20 * kFramesPerMs;
        size_t played = 0;
        for (const auto& [ms, bytes] : timed) {
            source->Send(base + ms * kFramesPerMs, bytes);
            played += bytes[0] < 0xF0 ? 1 : 0;
        }
        EXPECT_TRUE(source->WaitWritten(kTimeoutMs));
        EXPECT_TRUE(WaitForDumped(before + played));
        return before;
    }

    std::vector<MidiBytes> DumpedSince(size_t from) const
    {
        std::vector<MidiBytes> all = Dumped();
        return std::vector<MidiBytes>(all.begin() + long(std::min(from, all.size())), all.end());
    }

    // What the program said on standard error and output, once it holds
    // the text (or the wait is over).
    std::string Said(const std::string& text)
    {
        std::string path = e2e::OutputPath(e2e::TestName() + "-program.txt");
        std::string said;
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while ((said = testsupport::ReadFile(path)).find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return said;
    }

    std::vector<SavedTrack> Save()
    {
        EXPECT_TRUE(program->Xdotool({"key", "--clearmodifiers", "alt+f"}) && program->Xdotool({"key", "s"}));
        EXPECT_TRUE(program->ChooseInFileDialog("Save as...", saved));
        EXPECT_TRUE(program->WindowGone("Save as...", kTimeoutMs));
        std::optional<e2e::SavedSong> song = e2e::WaitForSavedSong(saved, kTimeoutMs);
        EXPECT_TRUE(song) << "no song file at " << saved;
        return song ? song->tracks : std::vector<SavedTrack>{};
    }

    std::unique_ptr<testsupport::JackMidiSource> source;
    std::unique_ptr<e2e::Program> program;
    std::string dump;
    std::string saved;
};

// A phrase with the sustain pedal, with a clock and a SysEx among it.
const std::vector<std::pair<long, Bytes>> kPhrase = {
    {0, {0x90, 60, 100}},   {100, {0xF8}},          {120, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
    {200, {0x80, 60, 64}},  {250, {0xB0, 64, 127}}, {300, {0x97, 64, 80}},
    {500, {0xB0, 64, 0}},   {600, {0x80, 64, 64}},  {640, {0xE0, 0x00, 0x50}},
};

std::vector<MidiBytes> VoiceMessagesOf(const std::vector<std::pair<long, Bytes>>& timed, std::vector<long>* times)
{
    std::vector<MidiBytes> voice;
    for (const auto& [ms, bytes] : timed)
        if (bytes[0] < 0xF0) {
            voice.push_back(ToMidi(bytes));
            times->push_back(ms);
        }
    return voice;
}

struct Way {
    const char* name;
    bool fJackConnect;
};

void PrintTo(const Way& w, std::ostream* os)
{
    *os << w.name;
}

class ConnectedInputX11Test : public InputX11Test, public ::testing::WithParamInterface<Way> {};

// What the instrument plays goes out at once on the channel shown (2), its
// system messages nowhere; recorded, it lands in that channel's track with
// the spacing it was played with.
TEST_P(ConnectedInputX11Test, PlaysOnTheChannelShownAndRecordsWithItsTiming)
{
    Start({}, GetParam().fJackConnect);
    size_t before = Dumped().size();
    ASSERT_TRUE(program->Spin("ID_CHANNEL", "Up"));
    ASSERT_TRUE(program->Spin("ID_CHANNEL", "Up"));
    ASSERT_TRUE(WaitForDumped(before + 2)); // the instrument on channels 1 and 2
    ASSERT_TRUE(program->Click("ID_RECORD"));
    std::vector<long> times;
    std::vector<MidiBytes> expected = OnChannel(VoiceMessagesOf(kPhrase, &times), 2);
    size_t from = Play(kPhrase);
    EXPECT_EQ(testsupport::Hex(DumpedSince(from)), testsupport::Hex(expected));
    ASSERT_TRUE(program->Click("ID_STOP"));
    ASSERT_TRUE(WaitForDumped(from + expected.size() + 16));

    std::vector<SavedTrack> tracks = Save();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].channel, 2);
    std::vector<MidiBytes> recorded = tracks[0].Bytes();
    ASSERT_EQ(testsupport::Hex(recorded), testsupport::Hex(expected));
    // The JACK frames' spacing, to the millisecond (each time is cut down
    // to a whole millisecond).
    for (size_t i = 1; i < times.size(); i++)
        EXPECT_NEAR(tracks[0].messages[i].time - tracks[0].messages[0].time, times[i] - times[0], 1)
            << "message " << i;
}

INSTANTIATE_TEST_SUITE_P(Ways, ConnectedInputX11Test,
                         ::testing::Values(Way{"BySetting", false}, Way{"ByJackConnect", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Notes and the pedal held on the instrument at Stop end there, in the
// recording too: no track ends with a note on.
TEST_F(InputX11Test, WhatTheInstrumentHoldsEndsAtStopAndInTheRecording)
{
    Start({}, true);
    ASSERT_TRUE(program->Click("ID_RECORD"));
    Play({{0, {0x90, 62, 90}}, {50, {0xB0, 64, 127}}, {100, {0x90, 65, 90}}});
    size_t stopped = Dumped().size();
    ASSERT_TRUE(program->Click("ID_STOP"));
    ASSERT_TRUE(WaitForDumped(stopped + 3 + 16));
    std::vector<MidiBytes> atStop = DumpedSince(stopped);
    atStop.resize(3);
    EXPECT_EQ(testsupport::Hex(atStop), "80 3e 40\n80 41 40\nb0 40 00\n");
    EXPECT_EQ(testsupport::UnendedNotes(Dumped()), "");

    std::vector<SavedTrack> tracks = Save();
    ASSERT_EQ(tracks.size(), 1u);
    std::vector<MidiBytes> recorded = tracks[0].Bytes();
    EXPECT_EQ(testsupport::UnendedNotes(recorded), "");
    EXPECT_EQ(testsupport::Hex(recorded.back()), "b0 40 00");
}

// A channel changed while the instrument holds a note ends the note on the
// channel it began on; the instrument's later Note Off plays on the new.
TEST_F(InputX11Test, ChangingTheChannelEndsHeldNotesOnTheOldOne)
{
    Start({}, true);
    Play({{0, {0x90, 67, 90}}});
    size_t changed = Dumped().size();
    ASSERT_TRUE(program->Spin("ID_CHANNEL", "Up"));
    ASSERT_TRUE(WaitForDumped(changed + 2));
    EXPECT_EQ(testsupport::Hex(DumpedSince(changed)), "80 43 40\nc1 00 00\n");
    size_t later = Play({{0, {0x80, 67, 10}}});
    EXPECT_EQ(testsupport::Hex(DumpedSince(later)), "81 43 0a\n");
}

// Closing the window with a note held on the instrument ends it before the
// program has ended.
TEST_F(InputX11Test, ClosingEndsWhatTheInstrumentHolds)
{
    Start({}, true);
    Play({{0, {0x90, 48, 90}}, {10, {0xB0, 64, 127}}});
    EXPECT_EQ(program->CloseDiscardingAndWait(kTimeoutMs), 0);
    EXPECT_EQ(testsupport::UnendedNotes(Dumped()), "");
    std::vector<MidiBytes> all = Dumped();
    auto ended = std::find(all.begin(), all.end(), MidiBytes{0x80, 48, 64});
    ASSERT_NE(ended, all.end());
    EXPECT_NE(std::find(ended, all.end(), MidiBytes{0xB0, 64, 0}), all.end()) << "the pedal stayed down";
}

// A controller sweep of thousands of messages reaches the output and the
// recording whole and in order, and the window goes on answering.
TEST_F(InputX11Test, ABurstReachesTheOutputAndTheTrackWhole)
{
    Start({}, true);
    ASSERT_TRUE(program->Click("ID_RECORD"));
    std::vector<std::pair<long, Bytes>> sweep;
    constexpr int kMessages = 3000;
    for (int i = 0; i < kMessages; i++)
        sweep.push_back({i / 4, {0xB0, 1, static_cast<unsigned char>(i % 128)}});
    std::vector<long> times;
    std::vector<MidiBytes> expected = VoiceMessagesOf(sweep, &times);
    size_t from = Play(sweep);
    EXPECT_EQ(testsupport::Hex(DumpedSince(from)), testsupport::Hex(expected));
    ASSERT_TRUE(program->Click("ID_STOP"));
    ASSERT_TRUE(WaitForDumped(from + kMessages + 16));
    std::vector<SavedTrack> tracks = Save();
    ASSERT_EQ(tracks.size(), 1u);
    std::vector<MidiBytes> recorded = tracks[0].Bytes();
    EXPECT_EQ(testsupport::Hex(recorded), testsupport::Hex(expected));
}

// Notes from the instrument in the drawn range are drawn pressed exactly
// as the keys that play them, and released with their Note Off; one
// outside it is not drawn.
TEST_F(InputX11Test, IncomingNotesAreDrawnPressedAsKeysAre)
{
    Start({}, true);
    ASSERT_TRUE(program->MoveMouseAway());
    QImage rest = program->Picture("ID_KEYBOARD");
    ASSERT_FALSE(rest.isNull());
    auto pictureOtherThan = [&](const QImage& than) {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        QImage now;
        while ((now = program->Picture("ID_KEYBOARD")) == than && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return now;
    };

    // Note 30 is below the keyboard: held with 60, only 60 shows.
    Play({{0, {0x90, 30, 90}}, {0, {0x90, 60, 90}}});
    QImage byInstrument = pictureOtherThan(rest);
    Play({{0, {0x80, 60, 90}}, {0, {0x80, 30, 90}}});
    EXPECT_TRUE(pictureOtherThan(byInstrument) == rest);

    ASSERT_TRUE(program->Xdotool({"keydown", "comma"})); // C4, note 60
    QImage byKey = pictureOtherThan(rest);
    ASSERT_TRUE(program->Xdotool({"keyup", "comma"}));
    EXPECT_TRUE(byInstrument == byKey) << "the instrument's note is not drawn as the key's";
    EXPECT_FALSE(byInstrument == rest);
}

// A source named in MIDI_INPUT that is not there is said on standard
// error; the program runs on and its keys play.
TEST_F(InputX11Test, ASourceThatIsNotThereIsSaidAndTheProgramRunsOn)
{
    StartWith({"MIDI_OUTPUT=dump:" + dump, "MIDI_INPUT=jack:no_such_instrument"});
    std::string said = Said("no_such_instrument");
    EXPECT_NE(said.find("midi: jack: no MIDI source whose name contains \"no_such_instrument\"; the MIDI input "
                        "stays unconnected"),
              std::string::npos)
        << said;
    size_t before = Dumped().size();
    ASSERT_TRUE(program->Xdotool({"key", "z"}));
    ASSERT_TRUE(WaitForDumped(before + 2));
    EXPECT_EQ(testsupport::Hex(DumpedSince(before)), "90 30 40\n80 30 40\n");
}

// Without an ALSA sequencer (as on these test machines) an ALSA source
// named in MIDI_INPUT is said to be unreachable, and the JACK port still
// takes what a patchbay connects to it.
TEST_F(InputX11Test, AnAlsaSourceWithoutASequencerIsSaidAndTheJackPortStillPlays)
{
    if (std::filesystem::exists("/dev/snd/seq"))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    Start({"MIDI_INPUT=alsa:Keystation"}, true);
    size_t from = Play({{0, {0x90, 50, 70}}, {10, {0x80, 50, 70}}});
    EXPECT_EQ(testsupport::Hex(DumpedSince(from)), "90 32 46\n80 32 46\n");
    std::string said = Said("Keystation");
    EXPECT_NE(said.find("midi: alsa: no sequencer, so no MIDI source whose name contains \"Keystation\"; the MIDI "
                        "input stays unconnected\n"),
              std::string::npos)
        << said;
}

// A settings file alone sets the output and the input, for a program
// started from the desktop; its unusable lines are said with their place
// and ignored.
TEST_F(InputX11Test, ASettingsFileAloneSetsTheOutputAndTheInput)
{
    std::string config = e2e::OutputPath(e2e::TestName() + "-config");
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config + "/quorvel");
    std::ofstream(config + "/quorvel/quorvel.conf") << "# Set up for the stage keyboard\n"
                                                    << "\n"
                                                    << "MIDI_OUTPUT=dump:" << dump << "\n"
                                                    << "  MIDI_INPUT = jack:" << ClientOf(source->PortName()) << "\n"
                                                    << "MIDI_GAIN=loud\n"
                                                    << "MIDI_CHANNEL=3\n"
                                                    << "just words\n";
    StartWith({"XDG_CONFIG_HOME=" + config});
    ASSERT_TRUE(WaitConnected());
    size_t from = Play({{0, {0x90, 72, 33}}});
    EXPECT_EQ(testsupport::Hex(DumpedSince(from)), "90 48 21\n");
    std::string file = config + "/quorvel/quorvel.conf";
    std::string said = Said("just words");
    for (const std::string& line : {file + ":5: MIDI_GAIN=loud is not a value it takes (0 to 10)",
                                    file + ":6: unknown setting \"MIDI_CHANNEL\"",
                                    file + ":7: \"just words\" is no NAME=VALUE line"})
        EXPECT_NE(said.find("quorvel: " + line + "\n"), std::string::npos) << said;
}

} // namespace
