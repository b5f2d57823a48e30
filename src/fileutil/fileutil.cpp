// Song files: the byte layout, the writer that replaces its target only
// after a complete save, and the reader that believes a file only as far as
// it has bytes.
#include "fileutil.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// ReadTrkHdr's answer for a block that names no track of a song; 16 (one
// past the last track) means that no block header could be read.
#define TRK_INVALID 0x100

// --- Byte layout ---------------------------------------------------------------

static void PutUlong(BYTE* pb, ULONG ul)
{
    pb[0] = static_cast<BYTE>(ul);
    pb[1] = static_cast<BYTE>(ul >> 8);
    pb[2] = static_cast<BYTE>(ul >> 16);
    pb[3] = static_cast<BYTE>(ul >> 24);
}

static ULONG GetUlong(const BYTE* pb)
{
    return static_cast<ULONG>(pb[0]) | static_cast<ULONG>(pb[1]) << 8 | static_cast<ULONG>(pb[2]) << 16
        | static_cast<ULONG>(pb[3]) << 24;
}

static void EncodeHeader(const QMFHEADER& hdr, BYTE* pb)
{
    memcpy(pb, hdr.achIdString, QMF_ID_LENGTH);
    pb[18] = hdr.bMajorversion;
    pb[19] = hdr.bMinorversion;
    pb[20] = hdr.bNumTracks;
    pb[21] = hdr.bReserved;
    pb[22] = hdr.cchNameLength;
    pb[23] = hdr.cchComposerLength;
}

static void DecodeHeader(const BYTE* pb, QMFHEADER* phdr)
{
    memcpy(phdr->achIdString, pb, QMF_ID_LENGTH);
    phdr->bMajorversion = pb[18];
    phdr->bMinorversion = pb[19];
    phdr->bNumTracks = pb[20];
    phdr->bReserved = pb[21];
    phdr->cchNameLength = pb[22];
    phdr->cchComposerLength = pb[23];
}

static void EncodeTrkHdr(const QMFTRCKHDR& hdr, BYTE* pb)
{
    pb[0] = hdr.bChannel;
    pb[1] = hdr.bProgram;
    pb[2] = hdr.bVolume;
    pb[3] = hdr.bReserved;
    PutUlong(pb + 4, hdr.ulNumMsgs);
}

static void DecodeTrkHdr(const BYTE* pb, QMFTRCKHDR* phdr)
{
    phdr->bChannel = pb[0];
    phdr->bProgram = pb[1];
    phdr->bVolume = pb[2];
    phdr->bReserved = pb[3];
    phdr->ulNumMsgs = GetUlong(pb + 4);
}

// The compiler turns these shift loops into plain loads and stores on a
// little-endian host; on any other host they still give the file's order.
static void EncodeMsgs(const MIDIMSG* pmsg, ULONG cMsgs, BYTE* pb)
{
    for (ULONG i = 0; i < cMsgs; i++, pb += QMF_MSG_SIZE) {
        PutUlong(pb, pmsg[i].ulTime);
        PutUlong(pb + 4, pmsg[i].ulMessage);
    }
}

static void DecodeMsgs(const BYTE* pb, ULONG cMsgs, MIDIMSG* pmsg)
{
    for (ULONG i = 0; i < cMsgs; i++, pb += QMF_MSG_SIZE) {
        pmsg[i].ulTime = GetUlong(pb);
        pmsg[i].ulMessage = GetUlong(pb + 4);
    }
}

// A text longer than its one-byte length field is stored as its first 255
// bytes, so the length always matches the bytes that follow.
static BYTE TextLength(PCSZ psz)
{
    return psz ? static_cast<BYTE>(strnlen(psz, QMF_MAX_TEXT)) : 0;
}

static ULONG PaddingLength(ULONG cchName, ULONG cchComposer)
{
    ULONG r = (cchName + cchComposer) % 4;
    return r ? 4 - r : 0;
}

// --- Writing -----------------------------------------------------------------------

