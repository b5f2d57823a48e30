// Thread priority: what each class does to a thread's Linux scheduling, the
// fallback when real time is refused, and the refused requests.

#include "test_util.h"

#include <bsedos.h>
#include <testing/base_seam.h>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace {

using basetest::Eventually;

// A snapshot of one thread's scheduling as the kernel reports it. SchedOf fills it, and
// ExpectTimeCritical and ExpectRegular judge it, so the tests check what the kernel holds and not
// just what DosSetPriority returned.
struct Sched {
    int policy;
    int rtPriority;
    int nice;
};

// Takes the kernel's thread id from gettid, not the TID that _beginthread hands out. Linux keeps
// the nice value per thread, so PRIO_PROCESS with a thread id reads that one thread and not the
// whole process.
Sched SchedOf(pid_t kernelTid)
{
    sched_param sp{};
    sched_getparam(kernelTid, &sp);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid));
    return {sched_getscheduler(kernelTid), sp.sched_priority, nice};
}

// Whether this process may put a thread under real-time scheduling at all.
bool RealtimePermitted()
{
    bool fPermitted = false;
    // The trial runs on a thread of its own, so the caller's scheduling stays as it was. The join
    // comes before the read of fPermitted, which therefore needs no atomic.
    std::thread([&] {
        sched_param sp{};
        sp.sched_priority = 1;
        fPermitted = pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0;
    }).join();
    return fPermitted;
}

// A thread started by _beginthread that tells its kernel id and stays until
// the test lets it go.
class Subject {
public:
    Subject()
    {
        // The semaphore must exist before the thread starts, because Body waits on it. It is
        // created unposted, so the thread stays.
        DosCreateEventSem(nullptr, &m_hevGo, 0, FALSE);
        m_tid = _beginthread(Body, nullptr, 4096, this);
        // Holds the constructor until Body has stored its kernel id; before that, Now would ask
        // the kernel about id 0, which means the caller.
        EXPECT_TRUE(Eventually([this] { return m_kernelTid.load() != 0; }));
    }
    ~Subject()
    {
        // The order matters: the post releases Body, the wait makes sure it no longer uses this
        // object, and only then can the semaphore be closed.
        DosPostEventSem(m_hevGo);
        TID tid = static_cast<TID>(m_tid);
        DosWaitThread(&tid, DCWW_WAIT);
        DosCloseEventSem(m_hevGo);
    }
    ULONG Tid() const { return static_cast<ULONG>(m_tid); }
    Sched Now() const { return SchedOf(m_kernelTid); }

private:
    static void Body(void* p)
    {
        auto* self = static_cast<Subject*>(p);
        self->m_kernelTid = gettid();
        DosWaitEventSem(self->m_hevGo, SEM_INDEFINITE_WAIT);
    }

    HEV m_hevGo = 0;
    int m_tid = -1;
    // Written by the new thread and polled by the constructor, hence atomic. 0 means not yet
    // started, as no thread sees 0 as its own kernel id.
    std::atomic<pid_t> m_kernelTid{0};
};

void ExpectTimeCritical(const Sched& s, bool fRealtime)
{
    if (fRealtime) {
        EXPECT_EQ(s.policy, SCHED_RR);
        // Moderate: real time, yet well below the audio servers' range.
        EXPECT_GE(s.rtPriority, 1);
        EXPECT_LT(s.rtPriority, 50);
    } else {
        EXPECT_EQ(s.policy, SCHED_OTHER);
        // How far nice may drop depends on the process's limits, so just the bound is checked: 0
        // where nothing better is allowed, negative otherwise.
        EXPECT_LE(s.nice, 0);
    }
}

void ExpectRegular(const Sched& s)
{
    EXPECT_EQ(s.policy, SCHED_OTHER);
    EXPECT_EQ(s.rtPriority, 0);
    EXPECT_EQ(s.nice, 0);
}

TEST(Priority, TimeCriticalAndBackToRegular)
{
    const bool fRealtime = RealtimePermitted();
    Subject subject;
    ASSERT_GT(subject.Tid(), 0u);
    // Checked before any request, so that the later return to regular is compared with a state the
    // thread really started in.
    ExpectRegular(subject.Now());

    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, subject.Tid()), NO_ERROR);
    ExpectTimeCritical(subject.Now(), fRealtime);
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, subject.Tid()), NO_ERROR);
    ExpectRegular(subject.Now());
}

TEST(Priority, IdZeroIsTheCallerEvenIfNotStartedByBeginthread)
{
    const bool fRealtime = RealtimePermitted();
    Sched critical{}, regular{};
    APIRET rcCritical = 0, rcRegular = 0;
    std::thread([&] {
        rcCritical = DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, 0);
        // Read inside the thread, while its kernel id still exists; the expectations follow after
        // the join.
        critical = SchedOf(gettid());
        rcRegular = DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 0);
        regular = SchedOf(gettid());
    }).join();
    EXPECT_EQ(rcCritical, NO_ERROR);
    ExpectTimeCritical(critical, fRealtime);
    EXPECT_EQ(rcRegular, NO_ERROR);
    ExpectRegular(regular);
}

TEST(Priority, DeltaMovesTheLevelWithinTheClass)
{
    // The level shows up here as a real-time priority, so without real time there would be nothing
    // to compare.
    if (!RealtimePermitted())
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    Subject subject;
    ASSERT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, subject.Tid()), NO_ERROR);
    // The real-time priority that stands for level 0 of the class; the later steps are measured
    // against it.
    const int base = subject.Now().rtPriority;

    ASSERT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 8, subject.Tid()), NO_ERROR);
    const int raised = subject.Now().rtPriority;
    EXPECT_GT(raised, base);
    EXPECT_EQ(subject.Now().policy, SCHED_RR);

    // Naming the same class again keeps the level; the delta adds to it.
    ASSERT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, subject.Tid()), NO_ERROR);
    EXPECT_EQ(subject.Now().rtPriority, raised);

    // The level does not go below 0.
    ASSERT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, PRTYD_MINIMUM, subject.Tid()), NO_ERROR);
    // PRTYD_MINIMUM is -31, so from level 8 the sum would be -23. It stops at 0, which gives the
    // base priority again.
    EXPECT_EQ(subject.Now().rtPriority, base);

    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, subject.Tid()), NO_ERROR);
    ExpectRegular(subject.Now());
}

