// The window system's internal model, shared by the core (windows, messages,
// focus, painting) and the dialog and control code. Everything here runs on
// the window thread (the one that called WinInitialize) unless it says
// otherwise.
#pragma once

#include <os2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QRect>
#include <QString>

class QWidget;
class QImage;

namespace pmwin {

struct Window;

// Everything WinCreateWindow was given, for a class's host factory.
struct CreateInfo {
    HWND hwndParent;
    const char* pszClass;
    const char* pszName;
    ULONG flStyle;
    LONG x, y, cx, cy;
    HWND hwndOwner;
    HWND hwndInsertBehind;
    ULONG id;
    PVOID pCtlData;
    PVOID pPresParams;
};

// Makes the host widget of a new window. parentWidget is the parent
// window's child area (null for a top-level window); the factory need not
// place the widget: the core sets its geometry from the PM position after.
using HostFactory = std::function<QWidget*(Window& window, const CreateInfo& info, QWidget* parentWidget)>;

// Per-window data of the dialog or control code, owned by the window and
// destroyed with it (after WM_DESTROY).
struct Extension {
    virtual ~Extension() = default;
};

struct Window {
    HWND hwnd = NULLHANDLE;
    std::string className;
    PFNWP proc = nullptr; // may be replaced (subclassing)
    // One pointer-sized slot per 4 bytes of the class's window data, at
    // least one, so QWL_USER (offset 0) always holds a pointer.
    std::vector<uintptr_t> words;
    ULONG id = 0;
    ULONG style = 0;
    HWND parent = NULLHANDLE; // HWND_DESKTOP for top-level windows
    HWND owner = NULLHANDLE;
    std::vector<HWND> children; // in creation order, oldest first
    std::string text; // in code page 850

    QPointer<QWidget> host;
    // Where the children's host widgets go (a frame's client area); the host
    // itself when null. PM positions of children count from its lower-left.
    QPointer<QWidget> childArea;

    // Hooks for host widgets that keep the window text themselves (entry
    // fields): the core calls them from WinSetWindowText/WinQueryWindowText.
    std::function<void(Window&, const std::string&)> onSetText;
    std::function<std::string(Window&)> onQueryText;

    std::unique_ptr<Extension> extension;
    bool destroying = false;
};

// Null for NULLHANDLE, the desktop, unknown and destroyed handles. Every API
// entry checks this and fails softly.
Window* FromHandle(HWND hwnd);

// The windows whose parent is the desktop, oldest first.
std::vector<HWND> TopLevelWindows();

// The program is being ended (an end signal, or the session manager's end
// of the session): no modal loop starts any more.
bool SessionEnding();

// Held while a message loop of the window thread runs (a dialog's, a
// message box's, the file dialog's): an exit that comes from inside one
// was begun by Qt itself, whose display has gone (see session.cpp).
class RunningLoop {
public:
    RunningLoop();
    ~RunningLoop();
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;
};

// The window whose host (or one of its ancestors' widgets) is widget.
Window* FromWidget(const QWidget* widget);

QWidget* ChildArea(Window& window);

// Classes provided by the platform (WC_FRAME, WC_BUTTON, ...). proc is the
// class's window procedure; factory makes the host widget. Registering a
// name again replaces the earlier entry. Classes registered by the program
// with WinRegisterClass get the generic host, whose Qt events become
// messages.
void RegisterBuiltinClass(const char* pszName, PFNWP proc, HostFactory factory);

// The generic host: a widget drawn from the window's backing image, whose
// Qt events become WM_PAINT, WM_CHAR, WM_BUTTON1*, WM_SIZE. Dialog code may
// use it for its own classes.
QWidget* CreateGenericHost(Window& window, QWidget* parentWidget);

// How a generic host's presentation space lies on the device's pixels.
// The space counts in the window's own units (Qt's logical pixels, what
// WinQueryWindowRect gives) from its lower-left corner; its backing image
// has the device's pixels, so that at a fractional scale factor lines and
// glyphs are drawn at the screen's resolution instead of being scaled up.
// Each edge between two units goes to the device pixel edge nearest to it
// on the whole window's grid, the way Qt rounds the edges of widgets, so
// the image covers exactly the pixels Qt gives the widget.
struct DeviceGrid {
    double scale = 1;        // device pixels per unit
    double left = 0, top = 0; // the widget's corner in its window's device pixels
    double width = 0, height = 0; // the widget's size in units

    static int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }
    int deviceWidth() const { return column(width); }
    int deviceHeight() const { return rowFromBottom(height); }
    // The image column where unit edge x lies (x from the left).
    int column(double x) const { return Round(left + x * scale) - Round(left); }
    // The image row, counted from the bottom, where unit edge y lies.
    int rowFromBottom(double y) const
    {
        double bottom = top + height * scale;
        return Round(bottom) - Round(bottom - y * scale);
    }
    // A width in units as a whole number of device pixels, at least one.
    int pixels(double units) const { return std::max(1, Round(units * scale)); }
    bool operator==(const DeviceGrid&) const = default;
};

// The backing image of a window with a generic host, else null. Format
// RGB32, device pixels, row 0 at the top (PM row 0 is the image's bottom
// row at scale 1).
QImage* BackingImage(Window& window);
// The grid of that image; null without one.
const DeviceGrid* BackingGrid(Window& window);

// Converts a PM rectangle of a child (x, y from the lower-left of the
// parent's child area) to the host's geometry and back.
void PlaceHost(Window& window, LONG x, LONG y, LONG cx, LONG cy);

// Where the positions of top-level windows count from: the primary
// screen's area left free by panels and docks (what the window manager
// publishes as its work area), so that a window placed near the bottom of
// the desktop is not hidden behind a task bar. Qt's coordinates.
QRect DesktopArea();
// The Qt rectangle a window's PM positions count from: its parent's child
// area, or the desktop area for a top-level window.
QRect PositionArea(const QWidget& host);

// The first child of parent with this id, or null.
Window* ChildFromId(HWND hwndParent, ULONG id);

// Focus as the window system sees it (WinQueryFocus). Changing it sends
// WM_SETFOCUS to the window losing and to the window gaining it, then moves
// Qt's keyboard focus to the new window's host.
void ChangeFocus(HWND hwndNew);

// Calls the window procedure (the core of WinSendMsg); 0 for a dead handle.
MRESULT Dispatch(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Runs pending WM_PAINT of every window now (instead of at Qt's next paint).
void FlushPaints();
// The windows of the classes the program registered (generic hosts).
std::vector<HWND> ProgramClassWindows();

// Code page 850 <-> Qt text (the base services' code page conversion,
// codepage.h). Characters that the code page lacks become '?' on the way
// in, so a label never vanishes silently.
QString FromCp850(const char* pch, long cch = -1);
std::string ToCp850(const QString& text);

} // namespace pmwin
