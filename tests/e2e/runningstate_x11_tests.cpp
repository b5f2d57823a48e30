// What the program shows of a running recording or playback, read from
// outside as a window manager and a user see it: the window's EWMH name
// carries the state and is exactly the dialog's title again once it has
// ended; the Record button looks held down, pixel for pixel as when the
// mouse holds it, while recording, and as at rest after.
#include "midilog.h"
#include "session.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using e2e::Stroke;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 60000; // only against hangs
const char kAtRest[] = "PM Synth";
const char kRecording[] = "PM Synth - Recording...";
const char kPlaying[] = "PM Synth - Playing...";

// Six notes over about a second and a half.
const std::vector<Stroke> kPhrase = {{"z", 80, 170}, {"x", 80, 170}, {"c", 80, 170},
                                     {"v", 80, 170}, {"b", 80, 170}, {"n", 80, 0}};
constexpr auto kPhraseLength = std::chrono::milliseconds(6 * 80 + 5 * 170);

class RunningStateX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_REQUIRE((std::vector<std::string>{"xdotool", "xprop", "import"}), false);
        dump = e2e::OutputPath(e2e::TestName() + "-dump.txt");
        std::filesystem::remove(dump);
        program = std::make_unique<e2e::Program>(std::vector<std::string>{"MIDI_OUTPUT=dump:" + dump});
        std::string whyNot;
        ASSERT_TRUE(program->Ready(&whyNot)) << whyNot;
        ASSERT_TRUE(WaitForDumped(2)); // start-up's program and volume
    }
    void TearDown() override
    {
        if (program && program->Running()) {
            EXPECT_EQ(program->CloseDiscardingAndWait(kTimeoutMs), 0);
        }
    }

    bool WaitForDumped(size_t count) const
    {
        auto giveUp = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (testsupport::ReadDumpFile(dump).size() < count) {
            if (Clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits until the window's name is the one given; the last name read.
    std::string WaitForTitle(const std::string& wanted)
    {
        auto giveUp = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        std::string title = program->Title();
        while (title != wanted && Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            title = program->Title();
        }
        return title;
    }

    std::string dump;
    std::unique_ptr<e2e::Program> program;
};

TEST_F(RunningStateX11Test, RecordingShowsInTheTitleAndOnTheRecordButtonUntilStop)
{
    ASSERT_EQ(program->Title(), kAtRest);
    ASSERT_TRUE(program->MoveMouseAway());
    QImage atRest = program->Picture("ID_RECORD");
    ASSERT_FALSE(atRest.isNull());
    // The look of the button held down by the mouse; let go off it, it
    // does not click.
    ASSERT_TRUE(program->MoveMouseOnto("ID_RECORD"));
    ASSERT_TRUE(program->Xdotool({"mousedown", "1"}));
    QImage heldDown = program->Picture("ID_RECORD");
    ASSERT_TRUE(program->MoveMouseAway());
    ASSERT_TRUE(program->Xdotool({"mouseup", "1"}));
    ASSERT_NE(heldDown, atRest);
    ASSERT_EQ(program->Title(), kAtRest) << "the held button was not clicked";

    ASSERT_TRUE(program->Click("ID_RECORD"));
    EXPECT_EQ(WaitForTitle(kRecording), kRecording);
    // Notes still play and the look stays while they do.
    size_t before = testsupport::ReadDumpFile(dump).size();
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript({{"z", 80, 0}})));
    ASSERT_TRUE(WaitForDumped(before + 2));
    EXPECT_EQ(program->Picture("ID_RECORD"), heldDown);
    ASSERT_TRUE(program->MoveMouseAway());
    QImage pushedAway = program->Picture("ID_RECORD");
    EXPECT_NE(pushedAway, atRest) << "pushed without the mouse on it too";
    EXPECT_EQ(program->Title(), kRecording);

    ASSERT_TRUE(program->Click("ID_STOP"));
    EXPECT_EQ(WaitForTitle(kAtRest), kAtRest);
    ASSERT_TRUE(program->MoveMouseAway());
    EXPECT_EQ(program->Picture("ID_RECORD"), atRest);
}

TEST_F(RunningStateX11Test, PlayingShowsInTheTitleUntilStopAndUntilTheSongHasPlayed)
{
    ASSERT_TRUE(program->MoveMouseAway());
    QImage atRest = program->Picture("ID_RECORD");
    ASSERT_FALSE(atRest.isNull());
    ASSERT_TRUE(program->Click("ID_RECORD"));
    size_t before = testsupport::ReadDumpFile(dump).size();
    ASSERT_TRUE(program->Xdotool(e2e::KeyScript(kPhrase)));
    ASSERT_TRUE(WaitForDumped(before + 2 * kPhrase.size()));
    ASSERT_TRUE(program->Click("ID_STOP"));
    ASSERT_EQ(WaitForTitle(kAtRest), kAtRest);

    // Played to its end: the title says so until then, not much longer.
    auto started = Clock::now();
    ASSERT_TRUE(program->Click("ID_PLAY"));
    EXPECT_EQ(WaitForTitle(kPlaying), kPlaying);
    ASSERT_TRUE(program->MoveMouseAway());
    EXPECT_EQ(program->Picture("ID_RECORD"), atRest) << "only a recording pushes Record";
    EXPECT_EQ(WaitForTitle(kAtRest), kAtRest);
    EXPECT_GE(Clock::now() - started, kPhraseLength - std::chrono::milliseconds(200));

    // Stopped halfway.
    ASSERT_TRUE(program->Click("ID_PLAY"));
    EXPECT_EQ(WaitForTitle(kPlaying), kPlaying);
    ASSERT_TRUE(program->Click("ID_STOP"));
    auto stopped = Clock::now();
    EXPECT_EQ(WaitForTitle(kAtRest), kAtRest);
    EXPECT_LT(Clock::now() - stopped, kPhraseLength / 2) << "the title waited for the song's end";
}

} // namespace
