// Desktop notifications through the freedesktop notification service on the
// session bus: for what a user must learn while no terminal is open (the
// built-in synthesizer cannot sound, and why).
//
// Posting never waits: a thread of this module talks to the bus, with a
// bound on every call, so a missing, slow or hung bus or notification
// service costs the caller nothing. Without a session bus or a service the
// notification is simply not shown; whoever posts it has said the same on
// standard error already.
#pragma once

#include <string>

namespace notify {

void Post(const std::string& summary, const std::string& body);

// Waits at most timeoutMs until everything posted so far has been handed to
// the bus (or given up); for the end of the process, so a notification
// posted just before it is not lost.
void Flush(int timeoutMs);

} // namespace notify
