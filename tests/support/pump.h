// The window system's event loop as the in-process window tests drive it:
// handling events until something has happened, and until everything
// posted so far has been handled. Call on the window thread, after
// WinInitialize and WinCreateMsgQueue.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Handles events until done() holds or timeoutMs have passed; done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Handles events for about ms milliseconds. Only for tests of time itself
// (a key held for a while): to wait for something, use PumpUntil or Flush.
void PumpFor(int ms);
// Posts a marker to a hidden window of its own and handles events until
// the marker arrives: every message posted before it has been handled then.
bool Flush();
// Runs a program (xdotool, setxkbmap) to its end while handling events, so
// that the windows keep answering the display; its exit code.
int RunWhilePumping(const std::vector<std::string>& argv, int timeoutMs = 60000);

} // namespace testsupport
