// Bringing the window system up and down: the Qt application, the anchor
// block and the message queue.
#include "internal.h"
#include "qt/keys.h"

#include <startup.h>

#include <QApplication>
#include <QThread>

#include <xcb/xcb.h>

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
// before creating the application: an explicit non-X platform (offscreen,
// wayland) is trusted, X is tried with a connection of our own. Without
// one the program says so in one line, as X programs do: its only other
// sign is a beep.
bool DisplayUsable()
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform && strncmp(platform, "xcb", 3) != 0)
        return true;
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        fprintf(stderr, "%s: cannot open display (DISPLAY is not set)\n", program_invocation_short_name);
        return false;
    }
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    bool ok = conn && xcb_connection_has_error(conn) == 0;
    if (conn)
        xcb_disconnect(conn);
    if (!ok)
        fprintf(stderr, "%s: cannot open display \"%s\"\n", program_invocation_short_name, display);
    return ok;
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
    StartSessionTracking();
    return kHab;
}

BOOL WinTerminate(HAB hab)
{
    if (hab != kHab || !g_app || !OnWindowThread())
        return FALSE;
    if (--g_initCount > 0)
        return TRUE;
    StopSessionTracking();
    DestroyAllWindows();
    startup::EndFirstWindow();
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
    return kCodePage;
}
