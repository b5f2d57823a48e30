// The built program ended while a recording runs, seen from outside on the
// display of DISPLAY, each start with a state folder of its own:
//   end       Record (its mnemonic), two keys held until their Note Ons are
//             in the dump file, then SIGTERM: the time from the signal until
//             the process has ended (every note ended, the outputs closed,
//             the take on disk), with the dump output and with the built-in
//             synthesizer rendering into a WAV file;
//   kill      Record, then a key every 60 ms for two seconds (xdotool), and
//             SIGKILL at once after the last: how much of the take, in time
//             at the output, the kept song on disk lacks.
// Medians and maxima over the rounds. The program is not changed for this.
//
// Usage: bench_recovery PROGRAM [--rounds N] [--summary]   (default 7 rounds)
#include "fileutil.h"
#include "summary.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& out)
{
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; e++)
        env.push_back(*e); // the first of a name wins
    std::vector<char*> pArgv, pEnv;
    for (const auto& a : argv)
        pArgv.push_back(const_cast<char*>(a.c_str()));
    pArgv.push_back(nullptr);
    for (const auto& e : env)
        pEnv.push_back(const_cast<char*>(e.c_str()));
    pEnv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, pArgv[0], &fa, nullptr, pArgv.data(), pEnv.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Runs a tool to its end; its standard output.
std::string Tool(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

struct Dumped {
    unsigned long long us;
    unsigned bytes[3];
};

std::vector<Dumped> ReadDump(const std::string& path)
{
    std::vector<Dumped> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        Dumped d{};
        std::string stamp;
        unsigned b3;
        if (f >> d.us >> stamp >> std::hex >> d.bytes[0] >> d.bytes[1] >> d.bytes[2] >> b3)
            all.push_back(d);
    }
    return all;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    auto giveUp = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The program started with a state folder of its own, its main window
// found and given the focus.
class Started {
public:
    Started(const std::string& program, const std::string& dir, const std::vector<std::string>& settings)
        : m_dir(dir)
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> env = settings;
        env.push_back("XDG_STATE_HOME=" + dir + "/state");
        m_pid = Spawn({program}, env, dir + "/program.txt");
        if (m_pid <= 0)
            return;
        std::string id = Tool("timeout 60 xdotool search --all --sync --onlyvisible --pid " + std::to_string(m_pid) +
                              " --name '^PM Synth$' | head -n1");
        m_window = std::strtoul(id.c_str(), nullptr, 10);
        if (m_window)
            Tool("xdotool windowfocus --sync " + std::to_string(m_window));
    }
    ~Started()
    {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_window != 0; }
    pid_t pid() const { return m_pid; }
    void reaped() { m_ended = true; }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    unsigned long m_window = 0;
    bool m_ended = false;
};

size_t NoteOns(const std::vector<Dumped>& all)
{
    return size_t(std::count_if(all.begin(), all.end(), [](const Dumped& d) {
        return (d.bytes[0] & 0xF0) == 0x90 && d.bytes[2] != 0;
    }));
}

