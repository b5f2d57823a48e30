// Saving and loading a song of 16 tracks with 1,000,000 messages each,
// side by side with plain fwrite/fread of the same bytes through stdio
// streams, in the same 800-byte pieces (one chunk of records per call).
// The plain save also flushes and syncs, as a save must before it can
// report success.
//
// Usage: bench_fileutil [folder] [repetitions] [--messages N] [--summary]
//   (default /tmp, 5 repetitions, 1,000,000 messages per track)
// Prints the median of each operation, the throughput ratios, and the
// allocations made while loading, twice: with the heap as the C library
// leaves it, and with freed memory kept for the next load. First of all, the
// memory a loaded song holds per message: heap bytes in use (mallinfo2) and
// resident set growth across the first load.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileutil.h"
#include "scratch.h"
#include "summary.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef COUNT_ALLOCATIONS
#define COUNT_ALLOCATIONS 1
#endif

namespace {

ULONG g_cMsgsPerTrack = 1000000;
constexpr size_t kPiece = CHUNK_MSGS * QMF_MSG_SIZE;

std::atomic<bool> g_fCounting{false};
std::atomic<size_t> g_cAllocs{0};
std::atomic<size_t> g_cChunkAllocs{0};

[[maybe_unused]] void Count(size_t cb)
{
    if (!g_fCounting.load(std::memory_order_relaxed))
        return;
    g_cAllocs++;
    if (cb == sizeof(MSGCHUNK))
        g_cChunkAllocs++;
}

} // namespace

#if COUNT_ALLOCATIONS
// Every allocation of the process passes here, so that the loader's can be
// counted; glibc's own entry points do the work.
extern "C" void* __libc_malloc(size_t cb);
extern "C" void* __libc_calloc(size_t c, size_t cb);
extern "C" void* malloc(size_t cb)
{
    Count(cb);
    return __libc_malloc(cb);
}
extern "C" void* calloc(size_t c, size_t cb)
{
    Count(c * cb);
    return __libc_calloc(c, cb);
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

PSONG MakeSong()
{
    PSONG pSong = MidiNewSong(nullptr);
    for (ULONG t = 0; t < NUM_TRACKS; t++) {
        TRACK& trk = pSong->aTrack[t];
        PMSGCHUNK pLast = nullptr;
        // As recorded: a fresh chunk follows every full one.
        for (ULONG i = 0; i <= g_cMsgsPerTrack; i++) {
            if (!pLast || pLast->ulBuffLen == CHUNK_MSGS) {
                auto* p = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
                p->pPrevChunk = pLast;
                (pLast ? pLast->pNextChunk : trk.pMsgChunk) = p;
                pLast = p;
            }
            if (i == g_cMsgsPerTrack)
                break;
            pLast->aMsgBuffer[pLast->ulBuffLen++] = MIDIMSG{i * 3 + t, 0x00407F90u | t | (i % 128) << 8};
        }
        trk.bProgram = BYTE(t);
        trk.bFlags = TRACK_RECORDED;
        trk.ulNumMsgs = g_cMsgsPerTrack;
    }
    return pSong;
}

std::vector<BYTE> ReadAll(const std::string& path)
{
    std::vector<BYTE> ab;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return ab;
    BYTE abPiece[65536];
    size_t cb;
    while ((cb = fread(abPiece, 1, sizeof abPiece, f)) > 0)
        ab.insert(ab.end(), abPiece, abPiece + cb);
    fclose(f);
    return ab;
}

// Moves the bytes in pieces of one chunk of records, one call per piece.
template <typename Move>
bool ByPieces(size_t cbAll, Move move)
{
    for (size_t off = 0; off < cbAll; off += kPiece) {
        if (!move(off, std::min(kPiece, cbAll - off)))
            return false;
    }
    return true;
}

bool PlainWrite(const std::string& path, const std::vector<BYTE>& ab)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool fOK = ByPieces(ab.size(), [&](size_t off, size_t cb) { return fwrite(ab.data() + off, 1, cb, f) == cb; });
    fOK = fflush(f) == 0 && fsync(fileno(f)) == 0 && fOK;
    return fclose(f) == 0 && fOK;
}

