// Benchmarks of the playback thread, run against the real MIDI service with
// its capture output:
//   timing      delivered time minus due time of a played song, idle and with
//               every core busy;
//   throughput  16 tracks of 100,000 messages all due at once, merged and
//               handed over: end to end into the capture output, into an
//               instance without a link, and the service calls alone;
//   pauses      CPU time of the playing thread while it sleeps through a song
//               of long pauses.
// Usage: bench_playback [timing|throughput|pauses]... [--summary] (default: all)
#include "midiutil.h"
#include "busycores.h"
#include "summary.h"

#include <testing/base_seam.h>
#include <testing/midi_seam.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

using benchsummary::Percentile;

// Appends messages to a track as the recorder lays them out.
void FillTrack(PSONG pSong, ULONG ulTrack, const std::vector<MIDIMSG>& msgs)
{
    PTRACK pTrack = &pSong->aTrack[ulTrack];
    pTrack->bFlags = TRACK_RECORDED;
    pTrack->ulNumMsgs = static_cast<ULONG>(msgs.size());
    PMSGCHUNK pChunk = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
    pTrack->pMsgChunk = pChunk;
    for (const MIDIMSG& m : msgs) {
        pChunk->aMsgBuffer[pChunk->ulBuffLen++] = m;
        if (pChunk->ulBuffLen == CHUNK_MSGS) {
            PMSGCHUNK pNext = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
            pNext->pPrevChunk = pChunk;
            pChunk->pNextChunk = pNext;
            pChunk = pNext;
        }
    }
}

// One connection as the main window opens it, on the layout in force.
struct Port {
    MIDIPARAMS midi;
    Port()
    {
        memset(&midi, 0, sizeof(midi));
        InitMIDI(&midi);
    }
    ~Port() { StopMidi(&midi); }
};

// Starts a playback as the Play command does; returns the thread id.
int StartPlayback(PMIDIPARAMS pmidi, PSONG pSong)
{
    DosResetEventSem(hevStartSequencer, NULL);
    PPBTHREADPARAMS ppb = static_cast<PPBTHREADPARAMS>(calloc(1, sizeof(PBTHREADPARAMS)));
    ppb->pMidi = pmidi;
    ppb->pSong = pSong;
    DosResetEventSem(hevStopPlayback, NULL);
    int iTid = _beginthread(MidiPlaySong, NULL, 4096, ppb);
    DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, static_cast<ULONG>(iTid));
    return iTid;
}

void WaitForEnd(int iTid)
{
    TID tid = static_cast<TID>(iTid);
    DosWaitThread(&tid, DCWW_WAIT);
}

// --- timing ------------------------------------------------------------------

// A song of short gaps and pauses longer than the hand-over lead, spread over
// three tracks, so both the direct and the sleeping path are measured.
PSONG TimingSong(ULONG* pcMsgs)
{
    PSONG pSong = MidiNewSong(NULL);
    std::mt19937 rng(7);
    const ULONG aulGaps[] = {0, 0, 0, 1, 1, 2, 2, 3, 5, 8, 13, 150};
    std::vector<MIDIMSG> tracks[3];
    ULONG t = 0;
    *pcMsgs = 0;
    while (t < 10000) {
        t += aulGaps[rng() % (sizeof(aulGaps) / sizeof(aulGaps[0]))];
        ULONG ulTrack = rng() % 3;
        tracks[ulTrack].push_back({t, (0x90u + ulTrack) | ((60u + ulTrack) << 8) | (100u << 16)});
        ++*pcMsgs;
    }
    for (ULONG i = 0; i < 3; i++)
        FillTrack(pSong, i, tracks[i]);
    return pSong;
}

