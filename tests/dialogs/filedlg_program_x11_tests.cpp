// The program's own Open and Save as dialogs on the test display, driven
// from the keyboard as a user drives them: each starts in the folder where
// the last one ended, a name too long to be kept is refused with a message
// while the dialog stays open, and the sanitized builds of the program go
// through them without a report.
#include "desktop.h"
#include "scratchfolder.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

using testsupport::WaitFor;

constexpr int kExitTimeoutMs = 60000;

class ProgramFileDialogX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        m_dir = m_scratch.Path();
        ASSERT_FALSE(m_dir.empty());
        fs::create_directory(m_dir / "takes");
        m_program = std::make_unique<testsupport::ProgramWindow>(QUORVEL_EXE, std::vector<std::string>{"MIDI_OUTPUT=none"},
                                                                 "", "filedlg-program.txt");
        std::string whyNot;
        ASSERT_TRUE(m_program->Ready(&whyNot)) << whyNot;
    }
    void TearDown() override
    {
        // What the screen showed and what the program said (a sanitizer's
        // report ends it), to see why.
        if (HasFailure() && m_program) {
            m_program->SaveScreen("filedlg-program-failed.png");
            std::cerr << "The program said:\n" << m_program->Output();
        }
        m_program.reset();
    }

    // Waits until a window titled title, other than those named, is shown
    // and takes the keys; that window, or 0.
    unsigned long WaitForNewWindow(const std::string& title, const std::vector<unsigned long>& others = {})
    {
        unsigned long found = 0;
        bool shown = WaitFor([&] {
            for (unsigned long id : m_program->VisibleWindows(title))
                if (std::find(others.begin(), others.end(), id) == others.end())
                    found = id;
            return found != 0;
        });
        return shown && WaitFor([&] { return m_program->FocusedWindow() == found; }) ? found : 0;
    }

    bool WaitUntilGone(unsigned long window)
    {
        return WaitFor([&] {
            auto shown = m_program->VisibleWindows(".*");
            return std::find(shown.begin(), shown.end(), window) == shown.end();
        });
    }

    // Chooses a File menu item by its mnemonic; its dialog, or 0. The main
    // window takes the keys first, as a window manager gives them back to
    // it when a dialog closes (the test display has none).
    unsigned long OpenFromMenu(const char* mnemonic, const std::string& title)
    {
        bool sent = m_program->Xdotool({"windowfocus", "--sync", std::to_string(m_program->Id())}) &&
                    m_program->Xdotool({"key", "alt+f"}) && m_program->Xdotool({"key", mnemonic});
        return sent ? WaitForNewWindow(title) : 0;
    }

    // Replaces what the focused name field holds and presses Enter.
    bool EnterName(const std::string& name)
    {
        return m_program->Xdotool({"key", "ctrl+a"}) && m_program->Xdotool({"type", "--delay", "1", name}) &&
               m_program->Xdotool({"key", "Return"});
    }

    // Saves under name through the Save as dialog; true once the file is
    // there (the program writes it after the dialog has closed).
    bool SaveAs(const std::string& name, const fs::path& expected)
    {
        unsigned long dialog = OpenFromMenu("a", "Save as...");
        return dialog && EnterName(name) && WaitUntilGone(dialog) && WaitFor([&] { return fs::exists(expected); });
    }

    testsupport::ScratchFolder m_scratch{"filedlg"};
    fs::path m_dir;
    std::unique_ptr<testsupport::ProgramWindow> m_program;
};

TEST_F(ProgramFileDialogX11Test, DialogsStartWhereTheLastEndedAndRefuseTooLongNames)
{
    fs::path takes = m_dir / "takes";
    ASSERT_TRUE(SaveAs((takes / "first.qmf").string(), takes / "first.qmf"));
    // A bare name goes into the folder of the last save.
    ASSERT_TRUE(SaveAs("second.qmf", takes / "second.qmf"));

    // Open starts there too: the bare name of a file there is found (an
    // Open dialog takes only a file that exists where it looks).
    unsigned long dialog = OpenFromMenu("o", "Open file...");
    ASSERT_NE(dialog, 0ul);
    ASSERT_TRUE(EnterName("first.qmf"));
    ASSERT_TRUE(WaitUntilGone(dialog)) << "the Open dialog did not take first.qmf";
    // A load error box would be up by the time the program answers.
    ASSERT_TRUE(m_program->Ping(kExitTimeoutMs));
    EXPECT_EQ(m_program->VisibleWindows(".*"), std::vector<unsigned long>{m_program->Id()})
        << "a box came up after the Open";

    // A name longer than the folder allows: the dialog says so in a box
    // of its own and stays open for another name.
    dialog = OpenFromMenu("a", "Save as...");
    ASSERT_NE(dialog, 0ul);
    ASSERT_TRUE(EnterName(std::string(300, 'n')));
    unsigned long box = WaitForNewWindow("Save as...", {dialog});
    ASSERT_NE(box, 0ul) << "no message about the name";
    ASSERT_TRUE(m_program->Xdotool({"key", "Return"}));
    ASSERT_TRUE(WaitUntilGone(box));
    ASSERT_EQ(m_program->VisibleWindows("Save as..."), std::vector<unsigned long>{dialog}) << "the dialog closed too";
    ASSERT_TRUE(m_program->Xdotool({"windowfocus", "--sync", std::to_string(dialog)}));
    ASSERT_TRUE(EnterName("third.qmf"));
    ASSERT_TRUE(WaitUntilGone(dialog));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(takes / "third.qmf"); }));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(takes))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 3u) << "nothing was saved under a cut name";

    EXPECT_EQ(m_program->CloseAndWait(kExitTimeoutMs), 0);
    std::string output = m_program->Output();
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(output.find(report), std::string::npos) << output;
}

} // namespace
