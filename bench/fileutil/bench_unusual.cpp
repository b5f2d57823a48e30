// Damaged and unusual files, side by side with ordinary ones in one run.
//
// Loading: each load runs in a child process of its own, which times its
// ReadSong and whose peak resident memory (ru_maxrss) the parent takes:
//   sparse     a 2 GiB file of one hole after a block header that claims
//              0xFFFFFFFF records;
//   zeros      the same header followed by 256 MiB of zero bytes really on
//              disk (and in the page cache): what a file full of records
//              that are no messages costs to pass;
//   song       an ordinary song of 200,000 messages (1.5 MiB), for the
//              memory a child has anyway and the time of a real load.
// The window: the program's main window (IDD_MAIN, MainWndProc) in this
// process with the file dialog answered through the window system's seam;
// from the menu command to the error box (shown and answered at once):
//   Open a FIFO that has no writer, beside Open of a regular file that is no
//   song (the same box), and Save onto a FIFO without a reader.
//
// Usage: bench_unusual [folder] [--summary]   (default folder /tmp)
#include "fileutil.h"
#include "mainwindow.h"
#include "midiwin.h"
#include "scratch.h"
#include "summary.h"

#include <testing/base_seam.h>
#include <testing/midi_seam.h>
#include <testing/ui_seam.h>
#include <testing/win_seam.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLoads = 7;
constexpr int kBoxes = 21;

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The header of a song named "Bench" with one block for track 0 claiming
// ulNumMsgs records.
std::vector<BYTE> HeaderAndBlock(ULONG ulNumMsgs)
{
    std::vector<BYTE> ab(QMF_ID_STRING, QMF_ID_STRING + QMF_ID_LENGTH);
    for (BYTE b : {BYTE(1), BYTE(0), BYTE(1), BYTE(0), BYTE(5), BYTE(0)})
        ab.push_back(b);
    for (char c : std::string("Bench"))
        ab.push_back(BYTE(c));
    ab.insert(ab.end(), 3, BYTE(0));
    for (BYTE b : {BYTE(0), BYTE(1), BYTE(127), BYTE(0)})
        ab.push_back(b);
    for (int i = 0; i < 4; i++)
        ab.push_back(BYTE(ulNumMsgs >> (8 * i)));
    return ab;
}

bool MakeFile(const std::string& path, const std::vector<BYTE>& abStart, uint64_t cbZeros, bool fSparse)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool fOK = write(fd, abStart.data(), abStart.size()) == ssize_t(abStart.size());
    if (fSparse) {
        fOK = fOK && ftruncate(fd, off_t(abStart.size() + cbZeros)) == 0;
    } else {
        std::vector<BYTE> abZero(1 << 20);
        for (uint64_t cb = 0; fOK && cb < cbZeros; cb += abZero.size())
            fOK = write(fd, abZero.data(), abZero.size()) == ssize_t(abZero.size());
    }
    return close(fd) == 0 && fOK;
}

bool MakeSong(const std::string& path, ULONG cMsgs)
{
    PSONG pSong = MidiNewSong(nullptr);
    TRACK& trk = pSong->aTrack[0];
    PMSGCHUNK pLast = nullptr;
    for (ULONG i = 0; i < cMsgs; i++) {
        if (!pLast || pLast->ulBuffLen == CHUNK_MSGS) {
            auto* p = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
            p->pPrevChunk = pLast;
            (pLast ? pLast->pNextChunk : trk.pMsgChunk) = p;
            pLast = p;
        }
        pLast->aMsgBuffer[pLast->ulBuffLen++] = MIDIMSG{i, 0x00400090u | (i % 128) << 8};
    }
    trk.bFlags = TRACK_RECORDED;
    trk.ulNumMsgs = cMsgs;
    BOOL fOK = WriteSong(pSong, path.c_str());
    MidiClearSong(pSong);
    return fOK;
}

struct Load {
    double ms = -1;
    double mibPeak = -1;
    ULONG cKept = 0;
};

