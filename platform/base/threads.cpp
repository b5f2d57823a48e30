// Threads started by _beginthread, and the registry that gives them ids.
//
// The threads are detached: nobody has to collect them for their resources
// to go. The registry keeps a record per thread from its start until a
// DosWaitThread collects it after its end, so that a wait on a thread that
// has already ended still succeeds. Records are shared_ptrs so that a waiter
// can hold one across its wait while another waiter collects it.

#include "internal.h"

#include <bsedos.h>
#include <testing/base_seam.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace base {
namespace {

// The caller's hint (4096 bytes in the program) is far too small for the
// MIDI send path and for sanitizer builds.
constexpr size_t kMinStackSize = 1024 * 1024;
// Ended threads nobody waited for; beyond this the oldest are forgotten so
// that a program that never waits does not grow without bound.
constexpr size_t kMaxEndedKept = 4096;

struct ThreadRecord {
    TID tid = 0;
    SchedTarget target;
    bool started = false;
    bool ended = false;
};

// Set in each thread started by _beginthread: its own id (0 elsewhere).
thread_local TID t_tid = 0;
// Scheduling of a calling thread that _beginthread did not start.
thread_local SchedTarget t_foreignTarget;
thread_local bool t_foreignTargetSet = false;

SchedTarget& ForeignTarget()
{
    if (!t_foreignTargetSet) {
        t_foreignTarget.handle = pthread_self();
        t_foreignTarget.kernelTid = gettid();
        t_foreignTarget.ulClass = PRTYC_REGULAR;
        t_foreignTargetSet = true;
    }
    return t_foreignTarget;
}

size_t StackSize(unsigned cbStack)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t wanted = std::max<size_t>(cbStack, kMinStackSize);
    return (wanted + page - 1) / page * page;
}

class ThreadRegistry {
public:
    int Begin(void (*fn)(void*), unsigned cbStack, void* arg);
    void Started(ThreadRecord& rec);
    void Ended(ThreadRecord& rec);
    APIRET Wait(PTID ptid, ULONG option);
    APIRET WithTarget(TID tid, const std::function<APIRET(SchedTarget&)>& fn);
    size_t Live();
    size_t Started();
    bool WaitAll(int timeoutMs);

private:
    TID NextTid();
    std::shared_ptr<ThreadRecord> Running(TID tid);
    SchedTarget* CallerTarget();
    void Collect(const std::shared_ptr<ThreadRecord>& rec);

    std::mutex m_mutex;
    // Notified whenever a thread starts or ends.
    std::condition_variable m_changed;
    std::map<TID, std::shared_ptr<ThreadRecord>> m_threads;
    TID m_lastTid = 0;
    size_t m_live = 0;
    size_t m_started = 0; // threads created since the process began
    size_t m_endedKept = 0;
};

// Never destroyed: detached threads may still end while the process exits.
ThreadRegistry& Registry()
{
    static ThreadRegistry* registry = new ThreadRegistry;
    return *registry;
}

struct StartBlock {
    void (*fn)(void*);
    void* arg;
    std::shared_ptr<ThreadRecord> rec;
};

void* ThreadMain(void* p)
{
    std::shared_ptr<ThreadRecord> rec;
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    {
        std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(p));
        rec = std::move(start->rec);
        fn = start->fn;
        arg = start->arg;
    }
    Registry().Started(*rec);
    // Runs on return and on _endthread alike: pthread_exit unwinds the stack.
    struct EndGuard {
        ThreadRecord& rec;
        ~EndGuard() { Registry().Ended(rec); }
    } guard{*rec};
    fn(arg);
    return nullptr;
}

TID ThreadRegistry::NextTid()
{
    // Ids stay positive as an int, and one in use is never handed out twice.
    do {
        m_lastTid = m_lastTid >= INT_MAX ? 1 : m_lastTid + 1;
    } while (m_threads.count(m_lastTid) != 0);
    return m_lastTid;
}

SchedTarget* ThreadRegistry::CallerTarget()
{
    if (t_tid == 0)
        return &ForeignTarget();
    auto it = m_threads.find(t_tid);
    return it == m_threads.end() ? nullptr : &it->second->target;
}

int ThreadRegistry::Begin(void (*fn)(void*), unsigned cbStack, void* arg)
{
    if (fn == nullptr)
        return -1;
    std::unique_ptr<StartBlock> start(new (std::nothrow) StartBlock{fn, arg, nullptr});
    if (!start)
        return -1;
    std::shared_ptr<ThreadRecord> rec;
    try {
        rec = std::make_shared<ThreadRecord>();
        std::lock_guard lock(m_mutex);
        rec->tid = NextTid();
        // A new thread inherits its creator's scheduling, as the host does.
        if (const SchedTarget* creator = CallerTarget()) {
            rec->target.ulClass = creator->ulClass;
            rec->target.ulLevel = creator->ulLevel;
        }
        m_threads.emplace(rec->tid, rec);
        ++m_live;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    start->rec = rec;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, StackSize(cbStack));
    pthread_t handle;
    const int rc = pthread_create(&handle, &attr, ThreadMain, start.get());
    pthread_attr_destroy(&attr);

    std::unique_lock lock(m_mutex);
    if (rc != 0) {
        m_threads.erase(rec->tid);
        --m_live;
        m_changed.notify_all();
        return -1;
    }
    start.release(); // the thread owns it now
    ++m_started;
    // Wait until the thread has told its kernel id, so that a priority
    // change right after the start reaches it.
    m_changed.wait(lock, [&] { return rec->started; });
    return static_cast<int>(rec->tid);
}