bool PlainRead(const std::string& path, BYTE* pb, size_t cbAll)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool fOK = ByPieces(cbAll, [&](size_t off, size_t cb) { return fread(pb + off, 1, cb, f) == cb; });
    fclose(f);
    return fOK;
}

struct Bench {
    std::string pathSong, pathPlain;
    PSONG pSong;
    std::vector<BYTE> abFile;
    std::vector<BYTE> abRead; // touched once, reused by every plain read
    int cReps;
};

// One round of every operation per repetition, so that the plain and the
// song operations meet the same disk and cache state.
bool RunPhase(Bench& b, const char* pszHeap, bool fFresh)
{
    std::vector<double> tWritePlain, tWrite, tReadPlain, tReadFresh, tRead;
    size_t cAllocs = 0, cChunkAllocs = 0, cChunksWalked = 0;
    bool fOK = true;
    for (int rep = 0; rep < b.cReps && fOK; rep++) {
        auto t0 = Clock::now();
        fOK &= PlainWrite(b.pathPlain, b.abFile);
        tWritePlain.push_back(Seconds(t0));

        t0 = Clock::now();
        fOK &= WriteSong(b.pSong, b.pathSong.c_str()) == TRUE;
        tWrite.push_back(Seconds(t0));

        t0 = Clock::now();
        fOK &= PlainRead(b.pathPlain, b.abRead.data(), b.abRead.size());
        tReadPlain.push_back(Seconds(t0));

        if (fFresh) {
            // Into memory just obtained from the system, as the loader's chunks are.
            t0 = Clock::now();
            BYTE* pbFresh = static_cast<BYTE*>(malloc(b.abFile.size()));
            fOK &= pbFresh && PlainRead(b.pathPlain, pbFresh, b.abFile.size());
            tReadFresh.push_back(Seconds(t0));
            fOK &= pbFresh && memcmp(pbFresh, b.abFile.data(), b.abFile.size()) == 0;
            free(pbFresh);
        }

        g_cAllocs = 0;
        g_cChunkAllocs = 0;
        g_fCounting = true;
        t0 = Clock::now();
        PSONG pBack = ReadSong(b.pathSong.c_str());
        tRead.push_back(Seconds(t0));
        g_fCounting = false;
        cAllocs = g_cAllocs;
        cChunkAllocs = g_cChunkAllocs;
        fOK &= pBack != nullptr;
        if (pBack) {
            cChunksWalked = 0;
            for (const TRACK& trk : pBack->aTrack) {
                for (PMSGCHUNK p = trk.pMsgChunk; p; p = p->pNextChunk)
                    cChunksWalked++;
                fOK &= trk.ulNumMsgs == g_cMsgsPerTrack;
            }
            MidiClearSong(pBack);
        }
    }
    fOK &= b.abRead == b.abFile && ReadAll(b.pathPlain) == b.abFile && ReadAll(b.pathSong) == b.abFile;
    if (!fOK) {
        fprintf(stderr, "a save or load failed, or the bytes differ\n");
        return false;
    }

    double mb = double(b.abFile.size()) / (1024 * 1024);
    double wp = Median(tWritePlain), w = Median(tWrite), rp = Median(tReadPlain), r = Median(tRead);
    printf("%s: medians of %d runs\n", pszHeap, b.cReps);
    printf("  write  plain fwrite+fsync   %8.1f ms  %7.1f MiB/s\n", wp * 1e3, mb / wp);
    printf("  write  WriteSong            %8.1f ms  %7.1f MiB/s  ratio %.2f\n", w * 1e3, mb / w, wp / w);
    printf("  read   plain fread, reused  %8.1f ms  %7.1f MiB/s\n", rp * 1e3, mb / rp);
    if (fFresh) {
        double rf = Median(tReadFresh);
        printf("  read   plain fread, fresh   %8.1f ms  %7.1f MiB/s\n", rf * 1e3, mb / rf);
        printf("  read   ReadSong             %8.1f ms  %7.1f MiB/s  ratio %.2f to reused, %.2f to fresh\n", r * 1e3,
            mb / r, rp / r, rf / r);
    } else {
        printf("  read   ReadSong             %8.1f ms  %7.1f MiB/s  ratio %.2f\n", r * 1e3, mb / r, rp / r);
    }
    // The table takes the song against plain stdio into memory the process
    // already has (heap kept), and into fresh memory from the first phase.
    if (fFresh) {
        benchsummary::Figure("song read / plain fread, both into fresh memory", Median(tReadFresh) / r, "ratio");
    } else {
        benchsummary::Figure("song write throughput", mb / w, "MiB/s");
        benchsummary::Figure("song write / plain fwrite+fsync", wp / w, "ratio");
        benchsummary::Figure("song read throughput, heap kept", mb / r, "MiB/s");
        benchsummary::Figure("song read / plain fread, heap kept", rp / r, "ratio");
    }
    size_t cExpected = NUM_TRACKS * ((g_cMsgsPerTrack + CHUNK_MSGS - 1) / CHUNK_MSGS);
    printf("  load: %zu chunks in the chains, %zu expected (one per 100 messages)", cChunksWalked, cExpected);
#if COUNT_ALLOCATIONS
    printf("; %zu allocations, %zu of them chunk-sized\n", cAllocs, cChunkAllocs);
#else
    (void)cAllocs;
    (void)cChunkAllocs;
    printf("; allocations not counted under a sanitizer\n");
#endif
    return cChunksWalked == cExpected;
}