static BOOL WriteHeader(FILE* f, PSONG pSong, BYTE bTracks)
{
    QMFHEADER hdr = {};
    memcpy(hdr.achIdString, QMF_ID_STRING, QMF_ID_LENGTH);
    hdr.bMajorversion = QMF_MAJOR_VERSION;
    hdr.bMinorversion = QMF_MINOR_VERSION;
    hdr.bNumTracks = bTracks;
    hdr.cchNameLength = TextLength(pSong->pszName);
    hdr.cchComposerLength = TextLength(pSong->pszComposer);

    BYTE ab[QMF_HEADER_SIZE];
    EncodeHeader(hdr, ab);
    if (fwrite(ab, sizeof ab, 1, f) != 1)
        return FALSE;
    if (hdr.cchNameLength && fwrite(pSong->pszName, hdr.cchNameLength, 1, f) != 1)
        return FALSE;
    if (hdr.cchComposerLength && fwrite(pSong->pszComposer, hdr.cchComposerLength, 1, f) != 1)
        return FALSE;
    static const BYTE abZero[3] = {};
    ULONG cbPad = PaddingLength(hdr.cchNameLength, hdr.cchComposerLength);
    if (cbPad && fwrite(abZero, cbPad, 1, f) != 1)
        return FALSE;
    return TRUE;
}

static BOOL WriteTrkHdr(FILE* f, PSONG pSong, ULONG ulTrack)
{
    QMFTRCKHDR hdr = {};
    hdr.bChannel = static_cast<BYTE>(ulTrack);
    hdr.bProgram = pSong->aTrack[ulTrack].bProgram;
    hdr.bVolume = QMF_VOLUME;
    hdr.ulNumMsgs = pSong->aTrack[ulTrack].ulNumMsgs;
    BYTE ab[QMF_TRCKHDR_SIZE];
    EncodeTrkHdr(hdr, ab);
    return fwrite(ab, sizeof ab, 1, f) == 1;
}

static BOOL WriteTrkData(FILE* f, PSONG pSong, ULONG ulTrack)
{
    const TRACK& trk = pSong->aTrack[ulTrack];
    BYTE ab[CHUNK_MSGS * QMF_MSG_SIZE];
    uint64_t cWritten = 0;
    uint64_t cChunks = 0;
    for (PMSGCHUNK pChunk = trk.pMsgChunk; pChunk; pChunk = pChunk->pNextChunk) {
        ULONG cMsgs = pChunk->ulBuffLen;
        // A chain holding more than the count already written in the block
        // header would make every later block unreadable; the bound on chunks
        // also ends a chain that loops back on itself.
        if (cMsgs > CHUNK_MSGS || cWritten + cMsgs > trk.ulNumMsgs || ++cChunks > uint64_t(trk.ulNumMsgs) + 1)
            return FALSE;
        if (cMsgs == 0)
            continue;
        EncodeMsgs(pChunk->aMsgBuffer, cMsgs, ab);
        if (fwrite(ab, QMF_MSG_SIZE, cMsgs, f) != cMsgs)
            return FALSE;
        cWritten += cMsgs;
    }
    return cWritten == trk.ulNumMsgs;
}

BOOL WriteSongStream(FILE* f, PSONG pSong)
{
    if (!f || !pSong)
        return FALSE;
    if (!WriteHeader(f, pSong, 0))
        return FALSE;
    BYTE bTracks = 0;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        if (pSong->aTrack[ulTrack].bFlags != TRACK_RECORDED)
            continue;
        if (!WriteTrkHdr(f, pSong, ulTrack) || !WriteTrkData(f, pSong, ulTrack))
            return FALSE;
        bTracks++;
    }
    // Until this second header is written the file declares no tracks.
    if (fseek(f, 0, SEEK_SET) != 0)
        return FALSE;
    return WriteHeader(f, pSong, bTracks);
}