// One ReadSong in a child process: its time, as the child measured it, and
// the child's peak resident memory.
Load LoadInChild(const std::string& path)
{
    Load load;
    int afd[2];
    if (pipe(afd) != 0)
        return load;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(afd[0]);
        Load mine;
        auto t0 = Clock::now();
        PSONG pSong = ReadSong(path.c_str());
        mine.ms = MsSince(t0);
        for (ULONG i = 0; pSong && i < NUM_TRACKS; i++)
            mine.cKept += pSong->aTrack[i].ulNumMsgs;
        if (!pSong)
            mine.ms = -1;
        ssize_t cb = write(afd[1], &mine, sizeof mine);
        _exit(cb == ssize_t(sizeof mine) ? 0 : 1);
    }
    close(afd[1]);
    if (pid < 0 || read(afd[0], &load, sizeof load) != ssize_t(sizeof load))
        load.ms = -1;
    close(afd[0]);
    int status = 0;
    struct rusage ru = {};
    if (pid > 0 && wait4(pid, &status, 0, &ru) == pid)
        load.mibPeak = double(ru.ru_maxrss) / 1024;
    return load;
}

double Median(std::vector<double> v)
{
    return benchsummary::Percentile(std::move(v), 50);
}

bool LoadRun(const std::string& dir)
{
    struct Subject {
        const char* name;
        std::string path;
        std::vector<double> ms, mib;
        ULONG cKept = 0;
    };
    Subject subjects[3];
    subjects[0] = {"sparse 2 GiB, count 0xFFFFFFFF", dir + "/sparse.qmf", {}, {}};
    subjects[1] = {"256 MiB of zero records on disk", dir + "/zeros.qmf", {}, {}};
    subjects[2] = {"song of 200,000 messages", dir + "/song.qmf", {}, {}};
    if (!MakeFile(subjects[0].path, HeaderAndBlock(0xFFFFFFFF), uint64_t(2) << 30, true)
        || !MakeFile(subjects[1].path, HeaderAndBlock(0xFFFFFFFF), uint64_t(256) << 20, false)
        || !MakeSong(subjects[2].path, 200000)) {
        fprintf(stderr, "bench_unusual: cannot make the files in %s\n", dir.c_str());
        return false;
    }
    // The song made above is freed: without the trim a child would load
    // into pages the heap still has, and its peak would not show them.
    malloc_trim(0);
    // Alternating, so that every subject meets the same machine.
    for (int i = 0; i < kLoads; i++) {
        for (Subject& s : subjects) {
            Load load = LoadInChild(s.path);
            if (load.ms < 0 || load.mibPeak < 0) {
                fprintf(stderr, "bench_unusual: %s did not load\n", s.name);
                return false;
            }
            s.ms.push_back(load.ms);
            s.mib.push_back(load.mibPeak);
            s.cKept = load.cKept;
        }
    }
    printf("loading, each in a child process, medians of %d alternating loads:\n", kLoads);
    for (Subject& s : subjects)
        printf("  %-34s %9.3f ms  peak resident %7.1f MiB  messages kept %u\n", s.name, Median(s.ms), Median(s.mib),
            s.cKept);
    double mibExtra = Median(subjects[0].mib) - Median(subjects[2].mib);
    printf("  sparse file: %.3f ms, peak %+.1f MiB against the child loading the ordinary song\n",
        Median(subjects[0].ms), mibExtra);
    printf("  zeros on disk: %.0f MiB/s passed\n", 256.0 / (Median(subjects[1].ms) / 1000));
    benchsummary::Figure("sparse 2 GiB file, load time, median", Median(subjects[0].ms), "ms", "< 1000");
    benchsummary::Figure("sparse 2 GiB file, peak resident of the loading process", Median(subjects[0].mib), "MiB",
        "< 100");
    benchsummary::Figure("zero records on disk passed", 256.0 / (Median(subjects[1].ms) / 1000), "MiB/s");
    for (Subject& s : subjects)
        unlink(s.path.c_str());
    return true;
}

