// Thread priority classes on Linux scheduling.
//
// Time-critical threads get SCHED_RR at a moderate real-time priority: high
// enough to keep playback on time under load, below the audio servers that
// usually run at higher ones, and round-robin so that the kernel's real-time
// throttling can still share the CPU among them. The other classes are
// ordinary scheduling with a nice value. Whatever the system refuses is
// replaced by the nearest it allows; the call succeeds either way.

#include "internal.h"

#include <bsedos.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace base {
namespace {

constexpr ULONG kMaxLevel = 31;
constexpr int kRealtimeBase = 10;
constexpr int kNiceLowest = -20;

struct Placement {
    bool fRealtime;
    int rtPriority;  // SCHED_RR priority when fRealtime
    int nice;        // the nice value otherwise, or when real time is refused
};

Placement PlacementFor(ULONG ulClass, ULONG ulLevel)
{
    const int step = static_cast<int>(ulLevel / 8); // 0 to 3 across the levels
    switch (ulClass) {
    case PRTYC_IDLETIME:
        return {false, 0, 19 - step};
    case PRTYC_FOREGROUNDSERVER:
        return {false, 0, -4 - step};
    case PRTYC_TIMECRITICAL:
        return {true, kRealtimeBase + static_cast<int>(ulLevel / 2), kNiceLowest};
    default:
        return {false, 0, -step};
    }
}

// The lowest nice value an unprivileged thread may take, from RLIMIT_NICE
// (whose value r stands for nice 20 - r).
int LowestNiceAllowed()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NICE, &rl) != 0)
        return 0;
    if (rl.rlim_cur == RLIM_INFINITY)
        return kNiceLowest;
    return std::max(kNiceLowest, 20 - static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 40)));
}

// Raising a nice value is always permitted; lowering it only as far as the
// limit allows, and never above where the thread already is.
void SetNice(pid_t kernelTid, int nice)
{
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid), nice) == 0)
        return;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid));
    if (errno != 0)
        return;
    const int allowed = std::max(nice, LowestNiceAllowed());
    if (allowed < current)
        setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid), allowed);
}

// RLIMIT_RTPRIO lets unprivileged threads use real-time priorities up to it.
bool SetRealtime(pthread_t handle, int priority)
{
    sched_param sp{};
    sp.sched_priority = priority;
    int rc = pthread_setschedparam(handle, SCHED_RR, &sp);
    if (rc == 0)
        return true;
    rlimit rl{};
    if (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > 0) {
        sp.sched_priority = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, static_cast<rlim_t>(priority)));
        if (pthread_setschedparam(handle, SCHED_RR, &sp) == 0)
            return true;
    }
    static std::atomic<bool> said{false};
    SayOnce(said,
            "DosSetPriority: real-time scheduling is not permitted (%s); time-critical threads run "
            "at the lowest nice value allowed instead",
            std::strerror(rc));
    return false;
}

void Apply(const SchedTarget& target, const Placement& placement)
{
    if (placement.fRealtime && SetRealtime(target.handle, placement.rtPriority))
        return;
    if (!placement.fRealtime) {
        // Leaving real time for ordinary scheduling is always permitted.
        sched_param sp{};
        pthread_setschedparam(target.handle, SCHED_OTHER, &sp);
    }
    SetNice(target.kernelTid, placement.nice);
}

} // namespace
} // namespace base

APIRET DosSetPriority(ULONG ulScope, ULONG ulClass, LONG lDelta, ULONG ulID)
{
    if (ulScope != PRTYS_THREAD)
        return ERROR_INVALID_SCOPE;
    if (ulClass > PRTYC_FOREGROUNDSERVER)
        return ERROR_INVALID_PCLASS;
    if (lDelta < PRTYD_MINIMUM || lDelta > PRTYD_MAXIMUM)
        return ERROR_INVALID_PDELTA;
    return base::WithThreadTarget(ulID, [&](base::SchedTarget& target) -> APIRET {
        const ULONG ulNewClass = ulClass == PRTYC_NOCHANGE ? target.ulClass : ulClass;
        const LONG lBase = ulNewClass == target.ulClass ? static_cast<LONG>(target.ulLevel) : 0;
        const ULONG ulNewLevel = static_cast<ULONG>(std::clamp<LONG>(lBase + lDelta, 0, base::kMaxLevel));
        base::Apply(target, base::PlacementFor(ulNewClass, ulNewLevel));
        target.ulClass = ulNewClass;
        target.ulLevel = ulNewLevel;
        return NO_ERROR;
    });
}
