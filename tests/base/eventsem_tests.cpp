// Event semaphores: post counts and result codes, waits, and handles that
// have gone away.

#include "test_util.h"

#include <bsedos.h>
#include <testing/base_seam.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

using basetest::Eventually;
using basetest::Finishes;
using basetest::RunDetached;

// Gives each test an unnamed semaphore of its own that starts reset. Tests that need a blocked
// thread start it with WaitOnOtherThread, watch the seam's waiter count until it is really
// waiting, and only then post or close.
class EventSemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DosCreateEventSem(nullptr, &m_hev, 0, FALSE), NO_ERROR); }
    // The result is not checked, because a test may have closed the semaphore already.
    void TearDown() override { DosCloseEventSem(m_hev); }

    ULONG Count()
    {
        // A value no test expects, so a query that stores nothing is not taken for a count of 0.
        ULONG ulCount = 0xdead;
        EXPECT_EQ(DosQueryEventSem(m_hev, &ulCount), NO_ERROR);
        return ulCount;
    }

    std::future<APIRET> WaitOnOtherThread(ULONG ulTimeout)
    {
        // The thread gets a copy of the handle rather than the fixture's this pointer, so a wait
        // that outlives a failed test does not touch a destroyed fixture.
        const HEV hev = m_hev;
        return RunDetached([hev, ulTimeout] { return DosWaitEventSem(hev, ulTimeout); });
    }

    HEV m_hev = 0;
};

TEST(EventSemCreate, InitialStateFollowsTheFlag)
{
    for (BOOL fState : {FALSE, TRUE}) {
        HEV hev = 0;
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, fState), NO_ERROR);
        EXPECT_NE(hev, 0u);
        ULONG ulCount = 0xdead;
        EXPECT_EQ(DosQueryEventSem(hev, &ulCount), NO_ERROR);
        // A semaphore created posted counts as posted once.
        EXPECT_EQ(ulCount, fState ? 1u : 0u);
        EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    }
}

TEST(EventSemCreate, NamedSharedOrNowhereToStoreIsRefused)
{
    struct Case {
        const char* what;
        PCSZ pszName;
        bool fHandleOut;
        ULONG flAttr;
    };
    const Case cases[] = {
        {"a name", "\\SEM32\\PLAY", true, 0},
        {"the shared attribute", nullptr, true, DC_SEM_SHARED},
        {"no handle pointer", nullptr, false, 0},
    };
    for (const Case& c : cases) {
        HEV hev = 0;
        EXPECT_EQ(DosCreateEventSem(c.pszName, c.fHandleOut ? &hev : nullptr, c.flAttr, FALSE),
                  ERROR_INVALID_PARAMETER)
            << c.what;
        // A refused create must leave the caller's handle variable as it was.
        EXPECT_EQ(hev, 0u) << c.what;
    }
}

