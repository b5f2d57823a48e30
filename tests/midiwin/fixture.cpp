/*
 * Gives each keyboard test a fresh MIDI connection on the capture output and a focused window, and
 * takes both down afterwards. Tests drive the window with messages sent straight to its procedure,
 * then compare the captured deliveries with the recorded chunk chain. SetUp writes the layout
 * before it makes the window, since labels are taken when a window is made.
 */
#include "fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

std::vector<ULONG> Messages(const std::vector<midiseam::Delivery>& deliveries)
{
    std::vector<ULONG> out;
    for (const auto& d : deliveries)
        out.push_back(d.ulMessage);
    return out;
}

Chain WalkChain(PMSGCHUNK pFirst)
{
    Chain chain;
    EXPECT_EQ(pFirst->pPrevChunk, nullptr);
    for (PMSGCHUNK p = pFirst; p; p = p->pNextChunk) {
        if (p->pNextChunk) {
            EXPECT_EQ(p->pNextChunk->pPrevChunk, p);
        }
        chain.lengths.push_back(p->ulBuffLen);
        // The stated length is kept as it is, but reading stops at CHUNK_MSGS, so an overlong
        // length shows up in lengths without running past the buffer.
        for (ULONG i = 0; i < p->ulBuffLen && i < CHUNK_MSGS; i++)
            chain.msgs.push_back(p->aMsgBuffer[i]);
    }
    return chain;
}

void KeyboardTest::UseLayout(const char* pszLayout)
{
    static const std::string path = "/tmp/midiwin-tests-keyboard-" + std::to_string(getpid());
    if (!pszLayout) {
        winseam::SetKeyboardConfig(nullptr);
        unlink(path.c_str());
        return;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed on.
    std::ofstream(path) << "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"" << pszLayout << "\"\n";
    winseam::SetKeyboardConfig(path.c_str());
}

void KeyboardTest::SetUp()
{
    ASSERT_TRUE(harness::InitWindowSystem()) << "no window system (DISPLAY or QT_QPA_PLATFORM)";
    UseLayout(pszLayout);
    harness::SetTabMovesFocus(false);
    harness::Received() = {};
    baseseam::SetBeepsInstant(true);
    midiseam::UseCaptureOutput();
    InitMIDI(&midi);
    ASSERT_TRUE(midi.fMidiOK);
    MakeWindow();
    baseseam::TakeBeeps();
}

void KeyboardTest::TearDown()
{
    // The window goes first because it still holds pointers to the chunks and to midi.
    harness::DestroyTestWindow(w);
    UseLayout(nullptr);
    for (PMSGCHUNK p : chains)
        MidiFreeChunks(p);
    chains.clear();
    StopMidi(&midi);
    midiseam::TakeDelivered();
    midiseam::Reset();
}

void KeyboardTest::MakeWindow(LONG cx, LONG cy, bool fAttach)
{
    // On the first call w has no frame, and this only resets it.
    harness::DestroyTestWindow(w);
    w = harness::CreateTestWindow("midiwin-test", cx, cy);
    ASSERT_NE(w.hwndKeyboard, NULLHANDLE);
    if (fAttach)
        WinSendMsg(w.hwndKeyboard, MWM_INITMIDI, MPFROMP(&midi), MPFROMLONG(0));
    WinSetFocus(HWND_DESKTOP, w.hwndKeyboard);
    testsupport::Flush();
    midiseam::TakeDelivered();
    harness::Received() = {};
}

PWINDOWPARAMS KeyboardTest::This() const
{
    return static_cast<PWINDOWPARAMS>(WinQueryWindowPtr(w.hwndKeyboard, QWL_USER));
}

ULONG KeyboardTest::Key(UCHAR uchScan, USHORT fsFlags)
{
    // Flags fill the low word, then come repeat count 1 and the scan code: 0x2C gives 0x2C010000
    // plus the flags.
    return LONGFROMMR(WinSendMsg(w.hwndKeyboard, WM_CHAR, MPFROMSH2CH(fsFlags, 1, uchScan), MPVOID));
}

PMSGCHUNK KeyboardTest::StartRecording()
{
    PMSGCHUNK pChunk = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
    // Listed before the window sees it, so TearDown frees it even when a test fails early.
    chains.push_back(pChunk);
    WinSendMsg(w.hwndKeyboard, MWM_STARTRECORDING, MPFROMP(pChunk), MPFROMLONG(CHUNK_MSGS));
    return pChunk;
}

void KeyboardTest::StopRecording()
{
    WinSendMsg(w.hwndKeyboard, MWM_STOPRECORDING, MPVOID, MPVOID);
}
