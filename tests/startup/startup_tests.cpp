// Waiting for the first window: a waiter goes on when the window has been
// painted, never waits without a window system, and never waits longer than
// it was allowed.
#include <startup.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond any wait the cases allow, so that reaching it means a waiter
// that did not go on when it should have.
constexpr auto kLong = 60s;

class FirstWindowTest : public ::testing::Test {
protected:
    void TearDown() override { startup::EndFirstWindow(); }
};

TEST_F(FirstWindowTest, NoWindowSystemNoWait)
{
    auto start = Clock::now();
    startup::WaitForFirstWindow(kLong);
    EXPECT_LT(Clock::now() - start, kLong / 2);
}

TEST_F(FirstWindowTest, WaiterGoesOnWhenTheWindowIsPainted)
{
    startup::BeginFirstWindow();
    std::atomic<bool> fDone{false};
    auto waiter = std::async(std::launch::async, [&] {
        startup::WaitForFirstWindow(kLong);
        fDone = true;
    });
    // Nothing has been painted: the waiter must still wait.
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(fDone);
    startup::EndFirstWindow();
    EXPECT_EQ(waiter.wait_for(kLong / 2), std::future_status::ready);
    // Later paints and waits cost nothing.
    startup::EndFirstWindow();
    auto start = Clock::now();
    startup::WaitForFirstWindow(kLong);
    EXPECT_LT(Clock::now() - start, kLong / 2);
}

TEST_F(FirstWindowTest, AWindowThatNeverShowsHoldsNobodyForGood)
{
    startup::BeginFirstWindow();
    auto waiter = std::async(std::launch::async, [] { startup::WaitForFirstWindow(200ms); });
    EXPECT_EQ(waiter.wait_for(kLong / 2), std::future_status::ready);
}

} // namespace
