/*
 * Starts a session bus, a notification server and a bus monitor as child processes, tied together
 * by the address that the bus daemon prints. The bus object comes first and must outlive the
 * server object, which keeps a reference to it. The constructors wait until their process answers
 * or a deadline passes; on failure they leave the address empty or the ready flag false, so
 * callers check these before going on. Notify calls are recovered from the text the monitor
 * prints.
 */
#include "desktopbus.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace testsupport {

namespace {

using std::chrono::steady_clock;

constexpr int kStartMs = 20000; // only against hangs

// Counts from the moment of the call, so each step that asks for it gets its own 20 s.
steady_clock::time_point Soon()
{
    return steady_clock::now() + std::chrono::milliseconds(kStartMs);
}

std::string TempName(const std::string& leaf)
{
    // The process id keeps test processes that run side by side apart; the same leaf used twice in
    // one process gives the same path.
    return "/tmp/desktopbus_" + std::to_string(getpid()) + "_" + leaf;
}

// The string of an argument line (`   string "text`, continued on the
// lines after it up to the closing quote).
std::string StringArgument(const std::string& lines)
{
    const std::string prefix = "string \"";
    size_t at = lines.find(prefix);
    if (at == std::string::npos)
        return {};
    // Only the final quote is taken off, so quotes inside the text stay. An argument of another
    // type has no such prefix and gives an empty string.
    std::string value = lines.substr(at + prefix.size());
    if (!value.empty() && value.back() == '"')
        value.pop_back();
    return value;
}

bool IsMessageHeader(const std::string& line)
{
    // rfind from position 0 can match only at the start of the line.
    for (const char* kind : {"method call time=", "method return time=", "signal time=", "error time="})
        if (line.rfind(kind, 0) == 0)
            return true;
    return false;
}

} // namespace

SessionBus::SessionBus() : m_config(TempName("bus.conf"))
{
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. The eavesdrop rules let a connection receive calls addressed to another.
    std::ofstream(m_config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    m_daemon = std::make_unique<Process>(std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1",
                                                                  "--config-file=" + m_config});
    if (auto line = m_daemon->ReadLine(Soon()))
        m_address = *line;
}

SessionBus::~SessionBus()
{
    // Reset by hand, so that the daemon has ended before its file is removed; members are
    // destroyed only after this body.
    m_daemon.reset();
    std::remove(m_config.c_str());
}

NotificationServer::NotificationServer(const SessionBus& bus) : m_bus(bus)
{
    // Returning here leaves m_server null, which Freeze and the destructor check for.
    if (!bus.Started())
        return;
    m_display = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    auto number = m_display->ReadLine(Soon());
    if (!number)
        return;
    m_server = std::make_unique<Process>(
        std::vector<std::string>{"dunst"},
        Environment({"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"},
                    {"DISPLAY=:" + *number, "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()}),
        Process::ToPipe{});
    // The server claims its name some time after it starts, so the bus is asked every 50 ms until
    // it reports an owner.
    for (auto giveUp = Soon(); !m_ready && steady_clock::now() < giveUp;) {
        std::string out;
        RunTool({"dbus-send", "--bus=" + bus.Address(), "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"},
                &out);
        m_ready = out.find("boolean true") != std::string::npos;
        if (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// After this body the members go in reverse order, so the server ends before the display it draws
// on.
NotificationServer::~NotificationServer()
{
    // A stopped process would not heed the end's SIGTERM.
    if (m_frozen && m_server)
        kill(m_server->Pid(), SIGCONT);
}

void NotificationServer::Freeze()
{
    // The flag is set only when the signal was sent, as the destructor relies on it to wake the
    // server.
    if (m_server && m_server->Started() && kill(m_server->Pid(), SIGSTOP) == 0)
        m_frozen = true;
}

int NotificationServer::Shown() const
{
    int shown = 0;
    // A pop-up that closes moves from the first count to the second, so the sum still includes it.
    // A tool that prints nothing counts as 0.
    for (const char* which : {"displayed", "history"}) {
        std::string out;
        RunTool({"env", "DBUS_SESSION_BUS_ADDRESS=" + m_bus.Address(), "dunstctl", "count", which}, &out);
        shown += std::atoi(out.c_str());
    }
    return shown;
}

NotifyMonitor::NotifyMonitor(const SessionBus& bus)
{
    if (!bus.Started())
        return;
    m_monitor = std::make_unique<Process>(std::vector<std::string>{
        "dbus-monitor", "--address", bus.Address(),
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"});
    // It announces itself with the name it got, once it is watching.
    for (auto giveUp = Soon(); auto line = m_monitor->ReadLine(giveUp);)
        if (line->find("member=NameLost") != std::string::npos || line->find("member=NameAcquired") != std::string::npos) {
            m_ready = true;
            break;
        }
}

// Needs Ready(): m_monitor is null when the bus did not start.
std::vector<NotifyCall> NotifyMonitor::CallsUntil(const std::string& last, steady_clock::time_point deadline)
{
    std::vector<NotifyCall> calls;
    std::vector<std::string> arguments;
    bool inCall = false;
    while (auto line = m_monitor->ReadLine(deadline)) {
        if (IsMessageHeader(*line)) {
            // Any other message switches this off, so its lines are skipped up to the next header.
            inCall = line->find("member=Notify") != std::string::npos;
            arguments.clear();
            continue;
        }
        if (!inCall)
            continue;
        // Each argument starts on a line indented by three spaces; a
        // string's continuation lines are not (unless its text is).
        bool starts = line->size() > 3 && line->compare(0, 3, "   ") == 0 && (*line)[3] != ' ';
        // A body of two lines, a and b, arrives as `string "a` and then `b"`; the second is joined
        // to the first with a newline, and StringArgument then strips the quotes.
        if (starts)
            arguments.push_back(line->substr(3));
        else if (!arguments.empty())
            arguments.back() += "\n" + *line;
        // Complete with its eighth argument, the one-line timeout.
        if (arguments.size() == 8) {
            // Notify begins with application name, replaced id, icon, summary and body; index 1 is
            // the id, a number, and is left out.
            calls.push_back({StringArgument(arguments[0]), StringArgument(arguments[2]), StringArgument(arguments[3]),
                             StringArgument(arguments[4])});
            inCall = false;
            if (calls.back().body.find(last) != std::string::npos)
                break;
        }
    }
    // Also reached when the deadline passes or the monitor ends, so the last call need not be the
    // awaited one.
    return calls;
}

} // namespace testsupport