BOOL CloseSongStream(FILE* f)
{
    // The final flush is where a full disk often shows first: its result
    // counts like any write, and so does an earlier write error whose data
    // the stream has since dropped.
    BOOL fOK = fflush(f) == 0 && !ferror(f);
    int fd = fileno(f);
    struct stat st;
    if (fOK && fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0)
        fOK = FALSE;
    if (fclose(f) != 0)
        fOK = FALSE;
    return fOK;
}

static BOOL CopyPath(char* pszOut, PCSZ pszDir, size_t cchDir, PCSZ pszName)
{
    size_t cchName = strlen(pszName);
    if (cchDir + 1 + cchName >= PATH_MAX)
        return FALSE;
    memmove(pszOut, pszDir, cchDir);
    pszOut[cchDir] = '/';
    memcpy(pszOut + cchDir + 1, pszName, cchName + 1);
    return TRUE;
}

// The folder of a path, "." for a bare name.
static void DirName(PCSZ pszPath, char* pszDir)
{
    PCSZ pszSlash = strrchr(pszPath, '/');
    if (!pszSlash) {
        strcpy(pszDir, ".");
        return;
    }
    size_t cch = pszSlash == pszPath ? 1 : size_t(pszSlash - pszPath);
    memmove(pszDir, pszPath, cch);
    pszDir[cch] = '\0';
}

// Follows symbolic links to the file that a save must replace. *pfExists
// tells whether that file exists; *pst is its status then.
static BOOL ResolveTarget(PCSZ pszFileName, char* pszTarget, struct stat* pst, BOOL* pfExists)
{
    if (strlen(pszFileName) >= PATH_MAX)
        return FALSE;
    strcpy(pszTarget, pszFileName);
    for (int cLinks = 0; cLinks < 40; cLinks++) {
        if (lstat(pszTarget, pst) != 0) {
            // Missing, or not reachable: creating the new file next to it
            // either works or fails on its own.
            *pfExists = FALSE;
            return TRUE;
        }
        if (!S_ISLNK(pst->st_mode)) {
            *pfExists = TRUE;
            return TRUE;
        }
        char szLink[PATH_MAX];
        ssize_t cb = readlink(pszTarget, szLink, sizeof szLink);
        if (cb <= 0 || cb >= ssize_t(sizeof szLink))
            return FALSE;
        szLink[cb] = '\0';
        if (szLink[0] == '/') {
            strcpy(pszTarget, szLink);
            continue;
        }
        // A relative link is relative to the folder that holds the link.
        PCSZ pszSlash = strrchr(pszTarget, '/');
        if (pszSlash) {
            if (!CopyPath(pszTarget, pszTarget, size_t(pszSlash - pszTarget), szLink))
                return FALSE;
        } else {
            strcpy(pszTarget, szLink);
        }
    }
    return FALSE; // a loop of links
}