// Drops CAP_SYS_NICE from the calling thread alone.
bool DropSysNiceForThisThread()
{
    // Process id 0 in the header means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability interface carries 64 bits in two 32-bit elements, so the kernel
    // needs an array of two.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // CAP_SYS_NICE is 23, which gives element 0 and bit 23. The other bits go back as capget
    // delivered them.
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// Without permission for real time the thread gets the lowest nice value the
// limit allows, and can still go back to regular.
TEST(Priority, RefusedRealtimeFallsBackToLowestNiceAllowed)
{
    // Resource limits belong to the whole process, so both are saved here and put back once the
    // thread has ended.
    rlimit oldNice{}, oldRtprio{};
    getrlimit(RLIMIT_NICE, &oldNice);
    getrlimit(RLIMIT_RTPRIO, &oldRtprio);
    // Allow down to nice -5 (the limit r stands for 20 - r) where the hard
    // limit lets us; otherwise the current limit decides.
    const rlimit allowMinus5{25, 25};
    setrlimit(RLIMIT_NICE, &allowMinus5);
    rlimit nice{};
    getrlimit(RLIMIT_NICE, &nice);
    // A limit of 25 gives 20 - 25 = -5. A limit of 0 gives 20, which is capped to 0, and an
    // unlimited one is first cut to 40, which gives -20.
    const int expectedNice = std::min(0, std::max(-20, 20 - static_cast<int>(std::min<rlim_t>(nice.rlim_cur, 40))));
    // Just the soft limit becomes 0. The hard limit stays, so the old soft value can be restored
    // without privilege.
    const rlimit noRealtime{0, oldRtprio.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &noRealtime), 0);

    struct Seen {
        bool fDropped = false;
        APIRET rcCritical = 0, rcRegular = 0;
        Sched critical{}, regular{};
    } seen;
    const int tid = _beginthread(
        [](void* p) {
            auto* s = static_cast<Seen*>(p);
            // Must come before the first request: CAP_SYS_NICE overrides both limits, and real
            // time would then be granted after all. The capability is lost with this thread, while
            // the test's own thread keeps it.
            s->fDropped = DropSysNiceForThisThread();
            s->rcCritical = DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, 0);
            s->critical = SchedOf(gettid());
            s->rcRegular = DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 0);
            s->regular = SchedOf(gettid());
        },
        nullptr, 4096, &seen);
    ASSERT_GT(tid, 0);
    TID waited = static_cast<TID>(tid);
    // The thread must be done before the limits are restored, since its requests depend on them,
    // and before seen is read or goes out of scope.
    ASSERT_EQ(DosWaitThread(&waited, DCWW_WAIT), NO_ERROR);
    setrlimit(RLIMIT_NICE, &oldNice);
    setrlimit(RLIMIT_RTPRIO, &oldRtprio);

    ASSERT_TRUE(seen.fDropped);
    // The fallback counts as success: the caller is not told that real time was refused.
    EXPECT_EQ(seen.rcCritical, NO_ERROR);
    EXPECT_EQ(seen.critical.policy, SCHED_OTHER);
    EXPECT_EQ(seen.critical.nice, expectedNice);
    EXPECT_EQ(seen.rcRegular, NO_ERROR);
    ExpectRegular(seen.regular);
}

TEST(Priority, BadRequestsAreRefusedWithoutEffect)
{
    Subject subject;
    int endedTid = 0;
    {
        // The destructor at the end of this block waits for the thread, so endedTid is an id that
        // was valid once and has been collected.
        Subject gone;
        endedTid = static_cast<int>(gone.Tid());
    }
    struct Case {
        const char* what;
        ULONG ulScope, ulClass;
        LONG lDelta;
        ULONG ulID;
        APIRET rc;
    };
    // Each row spoils one argument of an otherwise good request, so the expected code can come
    // from that argument alone. The deltas of 32 and -32 lie one step outside the range of -31 to
    // 31.
    const Case cases[] = {
        {"process scope", PRTYS_PROCESS, PRTYC_TIMECRITICAL, 0, 0, ERROR_INVALID_SCOPE},
        {"unknown scope", 9, PRTYC_TIMECRITICAL, 0, subject.Tid(), ERROR_INVALID_SCOPE},
        {"unknown class", PRTYS_THREAD, 5, 0, subject.Tid(), ERROR_INVALID_PCLASS},
        {"delta too high", PRTYS_THREAD, PRTYC_TIMECRITICAL, 32, subject.Tid(), ERROR_INVALID_PDELTA},
        {"delta too low", PRTYS_THREAD, PRTYC_TIMECRITICAL, -32, subject.Tid(), ERROR_INVALID_PDELTA},
        {"failed start's -1", PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, static_cast<ULONG>(-1), ERROR_INVALID_THREADID},
        {"ended thread", PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, static_cast<ULONG>(endedTid),
         ERROR_INVALID_THREADID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosSetPriority(c.ulScope, c.ulClass, c.lDelta, c.ulID), c.rc) << c.what;
        // Checked after each row, so a request that is refused but still changes the thread shows
        // up at the row that did it.
        ExpectRegular(subject.Now());
    }
}

} // namespace
