// Event semaphores: a handle table of reference-counted semaphores.
//
// The table lock guards only the map from handles to semaphores; each
// semaphore has its own lock and condition variable, so a wait on one never
// holds up a post to another. A waiter keeps its semaphore alive through a
// shared_ptr, which is what lets a close end the wait cleanly.

#include <bsedos.h>
#include <testing/base_seam.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace base {
namespace {

constexpr ULONG kMaxPostCount = 65535;
constexpr size_t kMaxSemaphores = 65536;

struct EventSem {
    std::mutex mutex;
    std::condition_variable posted;
    ULONG postCount = 0;
    // Grows with every post: a waiter is released by any post made after it
    // started waiting, even if a reset follows before it wakes.
    uint64_t postGeneration = 0;
    bool closed = false;
    size_t waiters = 0;
};

class SemTable {
public:
    APIRET Create(PHEV phev, bool fPosted)
    {
        std::shared_ptr<EventSem> sem;
        try {
            sem = std::make_shared<EventSem>();
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        sem->postCount = fPosted ? 1 : 0;
        std::lock_guard lock(m_mutex);
        if (m_sems.size() >= kMaxSemaphores)
            return ERROR_TOO_MANY_HANDLES;
        // Handles count up and skip 0 and those in use, so a closed handle
        // is reused only after four billion creations.
        do {
            ++m_lastHandle;
        } while (m_lastHandle == 0 || m_sems.count(m_lastHandle) != 0);
        try {
            m_sems.emplace(m_lastHandle, std::move(sem));
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        *phev = m_lastHandle;
        return NO_ERROR;
    }

    std::shared_ptr<EventSem> Find(HEV hev)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sems.find(hev);
        return it == m_sems.end() ? nullptr : it->second;
    }

    std::shared_ptr<EventSem> Remove(HEV hev)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sems.find(hev);
        if (it == m_sems.end())
            return nullptr;
        auto sem = std::move(it->second);
        m_sems.erase(it);
        return sem;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<HEV, std::shared_ptr<EventSem>> m_sems;
    HEV m_lastHandle = 0;
};

// Never destroyed: a thread still running while the process exits may use it.
SemTable& Table()
{
    static SemTable* table = new SemTable;
    return *table;
}

// Runs fn with the semaphore locked. A semaphore closed between the lookup
// and the lock counts as unknown.
template <typename Fn>
APIRET WithSem(HEV hev, Fn fn)
{
    auto sem = Table().Find(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    std::unique_lock lock(sem->mutex);
    if (sem->closed)
        return ERROR_INVALID_HANDLE;
    return fn(*sem, lock);
}

} // namespace
} // namespace base

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState)
{
    if (pszName != nullptr || phev == nullptr || flAttr != 0)
        return ERROR_INVALID_PARAMETER;
    return base::Table().Create(phev, fState != FALSE);
}

APIRET DosCloseEventSem(HEV hev)
{
    auto sem = base::Table().Remove(hev);
    if (!sem)
        return ERROR_INVALID_HANDLE;
    {
        std::lock_guard lock(sem->mutex);
        sem->closed = true;
    }
    sem->posted.notify_all();
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev)
{
    return base::WithSem(hev, [](base::EventSem& sem, std::unique_lock<std::mutex>& lock) -> APIRET {
        if (sem.postCount >= base::kMaxPostCount)
            return ERROR_TOO_MANY_POSTS;
        const bool fWasPosted = sem.postCount != 0;
        ++sem.postCount;
        ++sem.postGeneration;
        lock.unlock();
        sem.posted.notify_all();
        return fWasPosted ? ERROR_ALREADY_POSTED : NO_ERROR;
    });
}

APIRET DosResetEventSem(HEV hev, PULONG pulPostCt)
{
    return base::WithSem(hev, [pulPostCt](base::EventSem& sem, std::unique_lock<std::mutex>&) -> APIRET {
        const ULONG ulCount = sem.postCount;
        sem.postCount = 0;
        if (pulPostCt != nullptr)
            *pulPostCt = ulCount;
        return ulCount == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
    });
}

APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout)
{
    // The deadline is taken before the lookup so that the limit covers the
    // whole call; steady_clock makes the wait immune to wall-clock changes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeout);
    return base::WithSem(hev, [&](base::EventSem& sem, std::unique_lock<std::mutex>& lock) -> APIRET {
        const uint64_t startGeneration = sem.postGeneration;
        auto done = [&] { return sem.closed || sem.postCount != 0 || sem.postGeneration != startGeneration; };
        ++sem.waiters;
        bool fReleased = true;
        if (ulTimeout == SEM_INDEFINITE_WAIT)
            sem.posted.wait(lock, done);
        else
            fReleased = sem.posted.wait_until(lock, deadline, done);
        --sem.waiters;
        if (!fReleased)
            return ERROR_TIMEOUT;
        return sem.closed ? ERROR_INVALID_HANDLE : NO_ERROR;
    });
}

APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt)
{
    if (pulPostCt == nullptr)
        return ERROR_INVALID_PARAMETER;
    return base::WithSem(hev, [pulPostCt](base::EventSem& sem, std::unique_lock<std::mutex>&) -> APIRET {
        *pulPostCt = sem.postCount;
        return NO_ERROR;
    });
}

namespace baseseam {

size_t EventSemWaiters(HEV hev)
{
    auto sem = base::Table().Find(hev);
    if (!sem)
        return 0;
    std::lock_guard lock(sem->mutex);
    return sem->waiters;
}

} // namespace baseseam
