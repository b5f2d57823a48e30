// The task list: WinAddSwitchEntry gives the entry's window its task-bar
// title (the window's icon text, which the desktop shows for it in task
// bars and window lists, while the title bar keeps the window text);
// WinRemoveSwitchEntry takes it back. Entries for no window are kept too.
#include "tasklist.h"

#include "dialog/dialog.h"

#include <pmshl.h>

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstring>

namespace pmwin {
namespace {

// Window thread only.
std::vector<uiseam::SwitchEntry> g_entries;
HSWITCH g_nextSwitch = 0x70000;

QWidget* TopLevelOf(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    return w && w->host ? w->host->window() : nullptr;
}

// Qt sets the desktop's _NET_WM_ICON_NAME; task bars of the older kind
// read the X11 WM_ICON_NAME, which it leaves alone.
void SetX11IconName(QWidget* top, const QString& title)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* conn = x11 ? x11->connection() : nullptr;
    if (!conn)
        return;
    QByteArray latin1 = title.toLatin1();
    auto window = static_cast<xcb_window_t>(top->winId());
    if (latin1.isEmpty())
        xcb_delete_property(conn, window, XCB_ATOM_WM_ICON_NAME);
    else
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(latin1.size()), latin1.constData());
    xcb_flush(conn);
}

void SetTaskBarTitle(HWND hwnd, const std::string& title)
{
    QWidget* top = TopLevelOf(hwnd);
    if (!top)
        return;
    QString text = FromCp850(title.c_str(), static_cast<long>(title.size()));
    top->setWindowIconText(text);
    SetX11IconName(top, text);
}

} // namespace

std::vector<uiseam::SwitchEntry> CurrentSwitchEntries()
{
    return g_entries;
}

} // namespace pmwin

using namespace pmwin;

HSWITCH WinAddSwitchEntry(PSWCNTRL pswctl)
{
    if (!pswctl || !OnGuiThread())
        return NULLHANDLE;
    uiseam::SwitchEntry entry;
    entry.hswitch = g_nextSwitch++;
    entry.hwnd = pswctl->hwnd;
    entry.title = std::string(pswctl->szSwtitle, strnlen(pswctl->szSwtitle, sizeof(pswctl->szSwtitle)));
    entry.uchVisibility = pswctl->uchVisibility;
    entry.fbJump = pswctl->fbJump;
    entry.bProgType = pswctl->bProgType;
    SetTaskBarTitle(entry.hwnd, entry.title);
    g_entries.push_back(entry);
    return entry.hswitch;
}

ULONG WinRemoveSwitchEntry(HSWITCH hswitch)
{
    if (!OnGuiThread())
        return 1;
    for (auto it = g_entries.begin(); it != g_entries.end(); ++it) {
        if (it->hswitch != hswitch)
            continue;
        SetTaskBarTitle(it->hwnd, std::string());
        g_entries.erase(it);
        return 0;
    }
    return 1;
}
