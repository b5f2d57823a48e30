// Thousands of random commands against the real main window, bounded in
// time: every thread must be gone at the end, nothing must use released
// memory (the sanitizer builds run this too), and no Note On may sound
// after the last All Notes Off.
#include "fixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

using program::Packed;

namespace {

// Each turn draws one command and first queues the answers for the boxes and dialogs it expects
// that command to show. Delivered messages are collected turn by turn and judged only at the end,
// after one last Stop.
TEST_F(TransportTest, RandomCommandsEndWithEveryThreadGoneAndSilence)
{
    const std::string song = WriteSongFile("stress.qmf", "Stress", "Dice", 5, 3,
                                           {{0, Packed(0x95, 60, 80)},
                                            {20, Packed(0x85, 60, 0)},
                                            {40, Packed(0x95, 62, 80)},
                                            {60, Packed(0x85, 62, 0)}});
    const std::string junk = PathOf("junk.qmf");
    std::ofstream(junk) << "not a song, but long enough to be read as a header";
    const std::string saved = PathOf("saved.qmf");
    const PianoKey keys[] = {program::keyZ, program::keyX, program::keyC, program::keyQ, program::keyW};

    // The seed is fixed, so the generator gives the same numbers on each run. What a number
    // decides still depends on the state of the song, because some draws are made only when a
    // question is expected.
    std::mt19937 rng(20261222);
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    std::vector<midiseam::Delivery> all;
    // New and Open first ask about unsaved changes: an answer of each kind,
    // and whether the command then goes on.
    auto answerUnsaved = [&]() {
        // Without unsaved changes no question comes, so no answer is queued and the command goes
        // on.
        if (!HasUnsavedChanges(This()))
            return true;
        switch (pick(4)) {
        case 0:
            program::AnswerBox(MBID_NO);
            return true;
        case 1:
            program::AnswerBox(MBID_CANCEL);
            return false;
        // Yes leads to the Save dialog, and cancelling that stops the whole command. False tells
        // the Open case not to queue a file for a dialog that will not appear.
        case 2:
            program::AnswerBox(MBID_YES);
            program::CancelFileDialog();
            return false;
        default:
            program::AnswerBox(MBID_YES);
            program::AnswerFileDialog(saved);
            return true;
        }
    };
    // The loop ends at 3000 commands or after 120 seconds, whichever comes first, so a slow build
    // finishes too. The number reached is recorded as a test property.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int cCommands = 0;
    for (; cCommands < 3000 && std::chrono::steady_clock::now() < deadline; cCommands++) {
        HWND hwnd = dlg->hwnd();
        auto command = [&](USHORT id) {
            // Some commands are queued behind each other, as fast clicks would be.
            if (pick(4) == 0)
                WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
            else
                WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        };
        // Of twelve equally likely draws, two play, two record, one each goes to Stop, New, Open,
        // Save and the channel, and the remaining three tap a key.
        switch (pick(12)) {
        case 0:
        case 1:
            command(ID_PLAY);
            break;
        case 2:
        case 3: {
            // Only a track in use asks; answer that question either way.
            testsupport::Flush();
            // The channel is read after the flush, because a command still in the queue could
            // change what Record is about to meet.
            BYTE bTrack = BYTE(dlg->SpinValue(ID_CHANNEL));
            if (!This()->fReportPending && Track(bTrack).bFlags != TRACK_EMPTY)
                program::AnswerBox(pick(2) ? MBID_YES : MBID_NO);
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(ID_RECORD), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
            break;
        }
        case 4:
            command(ID_STOP);
            break;
        case 5:
            testsupport::Flush();
            // The result is not needed here: New has no file dialog of its own to prepare.
            answerUnsaved();
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_NEW), MPFROM2SHORT(CMDSRC_MENU, FALSE));
            break;
        case 6: {
            testsupport::Flush();
            if (answerUnsaved()) {
                // 0 opens the prepared song, 1 the file that Save writes to, and 2 the junk file,
                // whose load error box needs an OK queued after the answer to the unsaved
                // question.
                unsigned which = pick(3);
                if (which == 2)
                    program::AnswerBox(MBID_OK);
                program::AnswerFileDialog(which == 0 ? song : which == 1 ? saved : junk);
            }
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_OPEN), MPFROM2SHORT(CMDSRC_MENU, FALSE));
            break;
        }
        case 7:
            testsupport::Flush();
            if (pick(4) == 0)
                program::CancelFileDialog();
            else
                program::AnswerFileDialog(saved);
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_SAVE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
            break;
        case 8:
            SpinTo(ID_CHANNEL, LONG(pick(16)));
            break;
        default: {
            const PianoKey& k = keys[pick(5)];
            program::TapKey(k.scan, 0, 0, k.text, int(pick(2)));
            break;
        }
        }
        // Flushing on only about one turn in eight lets most commands meet work that is still
        // under way.
        if (pick(8) == 0)
            testsupport::Flush();
        // Appending each batch as it is taken keeps the messages in order, which the search for
        // the last All Notes Off relies on.
        std::vector<midiseam::Delivery> some = midiseam::TakeDelivered();
        all.insert(all.end(), some.begin(), some.end());
        // One playback or accompaniment may be running, but a command that starts another must
        // have ended the one before it.
        ASSERT_LE(baseseam::LiveThreadCount(), 1u) << "after command " << cCommands;
    }
    program::TakeBoxes();
    program::TakeFileDialogs();

    dlg->Click(ID_STOP);
    ASSERT_TRUE(testsupport::Flush());
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
    EXPECT_FALSE(This()->fRecording);
    EXPECT_FALSE(This()->fReportPending);
    std::vector<midiseam::Delivery> rest = program::TakeDeliveries();
    all.insert(all.end(), rest.begin(), rest.end());
    RecordProperty("commands", cCommands);

    // The search runs backwards, so the range from rbegin to lastPanic holds just the messages
    // that came after the last All Notes Off. A Note On in it would be a note left sounding.
    auto lastPanic = std::find_if(all.rbegin(), all.rend(), [](const auto& d) { return IsAllNotesOff(d.ulMessage); });
    ASSERT_NE(lastPanic, all.rend());
    EXPECT_EQ(std::count_if(all.rbegin(), lastPanic, [](const auto& d) { return IsNoteOn(d.ulMessage); }), 0);

    // Whatever survived is a well-formed song.
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        const TRACK& track = Track(ulTrack);
        EXPECT_NE(track.bFlags, TRACK_RECORDING) << ulTrack;
        // A track can be marked recorded and hold no chunk, so the chain is counted only where
        // there is one.
        if (track.bFlags == TRACK_RECORDED && track.pMsgChunk) {
            EXPECT_EQ(ChainMessages(track).size(), track.ulNumMsgs) << ulTrack;
        }
    }
}

} // namespace
