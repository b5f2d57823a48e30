// The first window of the process on its way to the screen, and background
// work that waits for it.
//
// Heavy work begun on a thread of its own while the window system brings up
// the first window (the synthesizer made and its SoundFont loaded) still
// slows that window, although nothing waits for it: by about 5 ms of a 33 ms
// start-up on a machine with cores to spare. Such work waits here until the
// first window has been painted, or for a bounded time, and goes on at once
// when no window system has started.
#pragma once

#include <chrono>

namespace startup {

// The window system has started: a first window will follow.
void BeginFirstWindow();
// A window has been painted, or the window system has ended: waiters go on.
// Cheap once called: every paint may call it.
void EndFirstWindow();
// Waits while a first window is on its way, at most maxWait from the moment
// that began; returns at once when none is.
void WaitForFirstWindow(std::chrono::milliseconds maxWait);

// The end of the process, which must come soon after its windows have gone
// whatever its outputs and services do (a JACK server or a notification
// service that does not answer), so that whoever waits for the process (a
// script, a file manager, a synthesizer's connection) is not held up.
//
// The window system's end begins it. From then on the waits of the end
// (closing a JACK client, handing a last notification to the bus) take at
// most TimeLeftToEnd(), so that what the exit handlers do is done in time;
// and once the process is exiting, it ends by itself (exit status 0, as
// every run's) when kEndBound has passed, or kEndBound after its exit
// began when that came later, cutting short whatever still holds it. A process that goes on instead (tests that bring the window
// system up again) is never ended, and past the bound its waits are as
// asked again.
constexpr std::chrono::milliseconds kEndBound{80};
void BeginEnd();
// What is left of the end's waits, at most atMost; atMost itself when the
// end has not begun.
std::chrono::milliseconds TimeLeftToEnd(std::chrono::milliseconds atMost);

} // namespace startup
