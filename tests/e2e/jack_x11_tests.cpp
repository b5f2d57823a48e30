// The program playing to another program's JACK MIDI port: Debian's
// jack_midi_dump receives what the window's keys and transport buttons
// send, with the frame time of each message at the server's 48000 Hz.
#include "jackprogram.h"

#include <string>
#include <vector>

namespace {

using e2e::AllNotesOff;
using e2e::Bytes;
using e2e::Event;
using e2e::kFramesPerMs;
using e2e::kPeriodFrames;
using e2e::Stroke;

using JackX11Test = e2e::JackProgramTest;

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
