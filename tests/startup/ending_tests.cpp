// The bounded end, in child processes of the test: one that exits while an
// exit handler hangs is ended, with 0, once the bound has passed (or, when
// its exit began only after the bound, once a bound from then has); one that
// goes on after the window system's end (as tests that bring it up again
// do) is never ended, and its waits are as asked again.
#include <startup.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Far beyond the bound: a child still running then was not ended.
constexpr auto kLong = 20s;

// The child's exit status; -1 when it did not end within kLong (it is
// killed then) or ended by a signal.
int RunChild(void (*body)())
{
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(99);
    }
    for (auto giveUp = std::chrono::steady_clock::now() + kLong; std::chrono::steady_clock::now() < giveUp;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// An exit whose handler hangs, begun at once after the end or only well
// after its bound (as on a slow machine): either way the process ends.
template <int kBoundsBeforeExit>
void ExitThatHangs()
{
    // Registered before the end began, so it runs after the end's own
    // handler, as the services' handlers do.
    std::atexit([] { std::this_thread::sleep_for(kLong * 2); });
    startup::BeginEnd();
    std::this_thread::sleep_for(startup::kEndBound * kBoundsBeforeExit);
    std::exit(3);
}

TEST(BoundedEndTest, AnExitThatHangsEndsWhenTheBoundHasPassed)
{
    EXPECT_EQ(RunChild(ExitThatHangs<0>), 0);
}

TEST(BoundedEndTest, AnExitBegunAfterTheBoundIsBoundedAllTheSame)
{
    EXPECT_EQ(RunChild(ExitThatHangs<3>), 0);
}

TEST(BoundedEndTest, TheEndsWaitsShrinkAndAProcessThatGoesOnIsNotEnded)
{
    EXPECT_EQ(RunChild([] {
                  auto expect = [](bool ok, int code) {
                      if (!ok)
                          _exit(code);
                  };
                  expect(startup::TimeLeftToEnd(2000ms) == 2000ms, 1); // no end yet: the wait as asked
                  startup::BeginEnd();
                  std::chrono::milliseconds left = startup::TimeLeftToEnd(2000ms);
                  expect(left < startup::kEndBound, 2);
                  expect(startup::TimeLeftToEnd(1ms) <= 1ms, 3); // never more than asked
                  std::this_thread::sleep_for(startup::kEndBound * 3);
                  expect(startup::TimeLeftToEnd(2000ms) == 2000ms, 4);
                  _exit(42); // still running: not ended
              }),
              42);
}

} // namespace
