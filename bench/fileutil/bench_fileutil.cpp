// Saving and loading a song of 16 tracks with 1,000,000 messages each,
// side by side with plain fwrite/fread of the same bytes through stdio
// streams, in the same 800-byte pieces (one chunk of records per call).
// The plain save also flushes and syncs, as a save must before it can
// report success.
//
// Usage: bench_fileutil [folder] [repetitions]   (default /tmp, 5)
// Prints the median of each operation, the throughput ratios, and the
// allocations made while loading.
#include <fcntl.h>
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

constexpr ULONG kMsgsPerTrack = 1000000;
constexpr size_t kPiece = CHUNK_MSGS * QMF_MSG_SIZE;

std::atomic<bool> g_fCounting{false};
std::atomic<size_t> g_cAllocs{0};
std::atomic<size_t> g_cChunkAllocs{0};

void Count(size_t cb)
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
        for (ULONG i = 0; i <= kMsgsPerTrack; i++) {
            if (!pLast || pLast->ulBuffLen == CHUNK_MSGS) {
                auto* p = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
                p->pPrevChunk = pLast;
                (pLast ? pLast->pNextChunk : trk.pMsgChunk) = p;
                pLast = p;
            }
            if (i == kMsgsPerTrack)
                break;
            pLast->aMsgBuffer[pLast->ulBuffLen++] = MIDIMSG{i * 3 + t, 0x00407F90u | t | (i % 128) << 8};
        }
        trk.bProgram = BYTE(t);
        trk.bFlags = TRACK_RECORDED;
        trk.ulNumMsgs = kMsgsPerTrack;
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

bool PlainRead(const std::string& path, std::vector<BYTE>& ab)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool fOK = ByPieces(ab.size(), [&](size_t off, size_t cb) { return fread(ab.data() + off, 1, cb, f) == cb; });
    fclose(f);
    return fOK;
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : "/tmp";
    int cReps = argc > 2 ? atoi(argv[2]) : 5;
    std::string templ = folder + "/bench-fileutil-XXXXXX";
    std::vector<char> szDir(templ.begin(), templ.end());
    szDir.push_back('\0');
    if (!mkdtemp(szDir.data())) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = szDir.data();
    std::string pathSong = dir + "/song.qmf";
    std::string pathPlain = dir + "/plain.qmf";

    PSONG pSong = MakeSong();
    if (!WriteSong(pSong, pathSong.c_str())) {
        fprintf(stderr, "WriteSong failed\n");
        return 1;
    }
    std::vector<BYTE> abFile = ReadAll(pathSong);
    std::vector<BYTE> abRead(abFile.size());
    double mb = double(abFile.size()) / (1024 * 1024);
    printf("song: %u tracks x %u messages, file %zu bytes (%.1f MiB), folder %s\n", NUM_TRACKS, kMsgsPerTrack,
        abFile.size(), mb, folder.c_str());

    std::vector<double> tWritePlain, tWrite, tReadPlain, tRead;
    size_t cAllocs = 0, cChunkAllocs = 0, cChunksWalked = 0;
    bool fOK = true;
    for (int rep = 0; rep < cReps && fOK; rep++) {
        auto t0 = Clock::now();
        fOK &= PlainWrite(pathPlain, abFile);
        tWritePlain.push_back(Seconds(t0));

        t0 = Clock::now();
        fOK &= WriteSong(pSong, pathSong.c_str()) == TRUE;
        tWrite.push_back(Seconds(t0));

        t0 = Clock::now();
        fOK &= PlainRead(pathPlain, abRead);
        tReadPlain.push_back(Seconds(t0));

        g_cAllocs = 0;
        g_cChunkAllocs = 0;
        g_fCounting = true;
        t0 = Clock::now();
        PSONG pBack = ReadSong(pathSong.c_str());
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
                fOK &= trk.ulNumMsgs == kMsgsPerTrack;
            }
            MidiClearSong(pBack);
        }
    }
    fOK &= abRead == abFile && ReadAll(pathPlain) == abFile && ReadAll(pathSong) == abFile;
    unlink(pathSong.c_str());
    unlink(pathPlain.c_str());
    rmdir(dir.c_str());
    MidiClearSong(pSong);
    if (!fOK) {
        fprintf(stderr, "a save or load failed, or the bytes differ\n");
        return 1;
    }

    double wp = Median(tWritePlain), w = Median(tWrite), rp = Median(tReadPlain), r = Median(tRead);
    printf("medians of %d runs:\n", cReps);
    printf("  write  plain fwrite+fsync  %8.1f ms  %7.1f MiB/s\n", wp * 1e3, mb / wp);
    printf("  write  WriteSong           %8.1f ms  %7.1f MiB/s  ratio %.2f\n", w * 1e3, mb / w, wp / w);
    printf("  read   plain fread         %8.1f ms  %7.1f MiB/s\n", rp * 1e3, mb / rp);
    printf("  read   ReadSong            %8.1f ms  %7.1f MiB/s  ratio %.2f\n", r * 1e3, mb / r, rp / r);
    size_t cExpected = NUM_TRACKS * ((kMsgsPerTrack + CHUNK_MSGS - 1) / CHUNK_MSGS);
    printf("load: %zu chunks in the chains, %zu expected (one per 100 messages)\n", cChunksWalked, cExpected);
#if COUNT_ALLOCATIONS
    printf("load: %zu allocations, %zu of them chunk-sized\n", cAllocs, cChunkAllocs);
#else
    (void)cAllocs;
    (void)cChunkAllocs;
    printf("load: allocations not counted under a sanitizer\n");
#endif
    return cChunksWalked == cExpected ? 0 : 1;
}
