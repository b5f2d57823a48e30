/*
 * Builds songs in memory and song files as raw bytes, takes both apart for comparison, and runs
 * code in a child process under other rights or limits. RecordTrack and QmfBytes::Block both draw
 * on MsgAt, so a test can work out what a track must hold from its number and a count. The
 * QmfBytes calls append to one buffer and return the object, so they are chained in file order,
 * header first. RunInChild brings back only an exit status and the peak resident size.
 */
#include "songfiles.h"

#include "sanitized.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>


namespace songfiles {


// On the C heap, because NewSong releases these texts with free.
static PSZ HeapCopy(const char* psz)
{
    PSZ pszCopy = static_cast<PSZ>(calloc(1, strlen(psz) + 1));
    strcpy(pszCopy, psz);
    return pszCopy;
}

// A null text keeps what MidiNewSong put there.
SongPtr NewSong(const char* pszName, const char* pszComposer)
{
    SongPtr song(MidiNewSong(nullptr));
    if (pszName) {
        free(song->pszName);
        song->pszName = HeapCopy(pszName);
    }
    if (pszComposer) {
        free(song->pszComposer);
        song->pszComposer = HeapCopy(pszComposer);
    }
    return song;
}

// Computed from the two numbers alone. Track 2, i = 3 gives time 3 * 11 + 2 = 35 and message 0x92
// | 21 << 8 | 3 << 16 | 2 << 24 = 0x02031592. The track shares the lowest byte with 0x90, so it
// must stay below 16.
MIDIMSG MsgAt(ULONG ulTrack, ULONG i)
{
    MIDIMSG msg;
    msg.ulTime = i * 11 + ulTrack;
    msg.ulMessage = (0x90 | ulTrack) | ((i * 7) & 0x7F) << 8 | (i % 128) << 16 | (ulTrack << 24);
    return msg;
}

// Replaces the track's chain. Recorder starts with an empty chunk and adds another as soon as one
// fills; Compact adds one only when a message needs it. So CHUNK_MSGS messages give a full and an
// empty chunk under Recorder, but a single full one under Compact; no messages give one empty
// chunk or none.
void RecordTrack(PSONG pSong, ULONG ulTrack, ULONG cMsgs, BYTE bProgram, Chain chain)
{
    TRACK& trk = pSong->aTrack[ulTrack];
    MidiFreeChunks(trk.pMsgChunk);
    trk.pMsgChunk = nullptr;
    PMSGCHUNK pLast = nullptr;
    auto append = [&]() {
        PMSGCHUNK pChunk = static_cast<PMSGCHUNK>(calloc(1, sizeof(MSGCHUNK)));
        pChunk->pPrevChunk = pLast;
        (pLast ? pLast->pNextChunk : trk.pMsgChunk) = pChunk;
        pLast = pChunk;
    };
    if (chain == Chain::Recorder)
        append();
    for (ULONG i = 0; i < cMsgs; i++) {
        if (chain == Chain::Compact && (!pLast || pLast->ulBuffLen == CHUNK_MSGS))
            append();
        pLast->aMsgBuffer[pLast->ulBuffLen++] = MsgAt(ulTrack, i);
        if (chain == Chain::Recorder && pLast->ulBuffLen == CHUNK_MSGS)
            append();
    }
    trk.bProgram = bProgram;
    trk.bFlags = TRACK_RECORDED;
    trk.ulNumMsgs = cMsgs;
}

std::vector<MIDIMSG> TrackMsgs(const TRACK& trk)
{
    std::vector<MIDIMSG> msgs;
    // The cap keeps a wrong fill count from reading past the chunk's buffer; ChunkSizes reports
    // the count as it stands.
    for (PMSGCHUNK p = trk.pMsgChunk; p; p = p->pNextChunk)
        msgs.insert(msgs.end(), p->aMsgBuffer, p->aMsgBuffer + std::min<ULONG>(p->ulBuffLen, CHUNK_MSGS));
    return msgs;
}

std::vector<ULONG> ChunkSizes(const TRACK& trk)
{
    std::vector<ULONG> sizes;
    for (PMSGCHUNK p = trk.pMsgChunk; p; p = p->pNextChunk)
        sizes.push_back(p->ulBuffLen);
    return sizes;
}

bool LinkedBothWays(const TRACK& trk)
{
    PMSGCHUNK pPrev = nullptr;
    for (PMSGCHUNK p = trk.pMsgChunk; p; pPrev = p, p = p->pNextChunk) {
        if (p->pPrevChunk != pPrev)
            return false;
    }
    return true;
}

std::vector<MIDIMSG> ExpectedMsgs(ULONG ulTrack, ULONG cMsgs)
{
    std::vector<MIDIMSG> msgs;
    for (ULONG i = 0; i < cMsgs; i++)
        msgs.push_back(MsgAt(ulTrack, i));
    return msgs;
}

// Lowest byte first on every machine: 0x02031592 becomes 92 15 03 02.
void PutUlong(std::vector<BYTE>& ab, ULONG ul)
{
    for (int i = 0; i < 4; i++)
        ab.push_back(static_cast<BYTE>(ul >> (8 * i)));
}

// The inverse of PutUlong; at() throws if the four bytes run past the end.
ULONG GetUlong(const std::vector<BYTE>& ab, size_t off)
{
    ULONG ul = 0;
    for (int i = 3; i >= 0; i--)
        ul = ul << 8 | ab.at(off + i);
    return ul;
}

QmfBytes& QmfBytes::Header(BYTE bTracks, const std::string& name, const std::string& composer, BYTE bMajor,
    BYTE bMinor)
{
    ab.insert(ab.end(), QMF_ID_STRING, QMF_ID_STRING + QMF_ID_LENGTH);
    for (BYTE b : {bMajor, bMinor, bTracks, BYTE(0), BYTE(name.size()), BYTE(composer.size())})
        ab.push_back(b);
    ab.insert(ab.end(), name.begin(), name.end());
    ab.insert(ab.end(), composer.begin(), composer.end());
    // Zeros up to a multiple of four: texts of 3 and 4 bytes get one. The outer % 4 turns a pad of
    // 4 into none.
    ab.insert(ab.end(), (4 - (name.size() + composer.size()) % 4) % 4, BYTE(0));
    return *this;
}

// The count written and the records that follow are separate, so a block can claim more or fewer
// messages than it holds.
QmfBytes& QmfBytes::Block(BYTE bChannel, BYTE bProgram, ULONG ulNumMsgs, ULONG cRecords)
{
    for (BYTE b : {bChannel, bProgram, BYTE(QMF_VOLUME), BYTE(0)})
        ab.push_back(b);
    PutUlong(ab, ulNumMsgs);
    for (ULONG i = 0; i < cRecords; i++) {
        MIDIMSG msg = MsgAt(bChannel, i);
        PutUlong(ab, msg.ulTime);
        PutUlong(ab, msg.ulMessage);
    }
    return *this;
}

QmfBytes& QmfBytes::Bytes(const std::vector<BYTE>& abMore)
{
    ab.insert(ab.end(), abMore.begin(), abMore.end());
    return *this;
}

QmfBytes& QmfBytes::Records(const std::vector<MIDIMSG>& msgs)
{
    for (const MIDIMSG& msg : msgs) {
        PutUlong(ab, msg.ulTime);
        PutUlong(ab, msg.ulMessage);
    }
    return *this;
}

QmfBytes& QmfBytes::CutTo(size_t cb)
{
    ab.resize(cb);
    return *this;
}

void SongFileTest::SetUp()
{
    dir = scratch.Path();
    ASSERT_FALSE(dir.empty());
}

SongPtr SongFileTest::Load(const std::vector<BYTE>& ab) const
{
    WriteBytes(Path("in.qmf"), ab);
    return SongPtr(ReadSong(Path("in.qmf").c_str()));
}

std::vector<std::string> SongFileTest::Entries(const std::string& sub) const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? dir : Path(sub)))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<BYTE> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<BYTE>& ab)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ab.data()), std::streamsize(ab.size()));
}

