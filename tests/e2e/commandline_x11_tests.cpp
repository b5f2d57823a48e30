// The program's command line: a song file named there opens at start as
// File > Open would, in the real window on the test display; a damaged one
// gets the load error box. Help, version and wrong command lines need no
// display, and without a display the program says which one it could not
// open, beeps and ends with 0.
#include "session.h"
#include "midilog.h"

#include "fileutil.h"
#include "needs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testsupport::Environment;
using testsupport::Process;
using testsupport::OutputPath;
using testsupport::ReadFile;
using testsupport::RunTool;

// A song of one track on channel 0 (program 5: two notes) with texts in
// code page 850: "Nocturne Ü" by "Zoë".
std::string WriteTestSong()
{
    std::string path = OutputPath("cmdline-song.qmf");
    PSONG pSong = MidiNewSong(NULL);
    free(pSong->pszName);
    free(pSong->pszComposer);
    pSong->pszName = strdup("Nocturne \x9a");
    pSong->pszComposer = strdup("Zo\x89");
    static const MIDIMSG aMsgs[] = {{0, 0x643C90}, {100, 0x403C80}, {150, 0x644090}, {250, 0x404080}};
    pSong->aTrack[0].bProgram = 5;
    EXPECT_TRUE(MidiAppendMessages(&pSong->aTrack[0], aMsgs, 4));
    EXPECT_TRUE(WriteSong(pSong, path.c_str()));
    MidiClearSong(pSong);
    return path;
}

// The text of an entry field as a user copies it: clicked, all selected,
// copied, and read from the clipboard.
std::string FieldText(e2e::Program* pProgram, const std::string& idName)
{
    if (!pProgram->Click(idName) || !pProgram->Xdotool({"key", "ctrl+a", "ctrl+c"}))
        return "(could not copy " + idName + ")";
    std::string text;
    for (int i = 0; i < 50 && text.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RunTool({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}, &text);
    }
    return text;
}

TEST(CommandLineX11Test, SongNamedOnTheCommandLineOpensWithItsTextsAndPlays)
{
    QUORVEL_NEED(testsupport::MissingDisplay());
    QUORVEL_NEED(testsupport::MissingTools({"xdotool", "xclip"}));
    std::string song = WriteTestSong();
    std::string dump = OutputPath("cmdline-dump.txt");
    std::remove(dump.c_str());
    e2e::Program program({"MIDI_OUTPUT=dump:" + dump}, {song});
    std::string whyNot;
    ASSERT_TRUE(program.Ready(&whyNot)) << whyNot;
    EXPECT_EQ(FieldText(&program, "ID_SONGNAME"), "Nocturne Ü");
    EXPECT_EQ(FieldText(&program, "ID_COMPOSER"), "Zoë");

    ASSERT_TRUE(program.Click("ID_PLAY"));
    std::vector<testsupport::MidiBytes> messages;
    for (int i = 0; i < 250 && messages.size() < 7; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        messages = testsupport::ReadDumpFile(dump);
    }
    // Start-up's program and volume, then the song's program and notes.
    std::vector<testsupport::MidiBytes> expected = {{0xc0, 0x00, 0x00}, {0xb0, 0x07, 0x7f}, {0xc0, 0x05, 0x00},
        {0x90, 0x3c, 0x64}, {0x80, 0x3c, 0x40}, {0x90, 0x40, 0x64}, {0x80, 0x40, 0x40}};
    ASSERT_GE(messages.size(), expected.size()) << testsupport::Hex(messages);
    messages.resize(expected.size());
    EXPECT_EQ(testsupport::Hex(messages), testsupport::Hex(expected));
    EXPECT_EQ(program.CloseAndWait(30000), 0);
}

// The program's visible windows of exactly that title. (xdotool's own
// --name match also finds the main window when it looks for the box.)
std::vector<std::string> WindowsTitled(pid_t pid, const std::string& title)
{
    std::string ids;
    RunTool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "."}, &ids);
    std::vector<std::string> found;
    std::istringstream in(ids);
    for (std::string id; std::getline(in, id);) {
        std::string name;
        RunTool({"xdotool", "getwindowname", id}, &name);
        if (name == title + "\n")
            found.push_back(id);
    }
    return found;
}

