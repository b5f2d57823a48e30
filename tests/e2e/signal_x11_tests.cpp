// The program asked to end by a signal (SIGTERM as a desktop session sends
// at logout, SIGINT as Ctrl+C in a terminal, SIGHUP) while a recording runs
// with keys held: it ends as a close does, without asking, with 0; every
// note it started is ended on the output; the built-in synthesizer's WAV
// file is complete; and the take is kept, so that the next start offers it
// and the recovered song saves with every message the output got.
#include "keptsong.h"
#include "savedsong.h"
#include "needs.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using e2e::Stroke;
using testsupport::MidiBytes;

constexpr int kTimeoutMs = 60000; // only against hangs

// The keys held when the signal comes, and a note played before them.
const std::vector<std::string> kHeld = {"x", "c"};

struct SignalCase {
    const char* name;
    int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignalX11Test : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingTools({"xdotool", "python3"}));
        state = e2e::FreshStateHome("state");
    }
    void TearDown() override
    {
        // Keys held on the display must not stay down for the next test.
        if (program)
            program->Xdotool({"keyup", "--delay", "0", kHeld[0], kHeld[1]});
    }

    std::unique_ptr<e2e::Program> Start(const std::string& dump)
    {
        std::filesystem::remove(dump);
        auto p = std::make_unique<e2e::Program>(
            std::vector<std::string>{"MIDI_OUTPUT=dump:" + dump, "XDG_STATE_HOME=" + state});
        std::string whyNot;
        EXPECT_TRUE(p->Ready(&whyNot)) << whyNot;
        return p;
    }
    static bool WaitForDumped(const std::string& dump, size_t count)
    {
        return e2e::WaitForDumpFile(dump, count, kTimeoutMs);
    }

    std::string state;
    std::unique_ptr<e2e::Program> program;
};

TEST_P(SignalX11Test, EndsEveryNoteAndKeepsTheTakeForTheNextStart)
{
    std::string dump = e2e::OutputPath(e2e::TestName() + "-dump.txt");
    program = Start(dump);
    ASSERT_TRUE(WaitForDumped(dump, 2));
    // The song's name goes with the take.
    ASSERT_TRUE(program->Click("ID_SONGNAME"));
    ASSERT_TRUE(program->Xdotool({"key", "ctrl+a", "type", "Night take"}));
    ASSERT_TRUE(program->Click("ID_RECORD"));
    size_t before = testsupport::ReadDumpFile(dump).size();
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript({{"z", 60, 60}})));
    ASSERT_TRUE(program->Xdotool({"keydown", "--delay", "0", kHeld[0], "keydown", "--delay", "0", kHeld[1]}));
    ASSERT_TRUE(WaitForDumped(dump, before + 4)) << "the held keys did not sound";

    ASSERT_EQ(kill(program->Pid(), GetParam().sig), 0);
    EXPECT_EQ(program->Wait(kTimeoutMs), 0);
    ASSERT_TRUE(program->Xdotool({"keyup", "--delay", "0", kHeld[0], "keyup", "--delay", "0", kHeld[1]}));

    std::vector<testsupport::DumpedMessage> all = testsupport::ReadTimedDumpFile(dump);
    EXPECT_EQ(testsupport::UnendedNotes(e2e::BytesOf(all)), "") << testsupport::Hex(e2e::BytesOf(all));
    std::vector<MidiBytes> take = e2e::BytesOf(e2e::NoteMessages(all, before));
    // z on and off, x and c on, and their ends at the signal.
    ASSERT_EQ(take.size(), 6u) << testsupport::Hex(take);
    EXPECT_EQ(e2e::CountKept(state, ".qmf"), 1u) << e2e::Listing(state);

    // The next start offers it; Yes makes it the song, which saves whole.
    std::string dump2 = e2e::OutputPath(e2e::TestName() + "-dump2.txt");
    program = Start(dump2);
    ASSERT_TRUE(program->AnswerBox("alt+y", kTimeoutMs)) << "the kept song was not offered";
    std::optional<e2e::SavedSong> song = e2e::SaveAsAndRead(*program, kTimeoutMs);
    ASSERT_TRUE(song) << "the recovered song was not saved";
    EXPECT_EQ(song->name, "Night take");
    ASSERT_EQ(song->tracks.size(), 1u);
    EXPECT_EQ(testsupport::Hex(song->tracks[0].Bytes()), testsupport::Hex(take));

    // Recovered and saved: nothing stays behind once the program is closed.
    EXPECT_EQ(program->CloseAndWait(kTimeoutMs), 0) << "the saved song was still asked about";
    EXPECT_EQ(e2e::KeptFiles(state).size(), 0u) << e2e::Listing(state);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalX11Test,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The built-in synthesizer rendering into a WAV file, a key held at the
// signal: the file is complete, its header tells its whole length, and the
// note is in it.
class SignalSynthX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingTools({"xdotool", "sox"}));
    }
};

// What sox says of a file: a line "Name: value" of its statistics.
double SoxFigure(const std::string& text, const std::string& name)
{
    size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::stod(text.substr(text.find(':', at) + 1));
}

TEST_F(SignalSynthX11Test, TheWavFileIsCompleteAfterSigterm)
{
    std::string wav = e2e::OutputPath(e2e::TestName() + ".wav");
    std::filesystem::remove(wav);
    {
        e2e::Program program({"MIDI_OUTPUT=synth", "MIDI_AUDIO=file:" + wav});
        std::string whyNot;
        ASSERT_TRUE(program.Ready(&whyNot)) << whyNot;
        ASSERT_TRUE(e2e::WaitForRenderedFile(wav, kTimeoutMs)) << "the synthesizer wrote nothing";
        ASSERT_TRUE(program.Xdotool({"keydown", "--delay", "0", "e", "sleep", "0.6"}));
        ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
        EXPECT_EQ(program.Wait(kTimeoutMs), 0);
        program.Xdotool({"keyup", "--delay", "0", "e"});
    }
    // What the header says: samples per channel, channels, bits.
    auto headerFigure = [&](const char* flag) {
        std::string out;
        EXPECT_EQ(testsupport::RunTool({"sox", "--i", flag, wav}, &out), 0) << "sox cannot read " << wav;
        return out.empty() ? -1.0 : std::stod(out);
    };
    double samples = headerFigure("-s");
    double bytesPerFrame = headerFigure("-c") * headerFigure("-b") / 8;
    double bytes = double(std::filesystem::file_size(wav));
    EXPECT_GT(samples, 0.5 * headerFigure("-r")) << "the header does not tell the sound's length";
    // Only the header (44 bytes, or a little more) is not sound.
    EXPECT_NEAR(samples * bytesPerFrame, bytes - 44, 256) << "the header covers only part of the file";
    // sox's statistics, decoded as the header says, come on standard error.
    std::string stat, error;
    ASSERT_EQ(testsupport::RunTool({"sox", wav, "-n", "stat"}, &stat, kTimeoutMs, &error), 0) << error;
    EXPECT_NEAR(SoxFigure(error, "Samples read"), samples * headerFigure("-c"), 1);
    EXPECT_GT(SoxFigure(error, "Maximum amplitude"), 0.01) << "the held note is not in the file";
}

} // namespace
