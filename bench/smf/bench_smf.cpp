// quorvel-smf on large songs: the export of a song of 16 tracks of
// 1,000,000 messages each (122 MiB) to a Standard MIDI File and the import
// of that file back, each through the real command in a child process of
// its own, timed from the fork to the child's end, with the child's peak
// resident memory (ru_maxrss). Runs alternate, export and import, and the
// medians are reported. Beside them, the export of one track of 100,000 and
// of 400,000 messages, whose times must grow with the messages alone.
//
// Usage: bench_smf QUORVEL_SMF [folder] [repetitions] [--summary]
//   (default /tmp, 5 repetitions)
#include <fcntl.h>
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

#include "fileutil.h"
#include "scratch.h"
#include "summary.h"

namespace {

struct RUN {
    double s = 0;       // wall time
    double cbPeak = 0;  // the child's most resident memory
    int status = -1;
};

RUN RunCommand(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    fflush(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    RUN run;
    int status = 0;
    struct rusage ru = {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid)
        return run;
    run.s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cbPeak = double(ru.ru_maxrss) * 1024;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double Median(std::vector<double> v)
{
    return benchsummary::Percentile(std::move(v), 50);
}

// A song as a keyboard records one: notes pressed and released a few
// milliseconds apart, on every track.
bool WriteBenchSong(const std::string& path, ULONG cTracks, ULONG cMsgs)
{
    PSONG pSong = MidiNewSong(NULL);
    if (!pSong)
        return false;
    std::vector<MIDIMSG> aMsgs(cMsgs);
    bool fOK = true;
    for (ULONG ulTrack = 0; fOK && ulTrack < cTracks; ulTrack++) {
        ULONG ulTime = ulTrack;
        for (ULONG i = 0; i < cMsgs; i++) {
            ULONG ulNote = 48 + (i / 2 * 7 + ulTrack) % 36;
            ulTime += 1 + (i * 13 + ulTrack) % 4;
            aMsgs[i].ulTime = ulTime;
            aMsgs[i].ulMessage = (i % 2 ? 0x80 : 0x90) | ulTrack | ulNote << 8 | (i % 2 ? 64 : 100) << 16;
        }
        pSong->aTrack[ulTrack].bProgram = BYTE(ulTrack * 5);
        fOK = MidiAppendMessages(&pSong->aTrack[ulTrack], aMsgs.data(), cMsgs);
    }
    fOK = fOK && WriteSong(pSong, path.c_str());
    MidiClearSong(pSong);
    return fOK;
}

double FileSize(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

bool SameBytes(const std::string& a, const std::string& b)
{
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool fSame = fa && fb;
    std::vector<char> abA(1 << 16), abB(1 << 16);
    while (fSame) {
        size_t cbA = fread(abA.data(), 1, abA.size(), fa);
        size_t cbB = fread(abB.data(), 1, abB.size(), fb);
        fSame = cbA == cbB && memcmp(abA.data(), abB.data(), cbA) == 0;
        if (cbA == 0)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return fSame;
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: bench_smf QUORVEL_SMF [folder] [repetitions] [--summary]\n");
        return 2;
    }
    std::string tool = argv[1];
    std::string folder = bench::MakeScratchFolder(argc > 2 ? argv[2] : "/tmp", "bench-smf");
    int cReps = argc > 3 ? atoi(argv[3]) : 5;
    if (folder.empty() || cReps < 1)
        return 1;
    const std::string song = folder + "/song.qmf", mid = folder + "/song.mid", back = folder + "/back.qmf";
    if (!WriteBenchSong(song, NUM_TRACKS, 1000000)) {
        fprintf(stderr, "bench_smf: cannot write %s\n", song.c_str());
        return 1;
    }
    std::vector<double> aExport, aImport, aExportPeak, aImportPeak;
    for (int i = 0; i < cReps; i++) {
        RUN ex = RunCommand({tool, "export", song, mid});
        RUN im = RunCommand({tool, "import", mid, back});
        if (ex.status != 0 || im.status != 0) {
            fprintf(stderr, "bench_smf: the command failed (export %d, import %d)\n", ex.status, im.status);
            return 1;
        }
        aExport.push_back(ex.s);
        aImport.push_back(im.s);
        aExportPeak.push_back(ex.cbPeak);
        aImportPeak.push_back(im.cbPeak);
    }
    bool fSame = SameBytes(song, back);
    double cbSong = FileSize(song), cbMid = FileSize(mid);
    const double MiB = 1024.0 * 1024.0;
    printf("16 tracks x 1,000,000 messages: song file %.1f MiB, MIDI file %.1f MiB, round trip %s\n", cbSong / MiB,
        cbMid / MiB, fSame ? "byte for byte" : "DIFFERS");
    printf("  export  median %7.3f s  peak resident %7.1f MiB (%.2f x the song file)\n", Median(aExport),
        Median(aExportPeak) / MiB, Median(aExportPeak) / cbSong);
    printf("  import  median %7.3f s  peak resident %7.1f MiB (%.2f x the MIDI file and the song file)\n",
        Median(aImport), Median(aImportPeak) / MiB, Median(aImportPeak) / (cbMid + cbSong));

    // One long track, at two lengths side by side: the second is four times
    // the first, and so must its time be, give or take the start of a
    // process.
    std::vector<double> aShort, aLong;
    const std::string shortSong = folder + "/short.qmf", longSong = folder + "/long.qmf", out = folder + "/out.mid";
    if (!WriteBenchSong(shortSong, 1, 100000) || !WriteBenchSong(longSong, 1, 400000))
        return 1;
    for (int i = 0; i < 2 * cReps + 1; i++) {
        RUN rShort = RunCommand({tool, "export", shortSong, out});
        RUN rLong = RunCommand({tool, "export", longSong, out});
        if (rShort.status != 0 || rLong.status != 0)
            return 1;
        aShort.push_back(rShort.s);
        aLong.push_back(rLong.s);
    }
    printf("one track: export of 100,000 messages median %.2f ms, of 400,000 %.2f ms (%.2f x)\n",
        Median(aShort) * 1e3, Median(aLong) * 1e3, Median(aLong) / Median(aShort));

    benchsummary::Figure("SMF export, 16 x 1 M messages, median", Median(aExport), "s");
    benchsummary::Figure("SMF export, 16 x 1 M messages, peak resident", Median(aExportPeak) / MiB, "MiB");
    benchsummary::Figure("SMF export peak / song file", Median(aExportPeak) / cbSong, "ratio");
    benchsummary::Figure("SMF import, 16 x 1 M messages, median", Median(aImport), "s");
    benchsummary::Figure("SMF import, 16 x 1 M messages, peak resident", Median(aImportPeak) / MiB, "MiB");
    benchsummary::Figure("SMF import peak / (MIDI file + song file)", Median(aImportPeak) / (cbMid + cbSong), "ratio");
    benchsummary::Figure("SMF export of one track, 400 k / 100 k messages", Median(aLong) / Median(aShort), "ratio",
        "< 4");
    for (const std::string& path : {song, mid, back, shortSong, longSong, out})
        unlink(path.c_str());
    rmdir(folder.c_str());
    return fSame ? 0 : 1;
}
