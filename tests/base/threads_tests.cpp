// Threads: start, ids, waits, _endthread and the live-thread seam.

#include "test_util.h"

#include <bsedos.h>
#include <testing/base_seam.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using basetest::Eventually;
using basetest::Finishes;
using basetest::RunDetached;

// A thread body that waits for the test to let it go, so that the test
// decides when it ends.
struct Gate {
    HEV hevGo = 0;
    // Counts the bodies that got past the gate; atomic because several threads may share one gate.
    std::atomic<int> ran{0};

    Gate() { DosCreateEventSem(nullptr, &hevGo, 0, FALSE); }
    // Closing waits for nobody, so a test has to see its threads end before its Gate goes out of
    // scope.
    ~Gate() { DosCloseEventSem(hevGo); }
    // The semaphore stays posted. One call releases each thread already waiting, and a thread
    // started later passes straight through.
    void Open() { DosPostEventSem(hevGo); }

    static void Body(void* p)
    {
        auto* gate = static_cast<Gate*>(p);
        DosWaitEventSem(gate->hevGo, SEM_INDEFINITE_WAIT);
        // Comes after the wait, so a count of 0 proves that the thread is still held.
        ++gate->ran;
    }
};

class ThreadTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Leave nothing running or uncollected for the next test.
        EXPECT_TRUE(baseseam::WaitForAllThreads(20000));
        TID tid = 0;
        // The id is set back to 0, meaning any thread, on each pass, because a successful wait
        // overwrites it with the id it collected. The loop stops at the first call that finds
        // nothing ended.
        while (DosWaitThread(&(tid = 0), DCWW_NOWAIT) == NO_ERROR) {
        }
    }

    int Start(Gate& gate, unsigned cbStack = 4096) { return _beginthread(Gate::Body, nullptr, cbStack, &gate); }
};

