// What the program shows of a running recording or playback, read from
// outside as a window manager and a user see it: the window's EWMH name
// carries the state and is exactly the dialog's title again once it has
// ended; the Record button looks held down, pixel for pixel as when the
// mouse holds it, while recording, and as at rest after.
#include "dumpprogram.h"

#include <chrono>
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

class RunningStateX11Test : public e2e::DumpProgramTest {
protected:
    RunningStateX11Test() : DumpProgramTest({"xdotool", "xprop", "import"}) {}

    std::string WaitForTitle(const std::string& wanted) { return program->WaitForTitle(wanted, kTimeoutMs); }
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
    size_t before = Dumped().size();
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
    size_t before = Dumped().size();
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