void TimingRun(const char* pszLabel)
{
    ULONG cMsgs = 0;
    PSONG pSong = TimingSong(&cMsgs);
    midiseam::UseCaptureOutput();
    {
        Port port;
        int iTid = StartPlayback(&port.midi, pSong);
        DosPostEventSem(hevStartSequencer);
        WaitForEnd(iTid);
    }
    // The song's notes only; the program changes are due at once.
    std::vector<double> lateSongUs;
    for (const auto& d : midiseam::TakeDelivered())
        if ((d.ulMessage & 0xF0) == 0x90)
            lateSongUs.push_back(static_cast<double>(d.usDelivered) - 1000.0 * d.ulStamp);
    printf("timing %-5s %5zu messages: delivered - due  median %7.1f us  p99 %7.1f us  max %7.1f us  min %7.1f us\n",
           pszLabel, lateSongUs.size(), Percentile(lateSongUs, 50), Percentile(lateSongUs, 99),
           Percentile(lateSongUs, 100), Percentile(lateSongUs, 0));
    std::string key = std::string(", ") + pszLabel;
    benchsummary::Figure(("playback timing error, median" + key).c_str(), Percentile(lateSongUs, 50), "us");
    benchsummary::Figure(("playback timing error, p99" + key).c_str(), Percentile(lateSongUs, 99), "us");
    MidiClearSong(pSong);
}

void Timing()
{
    TimingRun("idle");
    bench::BusyCores busy;
    printf("(%zu busy threads)\n", busy.Count());
    TimingRun("busy");
}

// --- throughput -----------------------------------------------------------------

constexpr ULONG kThroughputTracks = 16;
constexpr ULONG kThroughputMsgs = 100000;

PSONG ThroughputSong()
{
    PSONG pSong = MidiNewSong(NULL);
    std::vector<MIDIMSG> msgs(kThroughputMsgs);
    for (ULONG ulTrack = 0; ulTrack < kThroughputTracks; ulTrack++) {
        for (ULONG i = 0; i < kThroughputMsgs; i++)
            msgs[i] = {0, (0x90u + ulTrack) | ((i % 128) << 8) | (64u << 16)};
        FillTrack(pSong, ulTrack, msgs);
    }
    return pSong;
}

// Seconds from the start signal to the end of the thread.
double PlayAll(PMIDIPARAMS pmidi, PSONG pSong)
{
    int iTid = StartPlayback(pmidi, pSong);
    // Let the program changes go and the thread settle at its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Clock::time_point t0 = Clock::now();
    DosPostEventSem(hevStartSequencer);
    WaitForEnd(iTid);
    return SecondsSince(t0);
}

// What the loop costs per message besides the merge: one stop query and one
// send of a message due now, here in a plain loop.
double ServiceCallsAlone(PMIDIPARAMS pmidi, ULONG cMsgs)
{
    MESSAGE message;
    memset(&message, 0, sizeof(message));
    message.ulSourceInstance = pmidi->minstApplication;
    message.msg.ulMessage = 0x403C90;
    ULONG ulStart = MIDIReadTime(pmidi->pulMidiTime);
    Clock::time_point t0 = Clock::now();
    for (ULONG i = 0; i < cMsgs; i++) {
        ULONG ulPostCt = 0;
        DosQueryEventSem(hevStopPlayback, &ulPostCt);
        if (MIDIReadTime(pmidi->pulMidiTime) - ulStart > 100000)
            break; // never: keeps the read in the loop as in the thread
        message.ulTime = ulStart;
        MIDISendMessages(&message, 1, 0);
    }
    return SecondsSince(t0);
}

void Throughput()
{
    PSONG pSong = ThroughputSong();
    const double cTotal = double(kThroughputTracks) * kThroughputMsgs;
    const int kRuns = 3;
    std::vector<double> capture, unlinked, alone;
    for (int iRun = 0; iRun < kRuns; iRun++) {
        midiseam::UseCaptureOutput();
        {
            Port port;
            capture.push_back(PlayAll(&port.midi, pSong));
        }
        size_t cDelivered = midiseam::TakeDelivered().size();
        if (cDelivered != kThroughputTracks * (kThroughputMsgs + 1))
            printf("warning: %zu deliveries\n", cDelivered);

        // No hardware instance: the application instance has no link, so a
        // send costs the service's bookkeeping and no delivery.
        midiseam::Configure({"Application", "Hardware"}, {});
        {
            Port port;
            unlinked.push_back(PlayAll(&port.midi, pSong));
            alone.push_back(ServiceCallsAlone(&port.midi, static_cast<ULONG>(cTotal)));
        }
    }
    double sCapture = Percentile(capture, 50), sUnlinked = Percentile(unlinked, 50), sAlone = Percentile(alone, 50);
    printf("throughput, %u tracks x %u messages due at once, median of %d runs:\n", kThroughputTracks,
           kThroughputMsgs, kRuns);
    printf("  end to end, capture output      %8.3f s  %6.2f M msg/s\n", sCapture, cTotal / sCapture / 1e6);
    printf("  end to end, instance no link    %8.3f s  %6.2f M msg/s\n", sUnlinked, cTotal / sUnlinked / 1e6);
    printf("  query + send alone, no link     %8.3f s  %6.2f M msg/s\n", sAlone, cTotal / sAlone / 1e6);
    benchsummary::Figure("merge throughput, end to end into the output", cTotal / sCapture / 1e6, "M msg/s");
    double sMerge = sUnlinked - sAlone;
    if (sMerge > 0) {
        printf("  merge loop alone (difference)   %8.3f s  %6.2f M msg/s  (%.1f ns/msg)\n", sMerge,
               cTotal / sMerge / 1e6, sMerge / cTotal * 1e9);
        benchsummary::Figure("merge throughput, merge loop alone", cTotal / sMerge / 1e6, "M msg/s");
    } else {
        printf("  merge loop alone (difference)   below measurement noise\n");
    }
    MidiClearSong(pSong);
}

