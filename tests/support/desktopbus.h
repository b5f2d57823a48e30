// A desktop's session services for tests, all real and private to the
// test: a D-Bus session bus (dbus-daemon, with no services to start on
// demand), Debian's notification server dunst on an X display of its own
// (Xvfb, so its pop-ups never cover another test's window), and
// dbus-monitor watching the notifications sent on the bus.
#pragma once

#include "childprocess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    bool Started() const { return !m_address.empty(); }
    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }

private:
    std::string m_config;
    std::unique_ptr<Process> m_daemon;
    std::string m_address;
};

class NotificationServer {
public:
    explicit NotificationServer(const SessionBus& bus);
    ~NotificationServer();
    // Whether it owns org.freedesktop.Notifications on the bus.
    bool Ready() const { return m_ready; }
    // Stops the server (SIGSTOP) until its end: it keeps the name and
    // answers nothing, as a hung service does.
    void Freeze();
    // Notifications it is showing or has shown (dunstctl).
    int Shown() const;

private:
    const SessionBus& m_bus;
    std::unique_ptr<Process> m_display;
    std::unique_ptr<Process> m_server;
    bool m_ready = false;
    bool m_frozen = false;
};

// A Notify call as dbus-monitor prints it.
struct NotifyCall {
    std::string appName;
    std::string icon;
    std::string summary;
    std::string body;
};

class NotifyMonitor {
public:
    explicit NotifyMonitor(const SessionBus& bus);
    bool Ready() const { return m_ready; }
    // The calls seen from now on, until one whose body contains `last`
    // (it included) or the deadline.
    std::vector<NotifyCall> CallsUntil(const std::string& last, std::chrono::steady_clock::time_point deadline);

private:
    std::unique_ptr<Process> m_monitor;
    bool m_ready = false;
};

} // namespace testsupport