// Creates a new, empty file in pszDir under a name no other file has, with
// the permissions a plain create would give (the umask applies).
static int CreateTempFile(PCSZ pszDir, char* pszTemp)
{
    static std::atomic<ULONG> ulSerial{0};
    for (int cTries = 0; cTries < 100; cTries++) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ULONG ulTag = static_cast<ULONG>(ts.tv_nsec) ^ (static_cast<ULONG>(getpid()) << 12) ^ (ulSerial++ * 0x9E3779B9u);
        char szName[32];
        snprintf(szName, sizeof szName, ".qmfsave-%08x", ulTag);
        if (!CopyPath(pszTemp, pszDir, strlen(pszDir), szName))
            return -1;
        int fd = open(pszTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

static BOOL WriteInPlace(PSONG pSong, PCSZ pszTarget)
{
    FILE* f = fopen(pszTarget, "wb");
    if (!f)
        return FALSE;
    BOOL fOK = WriteSongStream(f, pSong);
    return CloseSongStream(f) && fOK;
}

// Writes the song to a new file next to pszTarget and moves it over the
// target once it is complete and on disk. pstOld is the status of the file
// being replaced, or NULL when there is none.
static BOOL ReplaceFile(PSONG pSong, PCSZ pszTarget, const struct stat* pstOld)
{
    char szDir[PATH_MAX];
    char szTemp[PATH_MAX];
    DirName(pszTarget, szDir);
    int fd = CreateTempFile(szDir, szTemp);
    if (fd < 0)
        return FALSE;
    BOOL fOK = TRUE;
    if (pstOld) {
        // Owner first: a change of owner clears the set-id bits that the
        // mode then restores.
        if ((pstOld->st_uid != geteuid() || pstOld->st_gid != getegid())
            && fchown(fd, pstOld->st_uid, pstOld->st_gid) != 0) {
            // Only root may give a file away; anyone else keeps the new file
            // as their own, as any save under a new name would.
        }
        fOK = fchmod(fd, pstOld->st_mode & 07777) == 0;
    }
    FILE* f = fOK ? fdopen(fd, "wb") : NULL;
    if (!f) {
        close(fd);
        unlink(szTemp);
        return FALSE;
    }
    fOK = WriteSongStream(f, pSong);
    fOK = CloseSongStream(f) && fOK;
    if (!fOK || rename(szTemp, pszTarget) != 0) {
        unlink(szTemp);
        return FALSE;
    }
    // The rename reaches the disk with the folder. Its result cannot undo the
    // save: the new bytes are in place and the old file is gone either way.
    int fdDir = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir >= 0) {
        (void)fsync(fdDir);
        close(fdDir);
    }
    return TRUE;
}

BOOL WriteSong(PSONG pSong, PCSZ pszFileName)
{
    if (!pSong || !pszFileName || !*pszFileName)
        return FALSE;
    char szTarget[PATH_MAX];
    struct stat st;
    BOOL fExists = FALSE;
    if (!ResolveTarget(pszFileName, szTarget, &st, &fExists))
        return FALSE;
    // A device or FIFO is written as it is: renaming over it would replace
    // the node itself (we may run as root).
    if (fExists && !S_ISREG(st.st_mode))
        return WriteInPlace(pSong, szTarget);
    // A file its owner made read-only stays as it is, as it would for a
    // save that writes into it; only the folder's rights allow the rename.
    if (fExists && faccessat(AT_FDCWD, szTarget, W_OK, AT_EACCESS) != 0)
        return FALSE;
    return ReplaceFile(pSong, szTarget, fExists ? &st : NULL);
}

// --- Reading -------------------------------------------------------------------------

// Replaces *ppsz with the next cch bytes of the file. Bytes missing at the
// end of the file leave the text shorter.
static BOOL ReadText(FILE* f, ULONG cch, PSZ* ppsz)
{
    PSZ psz = static_cast<PSZ>(calloc(1, cch + 1));
    if (!psz)
        return FALSE;
    if (cch && fread(psz, 1, cch, f) != cch) {
        // Cut inside the text: what was read stays, terminated by the zeros.
    }
    free(*ppsz);
    *ppsz = psz;
    return TRUE;
}

static PSONG ReadHeader(FILE* f, PULONG pulNumTracks)
{
    BYTE ab[QMF_HEADER_SIZE];
    if (fread(ab, sizeof ab, 1, f) != 1)
        return NULL;
    QMFHEADER hdr;
    DecodeHeader(ab, &hdr);
    if (memcmp(hdr.achIdString, QMF_ID_STRING, QMF_ID_LENGTH) != 0)
        return NULL;
    if (hdr.bMajorversion != QMF_MAJOR_VERSION || hdr.bMinorversion != QMF_MINOR_VERSION)
        return NULL;
    PSONG pSong = MidiNewSong(NULL);
    if (!pSong)
        return NULL;
    if (!ReadText(f, hdr.cchNameLength, &pSong->pszName) || !ReadText(f, hdr.cchComposerLength, &pSong->pszComposer)) {
        MidiClearSong(pSong);
        return NULL;
    }
    BYTE abPad[3];
    ULONG cbPad = PaddingLength(hdr.cchNameLength, hdr.cchComposerLength);
    if (cbPad && fread(abPad, 1, cbPad, f) != cbPad) {
        // Cut inside the padding: no track block follows, which the first
        // track header read finds.
    }
    *pulNumTracks = hdr.bNumTracks;
    return pSong;
}

// Returns the block's track, NUM_TRACKS when no block header could be read,
// or TRK_INVALID when the block names no track of a song.
static ULONG ReadTrkHdr(FILE* f, PSONG pSong, PULONG pulNumMsgs)
{
    BYTE ab[QMF_TRCKHDR_SIZE];
    if (fread(ab, sizeof ab, 1, f) != 1)
        return NUM_TRACKS;
    QMFTRCKHDR hdr;
    DecodeTrkHdr(ab, &hdr);
    *pulNumMsgs = hdr.ulNumMsgs;
    if (hdr.bChannel >= NUM_TRACKS)
        return TRK_INVALID;
    pSong->aTrack[hdr.bChannel].bProgram = hdr.bProgram;
    pSong->aTrack[hdr.bChannel].ulNumMsgs = 0;
    return hdr.bChannel;
}

// Rebuilds the track's chain from up to ulNumMsgs records. A chunk is
// allocated only for records that were read, so a count larger than the
// file costs nothing; a cut file keeps its complete records and nothing is
// made up for the rest. FALSE when a chunk cannot be allocated; the chunks
// made until then are already in the track's chain.
static BOOL ReadTrkData(FILE* f, PSONG pSong, ULONG ulTrack, ULONG ulNumMsgs)
{
    PTRACK pTrack = &pSong->aTrack[ulTrack];
    PMSGCHUNK pLast = NULL;
    ULONG cRead = 0;
    BYTE ab[CHUNK_MSGS * QMF_MSG_SIZE];
    BOOL fOK = TRUE;
    while (cRead < ulNumMsgs) {
        ULONG cWant = ulNumMsgs - cRead < CHUNK_MSGS ? ulNumMsgs - cRead : CHUNK_MSGS;
        ULONG cGot = static_cast<ULONG>(fread(ab, QMF_MSG_SIZE, cWant, f));
        if (cGot == 0)
            break;
        PMSGCHUNK pChunk = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
        if (!pChunk) {
            fOK = FALSE;
            break;
        }
        DecodeMsgs(ab, cGot, pChunk->aMsgBuffer);
        pChunk->ulBuffLen = cGot;
        pChunk->pPrevChunk = pLast;
        if (pLast)
            pLast->pNextChunk = pChunk;
        else
            pTrack->pMsgChunk = pChunk;
        pLast = pChunk;
        cRead += cGot;
        if (cGot < cWant)
            break;
    }
    pTrack->ulNumMsgs = cRead;
    if (cRead)
        pTrack->bFlags = TRACK_RECORDED;
    return fOK;
}

PSONG ReadSong(PCSZ pszFileName)
{
    if (!pszFileName)
        return NULL;
    FILE* f = fopen(pszFileName, "rb");
    if (!f)
        return NULL;
    ULONG ulNumTracks = 0;
    PSONG pSong = ReadHeader(f, &ulNumTracks);
    BOOL fOK = pSong != NULL;
    ULONG flSeen = 0;
    for (ULONG i = 0; fOK && i < ulNumTracks; i++) {
        ULONG ulNumMsgs = 0;
        ULONG ulTrack = ReadTrkHdr(f, pSong, &ulNumMsgs);
        if (ulTrack == NUM_TRACKS)
            break; // the file ends before this block: the tracks read stay
        // A block for no track, or a second block for one track, is never
        // written by a save: such a file is damaged, and is refused whole.
        if (ulTrack == TRK_INVALID || (flSeen & (1u << ulTrack))) {
            fOK = FALSE;
            break;
        }
        flSeen |= 1u << ulTrack;
        if (ulNumMsgs)
            fOK = ReadTrkData(f, pSong, ulTrack, ulNumMsgs);
    }
    fclose(f);
    if (!fOK) {
        MidiClearSong(pSong);
        return NULL;
    }
    return pSong;
}
