// libFuzzer target for ReadSong. Every input is loaded from a memory-backed
// file (with holes where it has pages of zeros); a loaded song must keep the
// song model's invariants, and saving it and loading that file again must
// give the same song.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fileutil.h"
#include "songcheck.h"

namespace {

struct MemFile {
    int fd;
    char szPath[64];
};

MemFile OpenMemFile(const char* pszName)
{
    MemFile mf;
    mf.fd = memfd_create(pszName, 0);
    if (mf.fd < 0)
        abort();
    snprintf(mf.szPath, sizeof mf.szPath, "/proc/self/fd/%d", mf.fd);
    return mf;
}

constexpr size_t kPage = 4096;

bool AllZero(const uint8_t* pb, size_t cb)
{
    for (size_t i = 0; i < cb; i++) {
        if (pb[i])
            return false;
    }
    return true;
}

void Check(bool f, const char* pszWhat)
{
    if (!f) {
        fprintf(stderr, "broken: %s\n", pszWhat);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    static MemFile mfIn = OpenMemFile("qmf-in");
    static MemFile mfOut = OpenMemFile("qmf-out");
    // Pages of zeros are left out: the file has holes there, as a sparse
    // file has, which the reader passes without reading.
    if (ftruncate(mfIn.fd, 0) != 0 || ftruncate(mfIn.fd, off_t(cb)) != 0)
        abort();
    for (size_t off = 0; off < cb; off += kPage) {
        size_t cbPage = cb - off < kPage ? cb - off : kPage;
        if (!AllZero(pb + off, cbPage) && pwrite(mfIn.fd, pb + off, cbPage, off_t(off)) != ssize_t(cbPage))
            abort();
    }
    PSONG pSong = ReadSong(mfIn.szPath);
    if (!pSong)
        return 0;
    const char* pszFault = SongFault(pSong);
    Check(!pszFault, pszFault);

    // Through the save the program uses: the memory file has no name, so
    // it is written in place.
    Check(WriteSong(pSong, mfOut.szPath), "save the loaded song");
    PSONG pAgain = ReadSong(mfOut.szPath);
    Check(pAgain != nullptr, "load the saved copy");
    Check(SameSong(pSong, pAgain), "the copy loads as the same song");
    MidiClearSong(pAgain);
    MidiClearSong(pSong);
    return 0;
}