TEST_F(EventSemTest, PostAndResetCountAndReport)
{
    enum Op { Post, Reset };
    struct Step {
        Op op;
        APIRET rc;
        ULONG ulCountAfter;
        ULONG ulResetCount; // what a reset reports
    };
    // The steps run on one semaphore, so each depends on the state the one before it left. Three
    // posts raise the count to 3; the reset then reports 3 and leaves 0, and a second reset
    // reports 0 with ERROR_ALREADY_RESET.
    const Step steps[] = {
        {Reset, ERROR_ALREADY_RESET, 0, 0},
        {Post, NO_ERROR, 1, 0},
        {Post, ERROR_ALREADY_POSTED, 2, 0},
        {Post, ERROR_ALREADY_POSTED, 3, 0},
        {Reset, NO_ERROR, 0, 3},
        {Reset, ERROR_ALREADY_RESET, 0, 0},
        {Post, NO_ERROR, 1, 0},
        {Reset, NO_ERROR, 0, 1},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << i++);
        if (s.op == Post) {
            EXPECT_EQ(DosPostEventSem(m_hev), s.rc);
        } else {
            // Starting from an odd value proves that a reset stores the count even when it returns
            // ERROR_ALREADY_RESET.
            ULONG ulReported = 0xdead;
            EXPECT_EQ(DosResetEventSem(m_hev, &ulReported), s.rc);
            EXPECT_EQ(ulReported, s.ulResetCount);
        }
        EXPECT_EQ(Count(), s.ulCountAfter);
    }
    // The reported count is optional.
    DosPostEventSem(m_hev);
    // The post just before makes this a reset of a posted semaphore, hence NO_ERROR.
    EXPECT_EQ(DosResetEventSem(m_hev, nullptr), NO_ERROR);
    EXPECT_EQ(DosQueryEventSem(m_hev, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(EventSemTest, PostCountStopsAtItsLimit)
{
    // Only the first post finds the semaphore reset; the other 65534 report that it was already
    // posted.
    for (int i = 0; i < 65535; ++i)
        ASSERT_EQ(DosPostEventSem(m_hev), i == 0 ? NO_ERROR : ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosPostEventSem(m_hev), ERROR_TOO_MANY_POSTS);
    // The refused post neither raises the count nor wraps it to 0.
    EXPECT_EQ(Count(), 65535u);
}

TEST_F(EventSemTest, WaitOnResetSemaphoreTimesOut)
{
    EXPECT_EQ(DosWaitEventSem(m_hev, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    EXPECT_EQ(DosWaitEventSem(m_hev, 30), ERROR_TIMEOUT);
    EXPECT_EQ(Count(), 0u);
}

TEST_F(EventSemTest, WaitOnPostedSemaphoreReturnsAndKeepsTheCount)
{
    DosPostEventSem(m_hev);
    DosPostEventSem(m_hev);
    // A wait must not use up a post: if it did, a later wait in this list would time out or hang.
    for (ULONG ulTimeout : {SEM_IMMEDIATE_RETURN, ULONG(1), SEM_INDEFINITE_WAIT})
        EXPECT_EQ(DosWaitEventSem(m_hev, ulTimeout), NO_ERROR) << ulTimeout;
    EXPECT_EQ(Count(), 2u);
}

TEST_F(EventSemTest, PostReleasesATimedWait)
{
    // Ten minutes is far longer than the test should take, so a prompt return comes from the post
    // and not from the timeout.
    auto result = WaitOnOtherThread(600000);
    // Posting before the thread waits would let it pass straight through an already posted
    // semaphore, and the release of a blocked wait would go untested.
    ASSERT_TRUE(Eventually([&] { return baseseam::EventSemWaiters(m_hev) == 1; }));
    EXPECT_EQ(DosPostEventSem(m_hev), NO_ERROR);
    // Checked before get(), which would block the test for as long as the wait lasts.
    ASSERT_TRUE(Finishes(result));
    EXPECT_EQ(result.get(), NO_ERROR);
}

// The stop protocol resets a semaphore right after posting it; every thread
// that was waiting at the post must still be released. Whether the reset
// comes before the woken waiters run is up to the scheduler, so the race is
// run many times.
TEST_F(EventSemTest, PostReleasesEveryWaiterEvenIfResetAtOnce)
{
    constexpr size_t kWaiters = 4;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<std::future<APIRET>> results;
        // Even numbers wait without limit and odd ones with a timeout, so two waiters of each kind
        // are released in every round.
        for (size_t i = 0; i < kWaiters; ++i)
            results.push_back(WaitOnOtherThread(i % 2 == 0 ? SEM_INDEFINITE_WAIT : 600000));
        // All four must be blocked before the post; one that arrived after the reset would rightly
        // stay blocked.
        ASSERT_TRUE(Eventually([&] { return baseseam::EventSemWaiters(m_hev) == kWaiters; }));

        EXPECT_EQ(DosPostEventSem(m_hev), NO_ERROR);
        ULONG ulCount = 0;
        EXPECT_EQ(DosResetEventSem(m_hev, &ulCount), NO_ERROR);
        // One post counts once, however many waiters it releases.
        EXPECT_EQ(ulCount, 1u);

        for (auto& r : results) {
            ASSERT_TRUE(Finishes(r));
            EXPECT_EQ(r.get(), NO_ERROR);
        }
    }
    // A wait that starts after the reset is not released by the old posts.
    EXPECT_EQ(DosWaitEventSem(m_hev, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
}

TEST_F(EventSemTest, CloseEndsWaitsInProgress)
{
    auto indefinite = WaitOnOtherThread(SEM_INDEFINITE_WAIT);
    auto timed = WaitOnOtherThread(600000);
    ASSERT_TRUE(Eventually([&] { return baseseam::EventSemWaiters(m_hev) == 2; }));
    EXPECT_EQ(DosCloseEventSem(m_hev), NO_ERROR);
    // Waits with and without a timeout must both end with the error, not with NO_ERROR or a
    // timeout.
    for (auto* r : {&indefinite, &timed}) {
        ASSERT_TRUE(Finishes(*r));
        EXPECT_EQ(r->get(), ERROR_INVALID_HANDLE);
    }
}

TEST(EventSemHandles, ClosedOrUnknownHandleIsAnError)
{
    // Created posted, so that a wait which still found the closed semaphore would return NO_ERROR
    // and fail the check instead of hanging.
    HEV hevClosed = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hevClosed, 0, TRUE), NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(hevClosed), NO_ERROR);

    // A handle that was valid once, zero, and a high number that did not come from a create here.
    for (HEV hev : {hevClosed, HEV(0), HEV(0xfffffff0)}) {
        SCOPED_TRACE(::testing::Message() << "handle " << hev);
        ULONG ulCount = 0;
        EXPECT_EQ(DosPostEventSem(hev), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosResetEventSem(hev, &ulCount), ERROR_INVALID_HANDLE);
        // Even a wait without limit must return at once, as nothing could ever post this handle.
        EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosQueryEventSem(hev, &ulCount), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosCloseEventSem(hev), ERROR_INVALID_HANDLE);
    }
}

TEST(EventSemHandles, HandlesAreNotReusedAfterClose)
{
    std::set<HEV> seen;
    for (int i = 0; i < 100; ++i) {
        HEV hev = 0;
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
        // insert() reports false for a value already in the set. Closing each semaphore before the
        // next create gives every old handle the chance to come back.
        EXPECT_TRUE(seen.insert(hev).second) << "handle " << hev << " handed out twice";
        ASSERT_EQ(DosCloseEventSem(hev), NO_ERROR);
    }
}

// Posts, resets, queries and waits racing with the close of their semaphore
// end with a result code; the sanitizer builds catch any touch of freed memory.
TEST(EventSemHandles, OperationsRacingWithCloseReturnCodes)
{
    for (int round = 0; round < 20; ++round) {
        HEV hev = 0;
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
        // Shared by the four threads, so it is atomic; the verdict is given on the main thread
        // after they have ended.
        std::atomic<bool> fBadCode{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([hev, t, &fBadCode] {
                // Each thread repeats its one operation until the handle is reported invalid. The
                // joins below therefore rely on every operation returning that code after the
                // close.
                for (;;) {
                    ULONG ulCount = 0;
                    APIRET rc = NO_ERROR;
                    switch (t) {
                    case 0:
                        rc = DosPostEventSem(hev);
                        break;
                    case 1:
                        rc = DosResetEventSem(hev, &ulCount);
                        break;
                    case 2:
                        rc = DosQueryEventSem(hev, &ulCount);
                        break;
                    default:
                        // May block while the semaphore is reset; a post from the first thread or
                        // the close has to wake it.
                        rc = DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
                        break;
                    }
                    if (rc == ERROR_INVALID_HANDLE)
                        return;
                    // ERROR_TIMEOUT is not accepted, because the only wait here has no limit.
                    if (rc != NO_ERROR && rc != ERROR_ALREADY_POSTED && rc != ERROR_ALREADY_RESET &&
                        rc != ERROR_TOO_MANY_POSTS)
                        fBadCode = true;
                }
            });
        }
        // Gives the threads a chance to be at work when the close comes, without ensuring it. One
        // that starts later gets ERROR_INVALID_HANDLE from its first call and ends.
        std::this_thread::yield();
        EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
        // The threads hold a reference to fBadCode, so they must end before it is read and before
        // the round's variables go away.
        for (auto& th : threads)
            th.join();
        EXPECT_FALSE(fBadCode);
    }
}

} // namespace