// One menu command answered with path; its time to the box it showed.
double CommandToBox(USHORT idCommand, const std::string& path, const char* pszBoxStart)
{
    size_t cBoxes = uiseam::MessageBoxes().size();
    uiseam::AnswerFileDialog(path);
    uiseam::AnswerMessageBox(MBID_OK);
    auto t0 = Clock::now();
    WinSendMsg(hwndMain, WM_COMMAND, MPFROMSHORT(idCommand), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    double ms = MsSince(t0);
    const auto& boxes = uiseam::MessageBoxes();
    if (boxes.size() != cBoxes + 1 || boxes.back().text.compare(0, strlen(pszBoxStart), pszBoxStart) != 0)
        return -1;
    return ms;
}

bool WindowRun(const std::string& dir)
{
    std::string fifo = dir + "/fifo.qmf", notSong = dir + "/not-a-song.qmf";
    FILE* f = fopen(notSong.c_str(), "w");
    if (mkfifo(fifo.c_str(), 0644) != 0 || !f) {
        fprintf(stderr, "bench_unusual: cannot make the FIFO or the file in %s\n", dir.c_str());
        if (f)
            fclose(f);
        return false;
    }
    fputs("This is no song file at all, but it is long enough for a header.", f);
    fclose(f);

    std::vector<double> msFifo, msFile, msSave;
    for (int i = 0; i < kBoxes; i++) {
        msFifo.push_back(CommandToBox(IDM_OPEN, fifo, "An error occured loading"));
        msFile.push_back(CommandToBox(IDM_OPEN, notSong, "An error occured loading"));
        msSave.push_back(CommandToBox(IDM_SAVE, fifo, "An error occured while saving"));
        winseam::ProcessEvents(1);
    }
    unlink(fifo.c_str());
    unlink(notSong.c_str());
    for (const auto* v : {&msFifo, &msFile, &msSave}) {
        for (double ms : *v) {
            if (ms < 0) {
                fprintf(stderr, "bench_unusual: a command did not show its error box\n");
                return false;
            }
        }
    }
    double fifo50 = Median(msFifo), file50 = Median(msFile), save50 = Median(msSave);
    printf("the window, menu command to its error box, medians of %d alternating runs:\n", kBoxes);
    printf("  Open a FIFO without writer     %8.3f ms (max %.3f)\n", fifo50, benchsummary::Percentile(msFifo, 100));
    printf("  Open a file that is no song    %8.3f ms  FIFO / file %.2f\n", file50, fifo50 / file50);
    printf("  Save onto a FIFO without reader %7.3f ms (max %.3f)\n", save50, benchsummary::Percentile(msSave, 100));
    benchsummary::Figure("Open of a FIFO to the load error box, median", fifo50, "ms");
    benchsummary::Figure("Open of a FIFO / of a file that is no song", fifo50 / file50, "ratio");
    benchsummary::Figure("Save onto a FIFO to the save error box, median", save50, "ms");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    std::string folder = argc > 1 ? argv[1] : "/tmp";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string dir = bench::MakeScratchFolder(folder, "bench-unusual");
    if (dir.empty())
        return 1;

    // The loads fork: before the window system starts any thread.
    bool fOK = LoadRun(dir);

    baseseam::SetBeepsInstant(true);
    midiseam::UseCaptureOutput();
    hab = WinInitialize(0);
    if (hab == NULLHANDLE) {
        fprintf(stderr, "bench_unusual: no display\n");
        rmdir(dir.c_str());
        return 1;
    }
    hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "MidiWin", MidiWndProc, 0, 4);
    uiseam::Reset();
    hwndMain = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, MainWndProc, NULLHANDLE, IDD_MAIN, NULL);
    if (hwndMain == NULLHANDLE) {
        fprintf(stderr, "bench_unusual: the main window did not load\n");
        fOK = false;
    } else {
        WinShowWindow(hwndMain, TRUE);
        winseam::ProcessEvents(200);
        fOK = WindowRun(dir) && fOK;
        WinSendMsg(hwndMain, WM_CLOSE, MPVOID, MPVOID);
        WinDestroyWindow(hwndMain);
    }
    baseseam::WaitForAllThreads(20000);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    rmdir(dir.c_str());
    return fOK ? 0 : 1;
}
