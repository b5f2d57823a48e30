/*
 * Brings up the main window for each test, drives it through its own controls and gathers what
 * reaches the MIDI output. Captured output is emptied when a test starts and again before a
 * playback, so results hold nothing older. Recording and playing both depend on pumping events:
 * the recorded track arrives as a message after Stop, and the playback thread ends on its own
 * time. Song files are built as chunk chains by hand but written by the program's writer.
 */
#include "fixture.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::vector<MIDIMSG> ChainMessages(const TRACK& track)
{
    std::vector<MIDIMSG> msgs;
    PMSGCHUNK pPrev = nullptr;
    for (PMSGCHUNK p = track.pMsgChunk; p; p = p->pNextChunk) {
        EXPECT_EQ(p->pPrevChunk, pPrev);
        EXPECT_LE(p->ulBuffLen, ULONG(CHUNK_MSGS));
        msgs.insert(msgs.end(), p->aMsgBuffer, p->aMsgBuffer + p->ulBuffLen);
        pPrev = p;
    }
    return msgs;
}

// The status is in the low byte, the note above it, then the velocity: 0x403090 is note 48 on
// channel 0 with velocity 64. Velocity 0 means a note's end in MIDI, so it does not count.
bool IsNoteOn(ULONG ulMessage)
{
    return (ulMessage & 0xF0) == 0x90 && ((ulMessage >> 16) & 0xFF) != 0;
}

// Controller 123 is MIDI's All Notes Off; the channel in the low four bits is ignored.
bool IsAllNotesOff(ULONG ulMessage)
{
    return (ulMessage & 0xF0) == 0xB0 && ((ulMessage >> 8) & 0xFF) == 123;
}

std::vector<midiseam::Delivery> Notes(const std::vector<midiseam::Delivery>& deliveries)
{
    std::vector<midiseam::Delivery> notes;
    for (const auto& d : deliveries)
        if ((d.ulMessage & 0xF0) == 0x90 || (d.ulMessage & 0xF0) == 0x80)
            notes.push_back(d);
    return notes;
}

void TransportTest::SetUp()
{
    ASSERT_TRUE(program::InitWindowSystem()) << "no display for the window system";
    folder = scratch.Path();
    ASSERT_FALSE(folder.empty());
    dlg = std::make_unique<program::MainDialog>();
    ASSERT_NE(dlg->hwnd(), NULLHANDLE);
    ASSERT_NE(This(), nullptr);
    ASSERT_NE(Song(), nullptr);
    program::TakeDeliveries();
    baseseam::TakeBeeps();
    program::TakeBoxes();
    program::TakeFileDialogs();
}

// Destroying the window must also end a playback still running, so the threads are counted after
// the reset.
void TransportTest::TearDown()
{
    dlg.reset();
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
}

void TransportTest::SpinTo(ULONG idSpin, LONG lValue)
{
    dlg->SetSpinValue(idSpin, lValue);
    WinSendMsg(dlg->hwnd(), WM_CONTROL, MPFROM2SHORT(idSpin, SPBN_ENDSPIN), MPFROMHWND(dlg->Item(idSpin)));
    testsupport::Flush();
}

void TransportTest::RecordKeys(const std::vector<PianoKey>& keys, int pauseMs)
{
    // Read before recording starts, as the channel shown decides which track the keys go to.
    ULONG ulTrack = dlg->SpinValue(ID_CHANNEL);
    dlg->Click(ID_RECORD);
    ASSERT_TRUE(This()->fRecording);
    for (const auto& key : keys) {
        dlg->PlayKey(key);
        testsupport::PumpFor(pauseMs);
    }
    dlg->Click(ID_STOP);
    // The track is filled in when the keyboard window's report is handled; checked sooner, it
    // could still look unrecorded.
    ASSERT_TRUE(testsupport::Flush());
    ASSERT_EQ(Track(ulTrack).bFlags, TRACK_RECORDED);
    ASSERT_EQ(Track(ulTrack).ulNumMsgs, 2 * keys.size());
}

void TransportTest::RecordTrack(BYTE bChannel, BYTE bProgram, const std::vector<PianoKey>& keys, int pauseMs)
{
    SpinTo(ID_CHANNEL, bChannel);
    SpinTo(ID_INSTRUMENT, bProgram);
    RecordKeys(keys, pauseMs);
}

bool TransportTest::WaitForThreads() const
{
    return testsupport::PumpUntil([] { return baseseam::LiveThreadCount() == 0; });
}

std::vector<midiseam::Delivery> TransportTest::PlayToEnd()
{
    program::TakeDeliveries();
    size_t cStarted = baseseam::StartedThreadCount();
    dlg->Click(ID_PLAY);
    // Exactly one new thread must start; otherwise the wait below could succeed at once with
    // nothing played.
    EXPECT_EQ(baseseam::StartedThreadCount(), cStarted + 1);
    EXPECT_TRUE(WaitForThreads());
    return program::TakeDeliveries();
}

std::string TransportTest::WriteSongFile(const std::string& name, PCSZ pszName, PCSZ pszComposer, BYTE bChannel,
                                         BYTE bProgram, const std::vector<MIDIMSG>& msgs) const
{
    PSONG pSong = MidiNewSong(nullptr);
    // The default texts are replaced by heap copies, since MidiClearSong releases the song with
    // whatever it then holds.
    free(pSong->pszName);
    free(pSong->pszComposer);
    pSong->pszName = strdup(pszName);
    pSong->pszComposer = strdup(pszComposer);
    TRACK& track = pSong->aTrack[bChannel];
    track.bFlags = TRACK_RECORDED;
    track.bProgram = bProgram;
    track.ulNumMsgs = static_cast<ULONG>(msgs.size());
    PMSGCHUNK pPrev = nullptr;
    size_t i = 0;
    // Runs at least once, so a track without messages still gets one empty chunk. CHUNK_MSGS + 1
    // messages give a full chunk and a second with one message.
    do {
        PMSGCHUNK p = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
        p->pPrevChunk = pPrev;
        if (pPrev)
            pPrev->pNextChunk = p;
        else
            track.pMsgChunk = p;
        while (i < msgs.size() && p->ulBuffLen < CHUNK_MSGS)
            p->aMsgBuffer[p->ulBuffLen++] = msgs[i++];
        pPrev = p;
    } while (i < msgs.size());
    std::string path = PathOf(name);
    EXPECT_TRUE(WriteSong(pSong, path.c_str()));
    MidiClearSong(pSong);
    return path;
}
