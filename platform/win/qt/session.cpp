// The end of the session for the program: the end signals and the desktop
// session manager (X11 session management, through Qt's), each turned into
// WM_SAVEAPPLICATION for the top-level windows. When the program is to end
// (a signal, or the session manager's last word), every message loop then
// ends, as the system's WM_QUIT does, and none starts any more.
//
// The display can also go away under the program (its X server ends with
// the session, or fails). Qt then ends the process itself, calling exit()
// from inside the message loop that noticed, so no loop returns to the
// program. The exit handler here ends the program from there as a signal
// does: the windows keep what they would keep, then are destroyed, which
// ends every note they left sounding while the outputs still take them.
#include "../internal.h"

#include <endsignals.h>
#include <startup.h>

#include <cstdlib>

#include <QApplication>
#include <QEvent>
#include <QSessionManager>
#include <QSocketNotifier>

#include <vector>

namespace pmwin {
namespace {

// All of it belongs to the window thread.
QSocketNotifier* g_signals = nullptr;
QObject* g_quitFilter = nullptr;
QMetaObject::Connection g_commitData;
bool g_ending = false;
// Inside a WM_SAVEAPPLICATION that may ask: whether a window asked the
// session not to end.
bool g_askingSession = false;
bool g_cancelAsked = false;

void SendSaveApplication(ULONG fl)
{
    for (HWND hwnd : TopLevelWindows())
        if (FromHandle(hwnd))
            WinSendMsg(hwnd, WM_SAVEAPPLICATION, MPFROMLONG(fl), MPVOID);
}

void EndProgram()
{
    if (g_ending)
        return;
    SendSaveApplication(0);
    g_ending = true;
    // Every loop running now returns, the innermost first.
    QCoreApplication::exit(0);
}

// Message loops of the window thread now running.
int g_runningLoops = 0;

void EndWithTheDisplayGone()
{
    // Only an exit from inside a loop: one after the window system's end,
    // or from another thread, is none of the windows' business.
    if (g_runningLoops == 0 || !App() || !OnWindowThread())
        return;
    startup::BeginEnd();
    if (!g_ending) {
        SendSaveApplication(0);
        g_ending = true;
    }
    DestroyAllWindows();
}

void OnCommitData(QSessionManager& manager)
{
    if (g_ending)
        return;
    // Waits, inside the session manager's protocol, for the turn to ask.
    bool fMayAsk = manager.allowsInteraction();
    g_askingSession = fMayAsk;
    g_cancelAsked = false;
    SendSaveApplication(fMayAsk ? SAVEAPP_MAYASK : 0);
    g_askingSession = false;
    // Qt ends the interaction itself once this returns, with the cancel.
    if (fMayAsk && g_cancelAsked)
        manager.cancel();
}

// The session manager's end of the session arrives as the application's
// Quit event, which Qt would answer by closing every window: for a program
// that asks before it closes that is no end at all.
class QuitFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == QCoreApplication::instance() && e->type() == QEvent::Quit) {
            EndProgram();
            return true;
        }
        return false;
    }
};

} // namespace

bool SessionEnding()
{
    return g_ending;
}

RunningLoop::RunningLoop()
{
    // Registered at the first loop, after the services the windows use
    // (the MIDI service's own exit handler), so that it runs before theirs.
    static bool fRegistered = std::atexit(EndWithTheDisplayGone) == 0;
    (void)fRegistered;
    ++g_runningLoops;
}

RunningLoop::~RunningLoop()
{
    --g_runningLoops;
}

void StartSessionTracking()
{
    g_ending = false;
    int fd = base::CatchEndSignals();
    if (fd >= 0) {
        g_signals = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(g_signals, &QSocketNotifier::activated, [fd] {
            if (base::TakeEndSignal(fd) != 0)
                EndProgram();
        });
    }
    g_quitFilter = new QuitFilter;
    App()->installEventFilter(g_quitFilter);
    g_commitData = QObject::connect(App(), &QGuiApplication::commitDataRequest, App(), OnCommitData,
                                    Qt::DirectConnection);
}

void StopSessionTracking()
{
    QObject::disconnect(g_commitData);
    delete g_quitFilter;
    g_quitFilter = nullptr;
    delete g_signals;
    g_signals = nullptr;
    base::ReleaseEndSignals();
}

} // namespace pmwin

using namespace pmwin;

BOOL WinCancelShutdown(HMQ hmq, BOOL fCancelAlways)
{
    if (hmq == NULLHANDLE || fCancelAlways || !OnWindowThread() || !g_askingSession)
        return FALSE;
    g_cancelAsked = true;
    return TRUE;
}
