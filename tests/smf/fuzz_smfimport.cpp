// libFuzzer target for the MIDI file import. A song made from any input
// keeps the song model's invariants, saves as a song file, and comes back
// the same through the export and a second import. The export is the
// command's own (SongToSmf, through the safe save into a memory file that
// has no name, which is written in place): any song the import makes must
// export, so a failed export is a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "smfexport.h"
#include "smfimport.h"
#include "songcheck.h"

namespace {

void Check(bool f, const char* pszWhat)
{
    if (!f) {
        fprintf(stderr, "broken: %s\n", pszWhat);
        abort();
    }
}

std::vector<uint8_t> ReadAll(int fd)
{
    std::vector<uint8_t> ab(size_t(lseek(fd, 0, SEEK_END)));
    Check(pread(fd, ab.data(), ab.size(), 0) == ssize_t(ab.size()), "read the export");
    return ab;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    static int fdMid = memfd_create("smf-out", 0);
    static int fdSong = memfd_create("qmf-out", 0);
    static char szMid[64], szSong[64];
    if (!szMid[0]) {
        snprintf(szMid, sizeof szMid, "/proc/self/fd/%d", fdMid);
        snprintf(szSong, sizeof szSong, "/proc/self/fd/%d", fdSong);
    }
    SMFIMPORTREPORT report;
    PSONG pSong = SmfToSong(pb, cb, &report);
    if (!pSong) {
        Check(report.szError[0] != '\0', "a refusal without a reason");
        return 0;
    }
    const char* pszFault = SongFault(pSong);
    Check(!pszFault, pszFault);
    Check(WriteSong(pSong, szSong), "save the song");

    SMFEXPORTREPORT exported;
    if (!SongToSmf(pSong, szMid, &exported)) {
        fprintf(stderr, "the export failed: %s\n", exported.szError);
        Check(false, "export an imported song");
    }
    Check(exported.cSkipped == 0, "an imported message the export cannot write");
    std::vector<uint8_t> ab = ReadAll(fdMid);
    PSONG pAgain = SmfToSong(ab.data(), ab.size(), &report);
    Check(pAgain != nullptr, "import the export");
    Check(SameSong(pSong, pAgain), "the export imports as the same song");
    MidiClearSong(pAgain);
    MidiClearSong(pSong);
    return 0;
}
