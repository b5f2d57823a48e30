// The task list: WinAddSwitchEntry gives the entry's window its task-bar
// title (the window's icon text, which the desktop shows for it in task
// bars and window lists, while the title bar keeps the window text);
// WinRemoveSwitchEntry takes it back. Entries for no window are kept too.
#include "tasklist.h"

#include "../win/dialog/dialog.h"

#include <pmshl.h>

#include <QWidget>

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
    if (QWidget* top = TopLevelOf(entry.hwnd))
        top->setWindowIconText(FromCp850(entry.title.c_str(), static_cast<long>(entry.title.size())));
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
        if (QWidget* top = TopLevelOf(it->hwnd))
            top->setWindowIconText(QString());
        g_entries.erase(it);
        return 0;
    }
    return 1;
}