TEST_F(ThreadTest, RunsWithItsArgumentAndIsWaitedFor)
{
    Gate gate;
    const int tid = Start(gate);
    ASSERT_GT(tid, 0);

    TID waited = static_cast<TID>(tid);
    // Certain to find the thread alive, since the gate is still shut.
    EXPECT_EQ(DosWaitThread(&waited, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
    EXPECT_EQ(gate.ran, 0);

    gate.Open();
    EXPECT_EQ(DosWaitThread(&waited, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(waited, static_cast<TID>(tid));
    EXPECT_EQ(gate.ran, 1); // the body has finished once the wait returns
    // Collected: a second wait knows nothing of it.
    EXPECT_EQ(DosWaitThread(&waited, DCWW_WAIT), ERROR_INVALID_THREADID);
}

TEST_F(ThreadTest, IdsArePositiveAndNeverRepeat)
{
    Gate gate;
    // Opened in advance, so each thread runs through and can be collected before the next one
    // starts.
    gate.Open();
    std::vector<int> ids;
    for (int i = 0; i < 20; ++i) {
        const int tid = Start(gate);
        ASSERT_GT(tid, 0);
        // Compared with ids whose threads are already collected, which is where a reused id would
        // show.
        for (int old : ids)
            EXPECT_NE(tid, old);
        ids.push_back(tid);
        TID waited = static_cast<TID>(tid);
        ASSERT_EQ(DosWaitThread(&waited, DCWW_WAIT), NO_ERROR);
    }
    EXPECT_EQ(gate.ran, 20);
}

TEST_F(ThreadTest, EndedThreadStaysWaitableUntilCollected)
{
    Gate gate;
    gate.Open();
    const int tid = Start(gate);
    // Waits for the end without collecting, so the DCWW_NOWAIT call below must find the thread
    // ended but still known.
    ASSERT_TRUE(baseseam::WaitForAllThreads(20000));
    TID waited = static_cast<TID>(tid);
    EXPECT_EQ(DosWaitThread(&waited, DCWW_NOWAIT), NO_ERROR);
    EXPECT_EQ(DosWaitThread(&waited, DCWW_NOWAIT), ERROR_INVALID_THREADID);
}

TEST_F(ThreadTest, WaitForAnyReturnsTheOneThatEnded)
{
    Gate first, second;
    const int tidFirst = Start(first);
    const int tidSecond = Start(second);
    ASSERT_GT(tidFirst, 0);
    ASSERT_GT(tidSecond, 0);

    TID any = 0;
    EXPECT_EQ(DosWaitThread(&any, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
    auto waiting = RunDetached([] {
        TID tid = 0;
        const APIRET rc = DosWaitThread(&tid, DCWW_WAIT);
        return std::make_pair(rc, tid);
    });
    // The thread started last is let go first, so a wait that simply took the oldest thread would
    // not pass.
    second.Open();
    ASSERT_TRUE(Finishes(waiting));
    EXPECT_EQ(waiting.get(), std::make_pair(APIRET(NO_ERROR), static_cast<TID>(tidSecond)));

    first.Open();
    any = 0;
    EXPECT_EQ(DosWaitThread(&any, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(any, static_cast<TID>(tidFirst));
    // Nothing left to wait for.
    any = 0;
    EXPECT_EQ(DosWaitThread(&any, DCWW_WAIT), ERROR_INVALID_THREADID);
}

TEST_F(ThreadTest, BadWaitsAreRefused)
{
    // An id that no thread of this test has been given.
    TID unknown = 0x7ffffff0;
    EXPECT_EQ(DosWaitThread(&unknown, DCWW_WAIT), ERROR_INVALID_THREADID);
    EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), ERROR_INVALID_PARAMETER);
    TID any = 0;
    EXPECT_EQ(DosWaitThread(&any, 7), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(_beginthread(nullptr, nullptr, 4096, nullptr), -1);
}

// Such a wait would never return.
TEST_F(ThreadTest, ThreadCannotWaitForItself)
{
    // Static because the lambda must convert to a plain function pointer and so cannot capture;
    // its one argument is already taken by the gate.
    static std::atomic<int> s_tid{0};
    static std::atomic<APIRET> s_rcById{0};
    static std::atomic<APIRET> s_rcAny{0};
    Gate gate;
    const int tid = _beginthread(
        [](void* p) {
            // Holds the thread until the test has stored its id in s_tid. Without the gate the
            // thread could read 0 and wait for any thread instead of itself.
            Gate::Body(p);
            TID mine = static_cast<TID>(s_tid.load());
            s_rcById = DosWaitThread(&mine, DCWW_WAIT);
            TID any = 0; // no other thread is left
            s_rcAny = DosWaitThread(&any, DCWW_WAIT);
        },
        nullptr, 4096, &gate);
    ASSERT_GT(tid, 0);
    s_tid = tid;
    gate.Open();
    ASSERT_TRUE(baseseam::WaitForAllThreads(20000));
    EXPECT_EQ(s_rcById, ERROR_INVALID_THREADID);
    EXPECT_EQ(s_rcAny, ERROR_INVALID_THREADID);
}

TEST_F(ThreadTest, EndthreadEndsAtOnceAndUnwinds)
{
    struct Probe {
        std::atomic<bool> fAfterEnd{false};
        std::atomic<bool> fUnwound{false};
    } probe;
    const size_t before = baseseam::LiveThreadCount();
    const int tid = _beginthread(
        [](void* p) {
            auto* pr = static_cast<Probe*>(p);
            // Its destructor runs only if _endthread unwinds the stack; ending the thread without
            // unwinding would leave fUnwound false.
            struct Local {
                Probe* pr;
                ~Local() { pr->fUnwound = true; }
            } local{pr};
            _endthread();
            pr->fAfterEnd = true;
        },
        nullptr, 4096, &probe);
    ASSERT_GT(tid, 0);
    TID waited = static_cast<TID>(tid);
    EXPECT_EQ(DosWaitThread(&waited, DCWW_WAIT), NO_ERROR);
    EXPECT_FALSE(probe.fAfterEnd);
    EXPECT_TRUE(probe.fUnwound);
    // The wait has already returned, so the thread must have left the live count by then.
    EXPECT_EQ(baseseam::LiveThreadCount(), before);
}

TEST_F(ThreadTest, LiveCountFollowsStartsAndEnds)
{
    Gate gate;
    const size_t before = baseseam::LiveThreadCount();
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(Start(gate), 0);
    EXPECT_EQ(baseseam::LiveThreadCount(), before + 3);
    // A short limit of 20 ms, because here running out of time is the expected result.
    EXPECT_FALSE(baseseam::WaitForAllThreads(20)); // they are held at the gate
    gate.Open();
    EXPECT_TRUE(baseseam::WaitForAllThreads(20000));
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
    EXPECT_EQ(gate.ran, 3);
}

// The program asks for 4096 bytes; the thread gets enough for real work.
TEST_F(ThreadTest, SmallStackRequestIsRaised)
{
    struct Report {
        std::atomic<size_t> cbStack{0};
        std::atomic<int> checksum{0};
    } report;
    const int tid = _beginthread(
        [](void* p) {
            auto* r = static_cast<Report*>(p);
            pthread_attr_t attr;
            // Asks for the attributes of the running thread, so the size is the one it really got
            // and not the 4096 requested.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                size_t cb = 0;
                pthread_attr_getstacksize(&attr, &cb);
                r->cbStack = cb;
                pthread_attr_destroy(&attr);
            }
            // 192 KiB, 48 times the size requested. volatile and the reads at both ends keep the
            // compiler from dropping the array.
            volatile char big[192 * 1024];
            std::memset(const_cast<char*>(big), 1, sizeof big);
            r->checksum = big[0] + big[sizeof big - 1];
        },
        nullptr, 4096, &report);
    ASSERT_GT(tid, 0);
    TID waited = static_cast<TID>(tid);
    ASSERT_EQ(DosWaitThread(&waited, DCWW_WAIT), NO_ERROR);
    // The floor of 256 KiB leaves 64 KiB beside the array above.
    EXPECT_GE(report.cbStack, 256u * 1024);
    // The first and last byte were both set to 1, so their sum is 2.
    EXPECT_EQ(report.checksum, 2);
}

} // namespace