size_t ResidentBytes()
{
    FILE* f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%lu %lu", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

size_t HeapInUse()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// What a loaded song holds per message: the heap in use and the resident
// set, before and after one load into a heap with nothing to reuse.
bool MemoryPerMessage(const Bench& b)
{
    malloc_trim(0);
    size_t heap0 = HeapInUse(), rss0 = ResidentBytes();
    PSONG pBack = ReadSong(b.pathSong.c_str());
    size_t heap1 = HeapInUse(), rss1 = ResidentBytes();
    if (!pBack) {
        fprintf(stderr, "the song did not load\n");
        return false;
    }
    MidiClearSong(pBack);
    double cMsgs = double(NUM_TRACKS) * g_cMsgsPerTrack;
    double heapPer = (double(heap1) - double(heap0)) / cMsgs, rssPer = (double(rss1) - double(rss0)) / cMsgs;
    printf("memory held by a loaded song, %.0f messages: heap %+.0f bytes = %.3f bytes/message, "
           "resident %+.0f bytes = %.3f bytes/message (message record %zu bytes, chunk %zu bytes per %u)\n",
           cMsgs, double(heap1) - double(heap0), heapPer, double(rss1) - double(rss0), rssPer, sizeof(MIDIMSG),
           sizeof(MSGCHUNK), CHUNK_MSGS);
    benchsummary::Figure("heap per message held (loaded song)", heapPer, "bytes");
    benchsummary::Figure("resident set growth per message held", rssPer, "bytes");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    std::vector<const char*> args;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--messages") == 0 && i + 1 < argc)
            g_cMsgsPerTrack = ULONG(strtoul(argv[++i], nullptr, 10));
        else
            args.push_back(argv[i]);
    }
    std::string folder = args.size() > 0 ? args[0] : "/tmp";
    Bench b;
    b.cReps = args.size() > 1 ? atoi(args[1]) : 5;
    std::string dir = bench::MakeScratchFolder(folder, "bench-fileutil");
    if (dir.empty())
        return 1;
    b.pathSong = dir + "/song.qmf";
    b.pathPlain = dir + "/plain.qmf";
    b.pSong = MakeSong();
    bool fOK = WriteSong(b.pSong, b.pathSong.c_str());
    b.abFile = ReadAll(b.pathSong);
    b.abRead.assign(b.abFile.size(), 0);
    printf("song: %u tracks x %u messages, file %zu bytes (%.1f MiB), folder %s\n", NUM_TRACKS, g_cMsgsPerTrack,
        b.abFile.size(), double(b.abFile.size()) / (1024 * 1024), folder.c_str());

    // First as the C library runs by default: it gives freed memory back, so
    // every load's chunks are new pages from the kernel. Then with the heap
    // kept, so that both loads fill memory the process already has.
    fOK = fOK && MemoryPerMessage(b);
    fOK = fOK && RunPhase(b, "heap as the C library leaves it", true);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    fOK = fOK && RunPhase(b, "heap kept between loads", false);

    unlink(b.pathSong.c_str());
    unlink(b.pathPlain.c_str());
    rmdir(dir.c_str());
    MidiClearSong(b.pSong);
    return fOK ? 0 : 1;
}
