// What every JACK client of the service needs: keeping ThreadSanitizer out
// of libjack's lock-free hand-offs, and closing a client without hanging.
#pragma once

#include <functional>

namespace midi {

// libjack hands data between threads through its lock-free ring buffers,
// whose barriers ThreadSanitizer cannot see (libjack is not instrumented),
// so every copy looks like a race, and the time spent on each report makes
// JACK drop the client. Our thread's accesses inside such calls are set
// aside while a scope lives; nothing of ours is shared there.
class JackCallScope {
public:
    explicit JackCallScope(bool jack);
    ~JackCallScope();
    JackCallScope(const JackCallScope&) = delete;
    JackCallScope& operator=(const JackCallScope&) = delete;

private:
    [[maybe_unused]] bool m_active;
};

// Closes a JACK client on a thread of its own, waiting at most two seconds
// (less at the end of the process, which must come soon): libjack can hang
// in jack_client_close while other clients come and go at the same moment.
// A close that hangs is left behind rather than holding up the caller (the
// end of the process takes it away).
void CloseJackClient(std::function<void()> close);

} // namespace midi