// One end by SIGTERM with two keys held in a recording; ms, or -1.
double EndAfterSigterm(const std::string& program, const std::string& dir, bool fSynth)
{
    std::string dump = dir + "/dump.txt";
    std::vector<std::string> settings = {"MIDI_OUTPUT=dump:" + dump};
    if (fSynth)
        settings = {"MIDI_OUTPUT=synth", "MIDI_AUDIO=file:" + dir + "/out.wav"};
    Started p(program, dir, settings);
    if (!p.ok())
        return -1;
    if (fSynth && !WaitFor([&] { return fs::exists(dir + "/out.wav") && fs::file_size(dir + "/out.wav") > 44; }, 20000))
        return -1;
    Tool("xdotool key --clearmodifiers alt+r keydown --delay 0 z keydown --delay 0 x");
    // The dump shows the notes; the synthesizer gets them as quickly.
    if (!fSynth && !WaitFor([&] { return NoteOns(ReadDump(dump)) >= 2; }, 20000))
        return -1;
    if (fSynth)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Clock::time_point t0 = Clock::now();
    kill(p.pid(), SIGTERM);
    int status = 0;
    waitpid(p.pid(), &status, 0);
    Clock::time_point t1 = Clock::now();
    p.reaped();
    Tool("xdotool keyup --delay 0 z keyup --delay 0 x");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The kept song's take against what the output got; the ms of playing the
// file lacks, or -1.
double LostAtKill(const std::string& program, const std::string& dir)
{
    std::string dump = dir + "/dump.txt";
    Started p(program, dir, {"MIDI_OUTPUT=dump:" + dump});
    if (!p.ok() || !WaitFor([&] { return ReadDump(dump).size() >= 2; }, 20000))
        return -1;
    std::string keys = "xdotool key --clearmodifiers alt+r";
    for (int i = 0; i < 33; i++) {
        std::string k(1, "zxcvbnm"[i % 7]);
        keys += " keydown --delay 0 " + k + " sleep 0.03 keyup --delay 0 " + k + " sleep 0.03";
    }
    Tool(keys);
    kill(p.pid(), SIGKILL);
    waitpid(p.pid(), nullptr, 0);
    p.reaped();

    // Only the keys give Note Ons and Note Offs.
    std::vector<Dumped> take;
    for (const Dumped& d : ReadDump(dump))
        if ((d.bytes[0] & 0xE0) == 0x80)
            take.push_back(d);
    std::string kept;
    for (const auto& e : fs::directory_iterator(dir + "/state/quorvel"))
        if (e.path().extension() == ".qmf")
            kept = e.path();
    PSONG pSong = kept.empty() ? nullptr : ReadSong(kept.c_str());
    size_t n = 0;
    if (pSong) {
        for (PMSGCHUNK c = pSong->aTrack[0].pMsgChunk; c; c = c->pNextChunk)
            for (ULONG i = 0; i < c->ulBuffLen && n < take.size(); i++) {
                const Dumped& d = take[n];
                ULONG ulMessage = d.bytes[0] | d.bytes[1] << 8 | d.bytes[2] << 16;
                if (c->aMsgBuffer[i].ulMessage != ulMessage)
                    break;
                n++;
            }
        MidiClearSong(pSong);
    }
    if (take.empty())
        return -1;
    if (n == take.size())
        return 0;
    return double(take.back().us - (n > 0 ? take[n - 1].us : take.front().us)) / 1000.0;
}

void Summarize(const char* pszWhat, const char* pszName, const std::vector<double>& ms)
{
    using benchsummary::Percentile;
    std::printf("  %-46s median %7.1f ms  max %7.1f ms  (%zu rounds)\n", pszWhat, Percentile(ms, 50),
                Percentile(ms, 100), ms.size());
    benchsummary::Figure((std::string(pszName) + ", median").c_str(), Percentile(ms, 50), "ms");
    benchsummary::Figure((std::string(pszName) + ", max").c_str(), Percentile(ms, 100), "ms",
                         std::strstr(pszName, "lost") ? "< 500" : "< 200");
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_recovery PROGRAM [--rounds N] [--summary]\n");
        return 2;
    }
    std::string program = argv[1];
    int cRounds = 7;
    for (int i = 2; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--rounds") == 0)
            cRounds = std::atoi(argv[i + 1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char szDir[] = "/tmp/bench-recovery-XXXXXX";
    if (!mkdtemp(szDir))
        return 1;
    Tool("xset r off");

    int rc = 0;
    std::vector<double> endDump, endSynth, lost;
    for (int i = 0; i < cRounds; i++) {
        std::string dir = std::string(szDir) + "/" + std::to_string(i);
        for (auto [pv, fSynth] : {std::pair{&endDump, false}, std::pair{&endSynth, true}})
            if (double ms = EndAfterSigterm(program, dir, fSynth); ms >= 0)
                pv->push_back(ms);
        if (double ms = LostAtKill(program, dir); ms >= 0)
            lost.push_back(ms);
    }
    std::printf("a recording with keys held ended by SIGTERM; a take of 2 s ended by SIGKILL\n");
    if (endDump.empty() || endSynth.empty() || lost.empty()) {
        std::fprintf(stderr, "bench_recovery: rounds failed (%zu, %zu, %zu of %d)\n", endDump.size(),
                     endSynth.size(), lost.size(), cRounds);
        rc = 1;
    }
    if (!endDump.empty())
        Summarize("SIGTERM to the end, dump output", "end after SIGTERM, dump output", endDump);
    if (!endSynth.empty())
        Summarize("SIGTERM to the end, synthesizer into a WAV file", "end after SIGTERM, synth into a WAV file",
                  endSynth);
    if (!lost.empty())
        Summarize("playing lost at SIGKILL", "playing lost at SIGKILL", lost);
    fs::remove_all(szDir);
    return rc;
}
