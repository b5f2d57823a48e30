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

} // namespace startup
