// Song files: the byte layout, the writer, and the reader that believes a
// file only as far as it has bytes and keeps only the messages a
// synthesizer may get. Where a save's bytes go is safesave.cpp's concern.
#include "fileutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "songinput.h"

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

// The compiler turns the shifts into plain loads and stores on a
// little-endian host; on any other host they still give the file's order.
static void EncodeMsgs(const MIDIMSG* pmsg, ULONG cMsgs, BYTE* pb)
{
    for (ULONG i = 0; i < cMsgs; i++, pb += QMF_MSG_SIZE) {
        PutUlong(pb, pmsg[i].ulTime);
        PutUlong(pb + 4, pmsg[i].ulMessage);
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

// The chain was checked against its count (TrackChainHoldsCount) before
// the first byte of the file.
static BOOL WriteTrkData(FILE* f, PSONG pSong, ULONG ulTrack)
{
    BYTE ab[CHUNK_MSGS * QMF_MSG_SIZE];
    for (PMSGCHUNK pChunk = pSong->aTrack[ulTrack].pMsgChunk; pChunk; pChunk = pChunk->pNextChunk) {
        ULONG cMsgs = pChunk->ulBuffLen;
        if (cMsgs > CHUNK_MSGS)
            return FALSE;
        if (cMsgs == 0)
            continue;
        EncodeMsgs(pChunk->aMsgBuffer, cMsgs, ab);
        if (fwrite(ab, QMF_MSG_SIZE, cMsgs, f) != cMsgs)
            return FALSE;
    }
    return TRUE;
}

BOOL TrackChainHoldsCount(const TRACK* pTrack)
{
    uint64_t cMsgs = 0;
    uint64_t cChunks = 0;
    for (PMSGCHUNK pChunk = pTrack->pMsgChunk; pChunk; pChunk = pChunk->pNextChunk) {
        // The bound on chunks also ends a chain that loops back on itself.
        if (pChunk->ulBuffLen > CHUNK_MSGS || ++cChunks > uint64_t(pTrack->ulNumMsgs) + 1)
            return FALSE;
        cMsgs += pChunk->ulBuffLen;
    }
    return cMsgs == pTrack->ulNumMsgs;
}

// The file's counts come first, so the file is written front to back once:
// a chain holding more or less than its count would make every later block
// unreadable, and is found before anything is written.
BOOL WriteSongStream(FILE* f, PSONG pSong)
{
    if (!f || !pSong)
        return FALSE;
    BYTE bTracks = 0;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        if (pSong->aTrack[ulTrack].bFlags != TRACK_RECORDED)
            continue;
        if (!TrackChainHoldsCount(&pSong->aTrack[ulTrack]))
            return FALSE;
        bTracks++;
    }
    if (!WriteHeader(f, pSong, bTracks))
        return FALSE;
    for (ULONG ulTrack = 0; ulTrack < NUM_TRACKS; ulTrack++) {
        if (pSong->aTrack[ulTrack].bFlags != TRACK_RECORDED)
            continue;
        if (!WriteTrkHdr(f, pSong, ulTrack) || !WriteTrkData(f, pSong, ulTrack))
            return FALSE;
    }
    return TRUE;
}

BOOL WriteSongToFile(FILE* f, void* pvSong)
{
    return WriteSongStream(f, static_cast<PSONG>(pvSong));
}

BOOL SaveSongFile(PSONG pSong, PCSZ pszFileName, ULONG flSave)
{
    return pSong && SaveFile(pszFileName, WriteSongToFile, pSong, flSave);
}

BOOL WriteSong(PSONG pSong, PCSZ pszFileName)
{
    return SaveSongFile(pSong, pszFileName, 0);
}


// --- Reading -------------------------------------------------------------------------

// Replaces *ppsz with the next cch bytes of the file. Bytes missing at the
// end of the file leave the text shorter.
static BOOL ReadText(PSONGINPUT pIn, ULONG cch, PSZ* ppsz)
{
    PSZ psz = static_cast<PSZ>(calloc(1, cch + 1));
    if (!psz)
        return FALSE;
    if (cch && ReadSongInput(pIn, psz, cch) != cch) {
        // Cut inside the text: what was read stays, terminated by the zeros.
    }
    free(*ppsz);
    *ppsz = psz;
    return TRUE;
}

static PSONG ReadHeader(PSONGINPUT pIn, PULONG pulNumTracks)
{
    BYTE ab[QMF_HEADER_SIZE];
    if (ReadSongInput(pIn, ab, sizeof ab) != sizeof ab)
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
    if (!ReadText(pIn, hdr.cchNameLength, &pSong->pszName) || !ReadText(pIn, hdr.cchComposerLength, &pSong->pszComposer)) {
        MidiClearSong(pSong);
        return NULL;
    }
    // Cut inside the padding: no track block follows, which the first
    // track header read finds.
    SkipSongInput(pIn, PaddingLength(hdr.cchNameLength, hdr.cchComposerLength));
    *pulNumTracks = hdr.bNumTracks;
    return pSong;
}

// Returns the block's track, NUM_TRACKS when no block header could be read,
// or TRK_INVALID when the block names no track of a song.
static ULONG ReadTrkHdr(PSONGINPUT pIn, PSONG pSong, PULONG pulNumMsgs)
{
    BYTE ab[QMF_TRCKHDR_SIZE];
    if (ReadSongInput(pIn, ab, sizeof ab) != sizeof ab)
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

// Appends the well-formed messages among cRecs records to the track's
// chain, whose last chunk is *ppLast. FALSE when a chunk cannot be
// allocated; the messages kept until then are in the chain and counted.
static BOOL KeepMessages(const BYTE* pb, ULONG cRecs, PTRACK pTrack, PMSGCHUNK* ppLast)
{
    PMSGCHUNK pLast = *ppLast;
    ULONG cKept = 0;
    BOOL fOK = TRUE;
    for (ULONG i = 0; i < cRecs; i++, pb += QMF_MSG_SIZE) {
        ULONG ulMessage = GetUlong(pb + 4);
        if (!MidiIsWellFormed(ulMessage))
            continue;
        if (!pLast || pLast->ulBuffLen == CHUNK_MSGS) {
            PMSGCHUNK pChunk = MidiChainChunk(pTrack, pLast);
            if (!pChunk) {
                fOK = FALSE;
                break;
            }
            pLast = pChunk;
        }
        pLast->aMsgBuffer[pLast->ulBuffLen].ulTime = GetUlong(pb);
        pLast->aMsgBuffer[pLast->ulBuffLen].ulMessage = ulMessage;
        pLast->ulBuffLen++;
        cKept++;
    }
    pTrack->ulNumMsgs += cKept;
    *ppLast = pLast;
    return fOK;
}

// Rebuilds the track's chain from up to ulNumMsgs records, keeping only the
// well-formed messages among them: memory goes to what is kept, so neither
// a count larger than the file nor a file full of garbage costs any. A cut
// file keeps its complete records and nothing is made up for the rest. Once
// a block of records kept nothing, the file system is asked whether a hole
// follows: its records are zeros, none of them a message, and are passed
// over unread. FALSE when a chunk cannot be allocated.
static BOOL ReadTrkData(PSONGINPUT pIn, PSONG pSong, ULONG ulTrack, ULONG ulNumMsgs)
{
    PTRACK pTrack = &pSong->aTrack[ulTrack];
    PMSGCHUNK pLast = NULL;
    ULONG cLeft = ulNumMsgs;
    BOOL fKeptSome = TRUE;
    BOOL fOK = TRUE;
    while (cLeft > 0 && fOK) {
        uint64_t cZeros = fKeptSome ? 0 : ZerosAhead(pIn) / QMF_MSG_SIZE;
        if (cZeros) {
            ULONG cSkip = cZeros < cLeft ? static_cast<ULONG>(cZeros) : cLeft;
            SkipSongInput(pIn, uint64_t(cSkip) * QMF_MSG_SIZE);
            cLeft -= cSkip;
            continue;
        }
        size_t cb = 0;
        const BYTE* pb = PeekSongInput(pIn, QMF_MSG_SIZE, &cb);
        ULONG cRecs = cb / QMF_MSG_SIZE < cLeft ? static_cast<ULONG>(cb / QMF_MSG_SIZE) : cLeft;
        if (cRecs == 0)
            break; // the end of the file: a part of a record is none
        ULONG cBefore = pTrack->ulNumMsgs;
        fOK = KeepMessages(pb, cRecs, pTrack, &pLast);
        fKeptSome = pTrack->ulNumMsgs != cBefore;
        SkipSongInput(pIn, uint64_t(cRecs) * QMF_MSG_SIZE);
        cLeft -= cRecs;
    }
    if (pTrack->ulNumMsgs)
        pTrack->bFlags = TRACK_RECORDED;
    return fOK;
}

// Reads the whole song from an opened input, and closes it.
static PSONG ReadOpenedSong(PSONGINPUT pIn)
{
    ULONG ulNumTracks = 0;
    PSONG pSong = ReadHeader(pIn, &ulNumTracks);
    BOOL fOK = pSong != NULL;
    ULONG flSeen = 0;
    for (ULONG i = 0; fOK && i < ulNumTracks; i++) {
        ULONG ulNumMsgs = 0;
        ULONG ulTrack = ReadTrkHdr(pIn, pSong, &ulNumMsgs);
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
            fOK = ReadTrkData(pIn, pSong, ulTrack, ulNumMsgs);
    }
    CloseSongInput(pIn);
    if (!fOK) {
        MidiClearSong(pSong);
        return NULL;
    }
    return pSong;
}

PSONG ReadSong(PCSZ pszFileName)
{
    if (!pszFileName)
        return NULL;
    // The input's buffer lives on the stack: the heap holds only the song.
    SONGINPUT in;
    if (!OpenSongInput(&in, pszFileName))
        return NULL;
    return ReadOpenedSong(&in);
}

PSONG ReadSongFromDescriptor(int fd)
{
    SONGINPUT in;
    if (!OpenSongInputFromDescriptor(&in, fd))
        return NULL;
    return ReadOpenedSong(&in);
}
