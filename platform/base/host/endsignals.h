// The signals that ask a program to end: SIGTERM (what a desktop session
// and the system send at logout and shutdown), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal went away). For the window system of
// the stand-in, which ends the program on them as a close would; not part
// of the platform's API.
#pragma once

namespace base {

// Catches the three signals from now on. The first one caught makes the
// returned descriptor readable and gives all three back their default
// action, so that another one ends the process at once. A signal that was
// ignored when the program started (nohup) stays ignored. -1 when they
// cannot be caught: they keep their default action.
int CatchEndSignals();
// The signal caught, read from that descriptor without waiting; 0 when
// none has come.
int TakeEndSignal(int fd);
// Gives the signals caught back their default action (the window system
// has ended).
void ReleaseEndSignals();

} // namespace base