std::vector<BYTE> Bytes(const std::string& s)
{
    return std::vector<BYTE>(s.begin(), s.end());
}

// Includes the descriptor that the listing itself holds open, so compare two counts rather than
// rely on one.
size_t OpenFdCount()
{
    size_t c = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        c++;
    return c;
}

bool Sanitized()
{
    return SANITIZED;
}

// Field i of /proc/self/statm, in bytes: 0 the address space, 1 the
// resident set.
static size_t StatmBytes(int iField)
{
    FILE* f = fopen("/proc/self/statm", "r");
    unsigned long acPages[2] = {};
    if (f) {
        if (fscanf(f, "%lu %lu", &acPages[0], &acPages[1]) != 2)
            acPages[0] = acPages[1] = 0;
        fclose(f);
    }
    return acPages[iField] * size_t(sysconf(_SC_PAGESIZE));
}

size_t ResidentBytes()
{
    return StatmBytes(1);
}

size_t AddressSpaceBytes()
{
    return StatmBytes(0);
}

// The user id goes last: without root's id the process could no longer change its groups. Setting
// real, effective and saved ids leaves no way back.
static bool BecomeNobody()
{
    struct passwd* pw = getpwnam("nobody");
    return pw && setgroups(0, nullptr) == 0 && setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0
        && setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

// The limit covers the whole address space, so what is already mapped is added to the allowance.
static bool LimitAddressSpace(size_t cbMore)
{
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = AddressSpaceBytes() + cbMore;
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

ChildEnd RunInChild(const ChildSetup& setup, const std::function<int()>& fn)
{
    // Otherwise the child would inherit unwritten output, which could then appear twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setup.fAsNobody && !BecomeNobody())
            _exit(120);
        if (setup.cbMoreAddressSpace && !LimitAddressSpace(setup.cbMoreAddressSpace))
            _exit(121);
        // _exit skips the exit handlers and buffers copied from the parent. Only the low eight
        // bits of fn's result arrive, and test failures recorded in the child do not.
        _exit(fn());
    }
    ChildEnd end;
    if (pid < 0)
        return end;
    int status = 0;
    struct rusage ru = {};
    if (wait4(pid, &status, 0, &ru) != pid)
        return end;
    // A child ended by a signal gives a negative number, -9 for SIGKILL.
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    // Linux reports ru_maxrss in kilobytes.
    end.cbMaxResident = size_t(ru.ru_maxrss) * 1024;
    return end;
}


} // namespace songfiles


// Outside songfiles, beside MIDIMSG, so that comparing vectors of messages finds it by
// argument-dependent lookup.
bool operator==(const MIDIMSG& a, const MIDIMSG& b)
{
    return a.ulTime == b.ulTime && a.ulMessage == b.ulMessage;
}

void PrintTo(const MIDIMSG& msg, std::ostream* os)
{
    *os << "{time " << msg.ulTime << ", msg 0x" << std::hex << msg.ulMessage << std::dec << "}";
}