// --- pauses ---------------------------------------------------------------------

std::set<std::string> Tasks()
{
    std::set<std::string> tasks;
    if (DIR* pDir = opendir("/proc/self/task")) {
        while (dirent* pEnt = readdir(pDir))
            if (pEnt->d_name[0] != '.')
                tasks.insert(pEnt->d_name);
        closedir(pDir);
    }
    return tasks;
}

// Run time of one task in ns, from the scheduler's own account.
double TaskRunNs(const std::string& tid)
{
    std::string path = "/proc/self/task/" + tid + "/schedstat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return -1;
    unsigned long long ns = 0;
    if (fscanf(f, "%llu", &ns) != 1)
        ns = 0;
    fclose(f);
    return static_cast<double>(ns);
}

double ProcessCpuSeconds()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void Pauses()
{
    // Pauses of a second between notes: nothing to do but wait.
    PSONG pSong = MidiNewSong(NULL);
    std::vector<MIDIMSG> msgs;
    for (ULONG t = 0; t <= 6000; t += 1000)
        msgs.push_back({t, 0x403C90});
    FillTrack(pSong, 0, msgs);

    midiseam::UseCaptureOutput();
    Port port;
    // Get the service's own threads going before the new ones are looked for.
    MidiChangeProgram(&port.midi, 0, 0);
    MESSAGE warm;
    memset(&warm, 0, sizeof(warm));
    warm.ulSourceInstance = port.midi.minstApplication;
    warm.ulTime = MIDIReadTime(port.midi.pulMidiTime) + 5;
    warm.msg.ulMessage = 0x403C90;
    MIDISendMessages(&warm, 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::set<std::string> before = Tasks();
    int iTid = StartPlayback(&port.midi, pSong);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> fresh;
    for (const auto& t : Tasks())
        if (!before.count(t))
            fresh.push_back(t);
    DosPostEventSem(hevStartSequencer);

    // Measure from 0.5 s to 5.5 s of song time: the thread is between notes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> run0;
    for (const auto& t : fresh)
        run0.push_back(TaskRunNs(t));
    double cpu0 = ProcessCpuSeconds();
    Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    double wall = SecondsSince(t0);
    double cpu = ProcessCpuSeconds() - cpu0;
    for (size_t i = 0; i < fresh.size(); i++) {
        double ns = TaskRunNs(fresh[i]) - run0[i];
        printf("pauses: playing thread (task %s): %.3f ms CPU in %.2f s = %.4f %% of a core\n", fresh[i].c_str(),
               ns / 1e6, wall, ns / 1e9 / wall * 100);
    }
    if (fresh.empty())
        printf("pauses: playing thread not found among the tasks\n");
    printf("pauses: whole process (service clock and scheduler included): %.3f ms CPU = %.3f %% of a core\n",
           cpu * 1e3, cpu / wall * 100);
    WaitForEnd(iTid);
    MidiClearSong(pSong);
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    baseseam::SetBeepsInstant(true);
    std::vector<std::string> which;
    for (int i = 1; i < argc; i++)
        which.push_back(argv[i]);
    auto wanted = [&](const char* psz) {
        return which.empty() || std::find(which.begin(), which.end(), psz) != which.end();
    };
    if (wanted("timing"))
        Timing();
    if (wanted("throughput"))
        Throughput();
    if (wanted("pauses"))
        Pauses();
    return 0;
}