TEST(CommandLineX11Test, DamagedSongGetsTheLoadErrorBox)
{
    QUORVEL_NEED(testsupport::MissingDisplay());
    QUORVEL_NEED(testsupport::MissingTools({"xdotool"}));
    std::string damaged = OutputPath("cmdline-damaged.qmf");
    std::ofstream(damaged) << "Quorvel Music Fil";
    e2e::Program program({"MIDI_OUTPUT=none"}, {damaged});
    std::string whyNot;
    ASSERT_TRUE(program.Ready(&whyNot)) << whyNot;
    std::vector<std::string> boxes;
    for (int i = 0; i < 300 && boxes.empty(); i++) {
        boxes = WindowsTitled(program.Pid(), "Quorvel warning:");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(boxes.size(), 1u) << "no load error box";
    ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", boxes[0], "key", "Return"}), 0);
    for (int i = 0; i < 100 && !boxes.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        boxes = WindowsTitled(program.Pid(), "Quorvel warning:");
    }
    EXPECT_TRUE(boxes.empty()) << "the box stayed after OK";
    EXPECT_EQ(program.CloseAndWait(30000), 0);
}

struct Answered {
    std::vector<std::string> args;
    int iStatus;
    const char* pszOut; // a part of standard output
    const char* pszErr; // all of standard error
};

TEST(ProgramWithoutDisplayTest, CommandLineIsAnsweredWithoutADisplay)
{
    const std::string exe = QUORVEL_EXE;
    for (const Answered& c : std::vector<Answered>{
             {{"--help"}, 0, "Usage: quorvel [FILE]", ""},
             {{"--help"}, 0, "MIDI_SOUNDFONT", ""},
             {{"--help"}, 0, "MIDI_GAIN", ""},
             {{"--help"}, 0, "MIDI_INPUT", ""},
             {{"--help"}, 0, "~/.config/quorvel/quorvel.conf", ""},
             {{"--version"}, 0, "quorvel (Quorvel PM Synth) 1.", ""},
             {{"--bogus"}, 2, "", "quorvel: unknown option '--bogus' (quorvel --help lists the options)\n"},
             {{"a.qmf", "b.qmf"}, 2, "", "quorvel: one song file at a time: 'a.qmf' and 'b.qmf' given\n"}}) {
        std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", exe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(RunTool(argv, &out, 30000, &err), c.iStatus) << c.args[0];
        EXPECT_NE(out.find(c.pszOut), std::string::npos) << out;
        EXPECT_EQ(err, c.pszErr) << c.args[0];
    }
}

TEST(ProgramWithoutDisplayTest, SaysWhichDisplayItCannotOpenBeepsAndEndsWithZero)
{
    struct Case {
        std::vector<std::string> settings;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {{"DISPLAY=:4093"}, "quorvel: cannot open display \":4093\""},
             {{"WAYLAND_DISPLAY=wayland-4093", "XDG_RUNTIME_DIR=" + OutputPath("")},
              "quorvel: cannot open Wayland display \"wayland-4093\""},
             {{"WAYLAND_DISPLAY=wayland-4093"},
              "quorvel: cannot open Wayland display \"wayland-4093\" (XDG_RUNTIME_DIR is not set)"},
             {{"WAYLAND_DISPLAY=wayland-4093", "XDG_RUNTIME_DIR=" + OutputPath(""), "DISPLAY=:4093"},
              "quorvel: cannot open Wayland display \"wayland-4093\" nor display \":4093\""},
             {{}, "quorvel: cannot open display (neither WAYLAND_DISPLAY nor DISPLAY is set)"}}) {
        std::string out = OutputPath("cmdline-nodisplay.txt");
        std::vector<std::string> settings = c.settings;
        settings.push_back("MIDI_OUTPUT=none");
        Process p({QUORVEL_EXE},
                  Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"},
                              settings),
            Process::ToFile{out});
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.Wait(30000), 0);
        std::istringstream printed(ReadFile(out));
        std::string line;
        std::vector<std::string> lines;
        while (std::getline(printed, line)) {
            // The beep's own word when there is no audio device is the one
            // other line allowed.
            if (line.rfind("DosBeep: ", 0) != 0)
                lines.push_back(line);
        }
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

} // namespace
