// The end signals: each one caught is told through the descriptor, and
// from the first on the three take their default action again, so that
// another one ends the process at once; a signal ignored from the start
// stays ignored. Each case runs in a child process of its own, since
// signal actions are the whole process's.
#include <endsignals.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Runs fn in a child; its exit status, or 128 + the signal that ended it.
int InChild(const std::function<int()>& fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool HasDefaultAction(int sig)
{
    struct sigaction sa = {};
    return sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL;
}

struct Case {
    const char* name;
    int sig;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class EndSignalTest : public ::testing::TestWithParam<Case> {};

TEST_P(EndSignalTest, TheFirstIsToldAndTheSecondEndsTheProcess)
{
    int sig = GetParam().sig;
    EXPECT_EQ(InChild([sig] {
                  int fd = base::CatchEndSignals();
                  if (fd < 0 || base::TakeEndSignal(fd) != 0)
                      return 1; // nothing came yet
                  raise(sig);
                  if (base::TakeEndSignal(fd) != sig)
                      return 2;
                  if (!HasDefaultAction(SIGTERM) || !HasDefaultAction(SIGINT) || !HasDefaultAction(SIGHUP))
                      return 3;
                  raise(sig);
                  return 4; // still alive after the second
              }),
              128 + sig);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalTest,
                         ::testing::Values(Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndSignals, OneIgnoredFromTheStartStaysIgnored)
{
    EXPECT_EQ(InChild([] {
                  signal(SIGHUP, SIG_IGN);
                  int fd = base::CatchEndSignals();
                  raise(SIGHUP);
                  if (base::TakeEndSignal(fd) != 0)
                      return 1;
                  struct sigaction sa = {};
                  sigaction(SIGHUP, nullptr, &sa);
                  return sa.sa_handler == SIG_IGN ? 0 : 2;
              }),
              0);
}

TEST(EndSignals, ReleasedTheyTakeTheirDefaultActionAgain)
{
    EXPECT_EQ(InChild([] {
                  base::CatchEndSignals();
                  base::ReleaseEndSignals();
                  raise(SIGTERM);
                  return 0;
              }),
              128 + SIGTERM);
}

} // namespace
