// quorvel-smf: songs to and from Standard MIDI Files, for other programs
// (sequencers, notation programs, other synthesizers).
//   quorvel-smf export SONG.qmf OUT.mid
//   quorvel-smf import IN.mid OUT.qmf
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commandio.h"
#include "fileutil.h"
#include "smfexport.h"
#include "smfimport.h"

// Runs one of two conversions chosen by the first argument and turns its outcome into the exit
// status. Both open the input through OpenChecked, build a song in memory and save it, so a file
// that cannot be read or parsed fails before the output is touched. Errors and notes go to
// standard error, because standard output may be carrying the file itself.
#define PROGRAM "quorvel-smf"

static const char szUsage[] =
    "Usage: " PROGRAM " export SONG.qmf OUT.mid\n"
    "       " PROGRAM " import IN.mid OUT.qmf\n"
    "\n"
    "Exchanges songs of Quorvel PM Synth with other MIDI programs.\n"
    "\n"
    "export  writes a song as a Standard MIDI File of format 1: a first track\n"
    "        with the song's name, composer and a tempo of one tick per\n"
    "        millisecond, then one track per recorded track with its\n"
    "        instrument (Program Change) and every message at its time.\n"
    "import  reads a Standard MIDI File of format 0 or 1 into a song: each\n"
    "        MIDI channel's messages go to that channel's track, at their\n"
    "        times in milliseconds; the first track's name and copyright\n"
    "        become the song's name and composer. SysEx messages and other\n"
    "        meta events cannot be kept: how many is said on standard error.\n"
    "\n"
    "A file name of - is standard input or output. The output replaces an\n"
    "existing file only once the new one is complete; a pipe, a FIFO with a\n"
    "reader or a device gets the bytes as they come. An output that is the\n"
    "input file is refused.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when it was not, 2 for a\n"
    "wrong command line.\n";

// Returns the status 1 itself, so a caller can report and leave in one statement.
static int Fail(PCSZ pszFile, PCSZ pszReason)
{
    fprintf(stderr, PROGRAM ": %s: %s\n", pszFile, pszReason);
    return 1;
}

// The input, opened, once it is sure that the output is another file: the
// check comes before anything is read or written.
static int OpenChecked(PCSZ pszIn, PCSZ pszOut, int* pfd)
{
    *pfd = OpenInput(pszIn);
    if (*pfd < 0)
        return Fail(pszIn, InputError(errno));
    // Needs the open descriptor, since the comparison is by device and inode, not by name.
    if (OutputIsInput(*pfd, pszOut)) {
        // On a nonzero status the caller returns at once and never closes, so the descriptor must
        // not outlive this branch.
        close(*pfd);
        return Fail(pszOut, "is the input file: the output must go to another file");
    }
    return 0;
}

static int Export(PCSZ pszSong, PCSZ pszMidi)
{
    int fd;
    if (int iStatus = OpenChecked(pszSong, pszMidi, &fd))
        return iStatus;
    PSONG pSong = ReadSongFromDescriptor(fd);
    close(fd);
    if (!pSong)
        return Fail(pszSong, "not a song file of Quorvel PM Synth (version 1.0)");
    SMFEXPORTREPORT report;
    // SongToSmf clears the report first and leaves a reason in szError when it fails, so errno is
    // not needed here.
    BOOL fOK = SongToSmf(pSong, pszMidi, &report);
    MidiClearSong(pSong);
    if (!fOK)
        return Fail(pszMidi, report.szError);
    // A skipped message is no failure: the status stays 0. The count comes from the counting pass
    // alone, so a track produced twice counts each once. 1 gives "left out 1 message that is no
    // MIDI channel message", 3 gives "3 messages that are no MIDI channel messages".
    if (report.cSkipped) {
        fprintf(stderr, PROGRAM ": %s: left out %u message%s that %s no MIDI channel message%s\n", pszSong,
            report.cSkipped, report.cSkipped == 1 ? "" : "s", report.cSkipped == 1 ? "is" : "are",
            report.cSkipped == 1 ? "" : "s");
    }
    return 0;
}

static void SayWhatWasLeftOut(PCSZ pszMidi, const SMFIMPORTREPORT& report)
{
    // Tempo and end-of-track events are not in cMeta, but a name in the second track is, as is a
    // second name in the first.
    if (report.cSysex || report.cMeta) {
        fprintf(stderr, PROGRAM ": %s: a song cannot hold SysEx messages and meta events other than the first "
                        "track's name and copyright and the tempo: left out %u SysEx message%s and %u meta event%s\n",
            pszMidi, report.cSysex, report.cSysex == 1 ? "" : "s", report.cMeta, report.cMeta == 1 ? "" : "s");
    }
    // One flag serves both texts, so the line cannot say which was cut.
    if (report.fTextCut)
        fprintf(stderr, PROGRAM ": %s: the song's name or composer was cut to %d characters\n", pszMidi, QMF_MAX_TEXT);
}

// The input is read whole because SmfToSong walks the bytes twice, which a pipe would not allow.
static int Import(PCSZ pszMidi, PCSZ pszSong)
{
    int fd;
    if (int iStatus = OpenChecked(pszMidi, pszSong, &fd))
        return iStatus;
    BYTE* pb = NULL;
    size_t cb = 0;
    BOOL fRead = ReadInput(fd, &pb, &cb);
    // Kept before close, which may change errno.
    int err = errno;
    close(fd);
    if (!fRead)
        return Fail(pszMidi, InputError(err));
    SMFIMPORTREPORT report;
    PSONG pSong = SmfToSong(pb, cb, &report);
    free(pb);
    if (!pSong)
        return Fail(pszMidi, report.szError);
    // Cleared so that a save failing without setting errno is not explained by an older error.
    errno = 0;
    BOOL fOK = SaveOutput(pszSong, WriteSongToFile, pSong);
    err = errno;
    // The song is the writer's pvUser, so it must live until SaveOutput returns.
    MidiClearSong(pSong);
    if (!fOK)
        return Fail(pszSong, OutputError(err));
    SayWhatWasLeftOut(pszMidi, report);
    return 0;
}

static int UsageError(PCSZ pszWhat)
{
    fprintf(stderr, PROGRAM ": %s\nTry '" PROGRAM " --help' for more information.\n", pszWhat);
    return 2;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(szUsage, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf(PROGRAM " (Quorvel PM Synth) %s\n", QUORVEL_VERSION);
        return 0;
    }
    if (argc < 2)
        return UsageError("a command is needed: export or import");
    // A lone "-" ends here too: it names a stream only after a command.
    if (argv[1][0] == '-') {
        char sz[160];
        // A long argument is cut to the buffer.
        snprintf(sz, sizeof sz, "unknown option '%s'", argv[1]);
        return UsageError(sz);
    }
    BOOL fExport = strcmp(argv[1], "export") == 0;
    if (!fExport && strcmp(argv[1], "import") != 0) {
        char sz[160];
        snprintf(sz, sizeof sz, "unknown command '%s': export or import", argv[1]);
        return UsageError(sz);
    }
    // Program name, command and two file names make four.
    if (argc != 4)
        return UsageError(fExport ? "export needs SONG.qmf and OUT.mid" : "import needs IN.mid and OUT.qmf");
    return fExport ? Export(argv[2], argv[3]) : Import(argv[2], argv[3]);
}
