// Window timers: WinStartTimer makes a Qt timer that sends WM_TIMER (mp1
// the timer's id) to its window each time it runs out, from the event loop
// as a posted message would arrive. A timer belongs to its window's host
// widget and goes with it, so a destroyed window gets no WM_TIMER.
#include "internal.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <utility>

namespace pmwin {
namespace {

// Window thread only. Entries of windows that have gone hold null.
std::map<std::pair<HWND, ULONG>, QPointer<QTimer>> g_timers;

} // namespace
} // namespace pmwin

using namespace pmwin;

ULONG WinStartTimer(HAB, HWND hwnd, ULONG idTimer, ULONG dtTimeout)
{
    if (!OnWindowThread())
        return 0;
    Window* w = FromHandle(hwnd);
    if (!w || !w->host || idTimer == 0 || idTimer > 0xFFFF)
        return 0;
    QPointer<QTimer>& timer = g_timers[{hwnd, idTimer}];
    // A timer of a handle that was destroyed and made again is not its own.
    if (timer && timer->parent() != w->host.data()) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    if (!timer) {
        timer = new QTimer(w->host.data());
        QObject::connect(timer.data(), &QTimer::timeout, timer.data(), [hwnd, idTimer] {
            Dispatch(hwnd, WM_TIMER, MPFROMSHORT(static_cast<USHORT>(idTimer)), MPVOID);
        });
    }
    // Starting a running timer again restarts it with the new period.
    timer->start(static_cast<int>(std::min<ULONG>(dtTimeout, 0x7FFFFFFF)));
    return idTimer;
}

BOOL WinStopTimer(HAB, HWND hwnd, ULONG idTimer)
{
    if (!OnWindowThread())
        return FALSE;
    auto it = g_timers.find({hwnd, idTimer});
    if (it == g_timers.end())
        return FALSE;
    bool running = it->second && it->second->isActive();
    // It may be the timer whose WM_TIMER is being handled right now.
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    g_timers.erase(it);
    return running;
}
