// The transport and file commands' fixture: the program's main window with
// the capture output, and helpers that record tracks and build song files
// through the real commands.
#pragma once

#include "program.h"
#include "scratchfolder.h"

#include "fileutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using program::PianoKey;

// The messages of a track's chain, in order, checking the links both ways.
std::vector<MIDIMSG> ChainMessages(const TRACK& track);
// The deliveries that are Note On (velocity above 0) or Note Off, in order.
std::vector<midiseam::Delivery> Notes(const std::vector<midiseam::Delivery>& deliveries);
bool IsNoteOn(ULONG ulMessage);
bool IsAllNotesOff(ULONG ulMessage);

// A song read back from a file (NULL when it cannot be read), released
// with the test.
struct ReadBack {
    explicit ReadBack(const std::string& path) : pSong(ReadSong(path.c_str())) {}
    ~ReadBack() { MidiClearSong(pSong); }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;
    PSONG pSong;
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    PMAINWNDPARAMS This() const { return dlg->Params(); }
    PSONG Song() const { return dlg->Song(); }
    TRACK& Track(ULONG ulTrack) const { return Song()->aTrack[ulTrack]; }

    // Sets a spin button and ends a spin on it, as the mouse would.
    void SpinTo(ULONG idSpin, LONG lValue);
    // Record on the channel shown, the keys played with pauseMs after each,
    // Stop, and the keyboard window's report handled.
    void RecordKeys(const std::vector<PianoKey>& keys, int pauseMs = 3);
    // Record on a channel with an instrument.
    void RecordTrack(BYTE bChannel, BYTE bProgram, const std::vector<PianoKey>& keys, int pauseMs = 3);
    // Play, and handle events until the playback thread has ended by itself.
    std::vector<midiseam::Delivery> PlayToEnd();
    bool WaitForThreads() const;

    // A file in the test's own folder.
    std::string PathOf(const std::string& name) const { return (folder / name).string(); }
    // Writes a song file of one track through the writer.
    std::string WriteSongFile(const std::string& name, PCSZ pszName, PCSZ pszComposer, BYTE bChannel, BYTE bProgram,
                              const std::vector<MIDIMSG>& msgs) const;

    std::unique_ptr<program::MainDialog> dlg;
    testsupport::ScratchFolder scratch{"transport"};
    std::filesystem::path folder;
};