void ThreadRegistry::Started(ThreadRecord& rec)
{
    t_tid = rec.tid;
    std::lock_guard lock(m_mutex);
    rec.target.handle = pthread_self();
    rec.target.kernelTid = gettid();
    rec.started = true;
    m_changed.notify_all();
}

void ThreadRegistry::Ended(ThreadRecord& rec)
{
    std::lock_guard lock(m_mutex);
    rec.ended = true;
    --m_live;
    ++m_endedKept;
    for (auto it = m_threads.begin(); m_endedKept > kMaxEndedKept && it != m_threads.end();) {
        if (it->second->ended) {
            it = m_threads.erase(it);
            --m_endedKept;
        } else {
            ++it;
        }
    }
    m_changed.notify_all();
}

void ThreadRegistry::Collect(const std::shared_ptr<ThreadRecord>& rec)
{
    auto it = m_threads.find(rec->tid);
    if (it != m_threads.end() && it->second == rec) {
        m_threads.erase(it);
        --m_endedKept;
    }
}

APIRET ThreadRegistry::Wait(PTID ptid, ULONG option)
{
    if (ptid == nullptr || (option != DCWW_WAIT && option != DCWW_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    const TID self = t_tid;
    std::unique_lock lock(m_mutex);
    if (*ptid == 0) {
        for (;;) {
            bool fOthers = false;
            for (const auto& [tid, rec] : m_threads) {
                if (tid == self)
                    continue;
                if (rec->ended) {
                    *ptid = tid;
                    Collect(rec);
                    return NO_ERROR;
                }
                fOthers = true;
            }
            if (!fOthers)
                return ERROR_INVALID_THREADID;
            if (option == DCWW_NOWAIT)
                return ERROR_THREAD_NOT_TERMINATED;
            m_changed.wait(lock);
        }
    }
    // A thread waiting for itself would never return.
    auto it = m_threads.find(*ptid);
    if (*ptid == self || it == m_threads.end())
        return ERROR_INVALID_THREADID;
    const std::shared_ptr<ThreadRecord> rec = it->second;
    if (!rec->ended && option == DCWW_NOWAIT)
        return ERROR_THREAD_NOT_TERMINATED;
    m_changed.wait(lock, [&] { return rec->ended; });
    Collect(rec);
    return NO_ERROR;
}

std::shared_ptr<ThreadRecord> ThreadRegistry::Running(TID tid)
{
    auto it = m_threads.find(tid);
    if (it == m_threads.end() || !it->second->started || it->second->ended)
        return nullptr;
    return it->second;
}

APIRET ThreadRegistry::WithTarget(TID tid, const std::function<APIRET(SchedTarget&)>& fn)
{
    std::lock_guard lock(m_mutex);
    SchedTarget* target = nullptr;
    if (tid == 0) {
        target = CallerTarget();
    } else if (auto rec = Running(tid)) {
        target = &rec->target;
    }
    return target == nullptr ? ERROR_INVALID_THREADID : fn(*target);
}

size_t ThreadRegistry::Live()
{
    std::lock_guard lock(m_mutex);
    return m_live;
}

size_t ThreadRegistry::Started()
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool ThreadRegistry::WaitAll(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    auto none = [this] { return m_live == 0; };
    if (timeoutMs < 0) {
        m_changed.wait(lock, none);
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), none);
}

} // namespace

APIRET WithThreadTarget(TID tid, const std::function<APIRET(SchedTarget&)>& fn)
{
    return Registry().WithTarget(tid, fn);
}

} // namespace base

int _beginthread(void (*fn)(void*), void* /*pStack*/, unsigned cbStack, void* arg)
{
    return base::Registry().Begin(fn, cbStack, arg);
}

void _endthread(void)
{
    pthread_exit(nullptr);
}

APIRET DosWaitThread(PTID ptid, ULONG option)
{
    return base::Registry().Wait(ptid, option);
}

namespace baseseam {

size_t LiveThreadCount()
{
    return base::Registry().Live();
}

size_t StartedThreadCount()
{
    return base::Registry().Started();
}

bool WaitForAllThreads(int timeoutMs)
{
    return base::Registry().WaitAll(timeoutMs);
}

} // namespace baseseam
