// The input focus. The window system keeps its own focus window and tells
// both sides of a change with WM_SETFOCUS; Qt's keyboard focus follows it,
// and a focus change made on Qt's side (a click into an entry field) is
// reported the same way.
#include "internal.h"
#include "qt/keys.h"

#include <QApplication>
#include <QWidget>

namespace pmwin {
namespace {

HWND g_focus = NULLHANDLE;
bool g_changing = false;

void MoveQtFocus(Window* w)
{
    if (!w || !w->host)
        return;
    QWidget* top = w->host->window();
    if (top->isVisible() && !top->isActiveWindow())
        top->activateWindow();
    w->host->setFocus(Qt::OtherFocusReason);
}

void Change(HWND hwndNew, bool moveQtFocus)
{
    HWND old = g_focus;
    if (old == hwndNew) {
        if (moveQtFocus)
            MoveQtFocus(FromHandle(hwndNew));
        return;
    }
    g_changing = true;
    g_focus = hwndNew;
    ForgetKeysDown();
    Dispatch(old, WM_SETFOCUS, MPFROMHWND(hwndNew), MPFROMSHORT(FALSE));
    // The losing window may have moved the focus elsewhere meanwhile.
    if (g_focus == hwndNew)
        Dispatch(hwndNew, WM_SETFOCUS, MPFROMHWND(old), MPFROMSHORT(TRUE));
    g_changing = false;
    if (moveQtFocus && g_focus == hwndNew) {
        if (Window* w = FromHandle(hwndNew))
            MoveQtFocus(w);
        else if (Window* o = FromHandle(old); o && o->host)
            o->host->clearFocus();
    }
}

} // namespace

void ChangeFocus(HWND hwndNew)
{
    Change(FromHandle(hwndNew) ? hwndNew : NULLHANDLE, true);
}

void ForgetFocus(HWND hwnd)
{
    if (g_focus == hwnd)
        g_focus = NULLHANDLE;
}

void StartFocusTracking()
{
    g_focus = NULLHANDLE;
    QObject::connect(App(), &QApplication::focusChanged, App(), [](QWidget*, QWidget* now) {
        // Losing Qt's focus to nothing (the top-level was deactivated)
        // keeps the window system's focus where it was.
        if (g_changing || !now)
            return;
        if (Window* w = FromWidget(now); w && !w->destroying && w->hwnd != g_focus)
            Change(w->hwnd, false);
    });
}

} // namespace pmwin

using namespace pmwin;

BOOL WinSetFocus(HWND, HWND hwndNewFocus)
{
    if (!OnWindowThread())
        return FALSE;
    if (hwndNewFocus == NULLHANDLE || hwndNewFocus == HWND_DESKTOP) {
        ChangeFocus(NULLHANDLE);
        return TRUE;
    }
    if (!FromHandle(hwndNewFocus))
        return FALSE;
    ChangeFocus(hwndNewFocus);
    return TRUE;
}

HWND WinQueryFocus(HWND)
{
    return FromHandle(g_focus) ? g_focus : NULLHANDLE;
}
