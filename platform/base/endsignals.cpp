// The end signals through a pipe: the handler only writes the signal's
// number into it and restores the default actions, both safe in a signal
// handler, whatever thread the signal interrupts. The window thread reads
// the pipe from its own event loop and does the rest there.
#include "host/endsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_fdRead = -1;
int g_fdWrite = -1;

void OnEndSignal(int sig);

// Only the signals caught here go back: one left ignored stays so.
void RestoreDefaults()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndSignals) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == OnEndSignal)
            sigaction(sig, &sa, nullptr);
    }
}

void OnEndSignal(int sig)
{
    int errSaved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe already holds a signal: nothing is lost.
    (void)!write(g_fdWrite, &b, 1);
    RestoreDefaults();
    errno = errSaved;
}

} // namespace

int CatchEndSignals()
{
    if (g_fdRead < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        g_fdRead = fds[0];
        g_fdWrite = fds[1];
    }
    struct sigaction sa = {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndSignals)
        sigaddset(&sa.sa_mask, sig);
    // System calls that a signal interrupts elsewhere go on as if nothing
    // happened.
    sa.sa_flags = SA_RESTART;
    for (int sig : kEndSignals) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
    return g_fdRead;
}

int TakeEndSignal(int fd)
{
    unsigned char b = 0;
    int sig = 0;
    // Everything waiting is read; the first signal is the one that counts.
    while (read(fd, &b, 1) == 1)
        if (sig == 0)
            sig = b;
    return sig;
}

void ReleaseEndSignals()
{
    RestoreDefaults();
    if (g_fdRead >= 0)
        TakeEndSignal(g_fdRead);
}

} // namespace base
