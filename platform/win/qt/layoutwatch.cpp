// Layout switches as the window system reports them, turned into one
// WM_KBDLAYOUTCHANGED per switch for the program's windows: one switch is
// several notifications (a new keymap, its map, its state), which arrive
// together and are answered once, after them.
#include "layoutwatch.h"

#include "../internal.h"
#include "wlseat.h"
#include "xkbx11.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformnativeinterface.h>

#include <memory>

namespace pmwin {
namespace {

bool g_fPending = false;

void TellWindows()
{
    g_fPending = false;
    for (HWND hwnd : ProgramClassWindows())
        WinPostMsg(hwnd, WM_KBDLAYOUTCHANGED, MPVOID, MPVOID);
}

void LayoutChanged()
{
    if (g_fPending || !App())
        return;
    g_fPending = true;
    QTimer::singleShot(0, App(), TellWindows);
}

// Sees the X server's events on Qt's connection before Qt handles them.
class XkbFilter : public QAbstractNativeEventFilter {
public:
    explicit XkbFilter(xcb_connection_t* conn) : m_conn(conn) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type == "xcb_generic_event_t" &&
            pmwin_IsLayoutEvent(m_conn, static_cast<const xcb_generic_event_t*>(message)))
            LayoutChanged();
        return false;
    }

private:
    xcb_connection_t* m_conn;
};

std::unique_ptr<XkbFilter> g_xkbFilter;

void WatchX11()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !pmwin_SelectLayoutEvents(x11->connection()))
        return;
    g_xkbFilter = std::make_unique<XkbFilter>(x11->connection());
    QCoreApplication::instance()->installNativeEventFilter(g_xkbFilter.get());
}

void WatchWayland()
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display)
        return;
    StartSeatKeyboard(display, LayoutChanged);
}

} // namespace

void StartLayoutWatch()
{
    QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("xcb")))
        WatchX11();
    else if (platform.startsWith(QLatin1String("wayland")))
        WatchWayland();
}

void StopLayoutWatch()
{
    if (g_xkbFilter) {
        QCoreApplication::instance()->removeNativeEventFilter(g_xkbFilter.get());
        g_xkbFilter.reset();
    }
    StopSeatKeyboard(); // nothing when no seat keyboard was started
    g_fPending = false;
}

} // namespace pmwin
