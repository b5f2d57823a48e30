// The input focus. The window system keeps its own focus window and tells
// both sides of a change with WM_SETFOCUS; Qt's keyboard focus follows it,
// and a focus change made on Qt's side (a click into an entry field) is
// reported the same way. When another program takes the keyboard (or the
// window is minimised) the focus window loses the focus as it would to a
// window of that program, and gets it back when its window is active again.
#include "internal.h"
#include "qt/keys.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace pmwin {
namespace {

HWND g_focus = NULLHANDLE;
bool g_changing = false;
// The focus window when the program's windows lost the activation, given
// the focus back when its top-level window is activated again.
HWND g_focusBeforeDeactivation = NULLHANDLE;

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

// No window of the program is active any more: the keys' releases go to
// another program now.
void OnDeactivated()
{
    if (g_changing || g_focus == NULLHANDLE)
        return;
    g_focusBeforeDeactivation = g_focus;
    Change(NULLHANDLE, false);
}

void OnActivated(QWindow* active)
{
    HWND before = std::exchange(g_focusBeforeDeactivation, NULLHANDLE);
    // Qt may already have given the focus to a widget of that window.
    if (g_changing || g_focus != NULLHANDLE)
        return;
    Window* w = FromHandle(before);
    if (w && !w->destroying && w->host && w->host->window()->windowHandle() == active)
        Change(before, true);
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
    if (g_focusBeforeDeactivation == hwnd)
        g_focusBeforeDeactivation = NULLHANDLE;
}

void StartFocusTracking()
{
    g_focus = NULLHANDLE;
    g_focusBeforeDeactivation = NULLHANDLE;
    QObject::connect(App(), &QGuiApplication::focusWindowChanged, App(), [](QWindow* now) {
        if (now)
            OnActivated(now);
        else
            OnDeactivated();
    });
    QObject::connect(App(), &QApplication::focusChanged, App(), [](QWidget*, QWidget* now) {
        // Losing Qt's focus to nothing is the deactivation, handled above,
        // or a widget that went away; the window system decides where the
        // focus goes then.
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
