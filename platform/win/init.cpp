// Bringing the window system up and down: the Qt application, the anchor
// block and the message queue.
#include "internal.h"
#include "qt/keys.h"
#include "qt/layoutwatch.h"

#include <codepage.h>
#include <startup.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QThread>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pmwin {
namespace {

QApplication* g_app = nullptr;
int g_initCount = 0;
HMQ g_hmq = NULLHANDLE;

constexpr HAB kHab = 0x4AB1;
constexpr HMQ kHmq = 0x4D51;

// Qt aborts the process when its platform plugin cannot start, so look
// before creating the application, in the order Qt tries the platforms:
// the ones QT_QPA_PLATFORM names, else Wayland first in a Wayland session
// (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE wayland) and then X. Each is
// tried with a connection of our own; other platforms (offscreen) are
// trusted. Without one the program says why in one line, as X programs
// do: its only other sign is a beep.
std::vector<std::string> PlatformsQtTries()
{
    const char* chosen = getenv("QT_QPA_PLATFORM");
    std::vector<std::string> platforms;
    if (chosen && *chosen) {
        std::string list = chosen;
        for (size_t from = 0; from <= list.size();) {
            size_t end = std::min(list.find(';', from), list.size());
            if (end > from)
                platforms.push_back(list.substr(from, end - from));
            from = end + 1;
        }
        return platforms;
    }
    const char* session = getenv("XDG_SESSION_TYPE");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((wayland && *wayland) || (session && strcmp(session, "wayland") == 0))
        platforms.push_back("wayland");
    platforms.push_back("xcb");
    return platforms;
}

// Qt's Wayland plugin comes in a package of its own (qt6-wayland).
bool HaveWaylandPlugin()
{
    std::vector<QString> folders;
    if (const char* own = getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); own && *own)
        folders.push_back(QString::fromLocal8Bit(own));
    if (const char* paths = getenv("QT_PLUGIN_PATH"); paths && *paths)
        for (const QString& path : QString::fromLocal8Bit(paths).split(u':', Qt::SkipEmptyParts))
            folders.push_back(path + QStringLiteral("/platforms"));
    folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            return true;
    return false;
}

bool WaylandUsable(std::string* why)
{
    const char* name = getenv("WAYLAND_DISPLAY");
    std::string shown = name && *name ? name : "wayland-0";
    // A display's socket is found in the runtime folder, unless named by
    // its path; libwayland would say so on a line of its own.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (shown[0] != '/' && (!runtime || !*runtime)) {
        if (name && *name)
            *why = "Wayland display \"" + shown + "\" (XDG_RUNTIME_DIR is not set)";
        return false;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        // Only a display asked for by name is worth a word.
        if (name && *name)
            *why = "Wayland display \"" + shown + "\"";
        return false;
    }
    wl_display_disconnect(display);
    if (!HaveWaylandPlugin()) {
        *why = "Wayland display \"" + shown + "\" (Qt's Wayland plugin is missing: install qt6-wayland)";
        return false;
    }
    return true;
}

bool XUsable(std::string* why)
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    bool ok = conn && xcb_connection_has_error(conn) == 0;
    if (conn)
        xcb_disconnect(conn);
    if (!ok)
        *why = "display \"" + std::string(display) + "\"";
    return ok;
}

bool DisplayUsable()
{
    std::vector<std::string> failed;
    for (const std::string& platform : PlatformsQtTries()) {
        std::string why;
        bool usable = platform.rfind("wayland", 0) == 0 ? WaylandUsable(&why)
                      : platform.rfind("xcb", 0) == 0   ? XUsable(&why)
                                                        : true;
        if (usable)
            return true;
        if (!why.empty())
            failed.push_back(why);
    }
    std::string line;
    for (const std::string& why : failed)
        line += (line.empty() ? "" : " nor ") + why;
    if (line.empty())
        fprintf(stderr, "%s: cannot open display (neither WAYLAND_DISPLAY nor DISPLAY is set)\n",
                program_invocation_short_name);
    else
        fprintf(stderr, "%s: cannot open %s\n", program_invocation_short_name, line.c_str());
    return false;
}

} // namespace

QApplication* App()
{
    return g_app;
}

bool OnWindowThread()
{
    return g_app && QThread::currentThread() == g_app->thread();
}

} // namespace pmwin

using namespace pmwin;

HAB WinInitialize(ULONG)
{
    if (g_app) {
        if (!OnWindowThread())
            return NULLHANDLE;
        ++g_initCount;
        return kHab;
    }
    if (QCoreApplication::instance() || !DisplayUsable())
        return NULLHANDLE;
    static int argc = 1;
    static char name[] = "quorvel";
    static char* argv[] = {name, nullptr};
    g_app = new QApplication(argc, argv);
    // Windows come and go under the program's control, not Qt's.
    QApplication::setQuitOnLastWindowClosed(false);
    g_initCount = 1;
    startup::BeginFirstWindow();
    StartDispatcher();
    StartFocusTracking();
    StartKeyTracking();
    StartLayoutWatch();
    StartSessionTracking();
    return kHab;
}

BOOL WinTerminate(HAB hab)
{
    if (hab != kHab || !g_app || !OnWindowThread())
        return FALSE;
    if (--g_initCount > 0)
        return TRUE;
    // The program's windows go now; the process is to end soon after.
    startup::BeginEnd();
    StopSessionTracking();
    DestroyAllWindows();
    startup::EndFirstWindow();
    StopLayoutWatch();
    StopDispatcher();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete g_app;
    g_app = nullptr;
    g_hmq = NULLHANDLE;
    return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG)
{
    if (hab != kHab || !g_app || !OnWindowThread())
        return NULLHANDLE;
    g_hmq = kHmq;
    return g_hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq)
{
    if (hmq == NULLHANDLE || hmq != g_hmq)
        return FALSE;
    g_hmq = NULLHANDLE;
    return TRUE;
}

ULONG WinQueryCp(HMQ hmq)
{
    // Every queue of this system works in the same code page; a program
    // asking before it has a queue still needs a usable answer.
    (void)hmq;
    return base::kCodePage;
}
