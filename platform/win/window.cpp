// Window handles, classes, creation and destruction, window words and the
// simple queries on a window.
#include "internal.h"

#include <QApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace pmwin {
namespace {

// Keeps the table that turns handles into window records, and builds the window calls on it. Each
// record pairs a handle with a Qt host widget and names its parent, owner and children by handle,
// so a relative that has gone is found missing by FromHandle instead of leaving a dangling
// pointer. Creation enters the record, makes and places the widget, and then sends WM_CREATE;
// destruction sends WM_DESTROY down the tree, drops the records and finally the widget. A window
// procedure may destroy windows, so a record must be looked up again after a message unless its
// destroying flag protects it.
constexpr const char* kHwndProperty = "pmwin.hwnd";

// WinCreateWindow copies the procedure and sizes the window words from here, so registering a
// class again affects later windows and leaves existing ones as they are.
struct ClassInfo {
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG cbWindowData = 0;
    HostFactory factory; // empty: the generic host
};

// Handles count up from a base clear of the HWND_* constants and are never
// reused, so a stale handle stays invalid.
std::unordered_map<HWND, std::unique_ptr<Window>> g_windows;
HWND g_nextHandle = 0x10000;
// Guards g_windows and g_nextHandle. It is not recursive: FromHandle takes it too and must not be
// called while it is held.
std::mutex g_tableLock;

std::map<std::string, ClassInfo>& ProgramClasses()
{
    static std::map<std::string, ClassInfo> classes;
    return classes;
}

std::map<std::string, ClassInfo>& BuiltinClasses()
{
    static std::map<std::string, ClassInfo> classes;
    return classes;
}

// Program classes are searched first, so a program can replace a built-in class by registering the
// same name. The pointer survives later registrations, because map nodes do not move.
const ClassInfo* FindClass(const char* pszName)
{
    auto& program = ProgramClasses();
    if (auto it = program.find(pszName); it != program.end())
        return &it->second;
    auto& builtin = BuiltinClasses();
    if (auto it = builtin.find(pszName); it != builtin.end())
        return &it->second;
    return nullptr;
}

Window* AddWindow(std::unique_ptr<Window> window)
{
    std::lock_guard lock(g_tableLock);
    window->hwnd = g_nextHandle++;
    // The record lives on the heap, so this pointer outlasts any rehash of the table and ends with
    // RemoveWindow.
    Window* raw = window.get();
    g_windows.emplace(raw->hwnd, std::move(window));
    return raw;
}

void RemoveWindow(HWND hwnd)
{
    std::unique_ptr<Window> gone;
    {
        std::lock_guard lock(g_tableLock);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end())
            return;
        // Moving the record out keeps its destructor from running under the lock, which the parent
        // lookup below also needs.
        gone = std::move(it->second);
        g_windows.erase(it);
    }
    if (Window* parent = FromHandle(gone->parent))
        std::erase(parent->children, hwnd);
    // The extension may hold Qt objects: destroyed here, outside the lock.
}


// Children first learn of their end after their parent (as WM_DESTROY goes
// top-down), and every record goes before any widget does.
void DestroyTree(Window& window, std::vector<HWND>& records)
{
    // Set before the message, so that a WinDestroyWindow from the handler fails and this record
    // stays alive during the recursion.
    window.destroying = true;
    Dispatch(window.hwnd, WM_DESTROY, MPVOID, MPVOID);
    // A copy, taken after WM_DESTROY: it includes children made by that handler, and later
    // handlers may change the list. A child that has gone by its turn is skipped by the lookup.
    std::vector<HWND> children = window.children;
    for (HWND child : children)
        if (Window* w = FromHandle(child); w && !w->destroying)
            DestroyTree(*w, records);
    ForgetFocus(window.hwnd);
    ReleaseWindowSpaces(window.hwnd);
    records.push_back(window.hwnd);
}

bool DestroyWindow(Window& window, bool deferWidget)
{
    // Taken now because the window reference is dead once the loop below has removed the records.
    // Host widgets of child windows go with this one as its Qt children.
    QPointer<QWidget> host = window.host;
    std::vector<HWND> records;
    DestroyTree(window, records);
    for (HWND hwnd : records)
        RemoveWindow(hwnd);
    if (host) {
        // With deferred deletion the widget lives until the event loop runs again, so it is hidden
        // at once.
        host->hide();
        // The widget may be the one whose event we are handling right now.
        if (deferWidget)
            host->deleteLater();
        else
            delete host.data();
    }
    return true;
}

} // namespace

std::mutex& TableLock()
{
    return g_tableLock;
}

Window* FromHandle(HWND hwnd)
{
    if (hwnd == NULLHANDLE)
        return nullptr;
    std::lock_guard lock(g_tableLock);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second.get();
}

// Climbs from an inner widget, such as a part of a control, to the nearest one that carries a live
// handle. A widget awaiting deletion still has the property, but its handle no longer resolves and
// the climb goes on.
Window* FromWidget(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        QVariant v = widget->property(kHwndProperty);
        if (v.isValid())
            if (Window* w = FromHandle(static_cast<HWND>(v.toULongLong())))
                return w;
    }
    return nullptr;
}

QWidget* ChildArea(Window& window)
{
    return window.childArea ? window.childArea.data() : window.host.data();
}

void RegisterBuiltinClass(const char* pszName, PFNWP proc, HostFactory factory)
{
    if (!pszName)
        return;
    ClassInfo info;
    info.proc = proc;
    info.factory = std::move(factory);
    BuiltinClasses()[pszName] = std::move(info);
}

QRect DesktopArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect PositionArea(const QWidget& host)
{
    if (host.isWindow())
        return DesktopArea();
    const QWidget* parent = host.parentWidget();
    return parent ? QRect(QPoint(0, 0), parent->size()) : QRect();
}

// Turns a lower-left position into Qt's upper-left one: in a parent 200 high, y = 10 and cy = 30
// give a top of 200 - 10 - 30 = 160. Negative sizes become 0. The result fits the parent's size at
// this moment, so the host must already have its final parent.
void PlaceHost(Window& window, LONG x, LONG y, LONG cx, LONG cy)
{
    if (!window.host)
        return;
    cx = std::max<LONG>(cx, 0);
    cy = std::max<LONG>(cy, 0);
    QRect area = PositionArea(*window.host);
    window.host->setGeometry(area.x() + x, area.y() + area.height() - y - cy, cx, cy);
}

Window* ChildFromId(HWND hwndParent, ULONG id)
{
    Window* parent = FromHandle(hwndParent);
    if (!parent)
        return nullptr;
    for (HWND child : parent->children)
        if (Window* w = FromHandle(child); w && w->id == id)
            return w;
    return nullptr;
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> topLevel;
    {
        std::lock_guard lock(g_tableLock);
        for (auto& [hwnd, w] : g_windows)
            if (w->parent == HWND_DESKTOP)
                topLevel.push_back(hwnd);
    }
    // The hash table has no useful order, but handles count up, so sorting them gives the order of
    // creation.
    std::sort(topLevel.begin(), topLevel.end());
    return topLevel;
}

void DestroyAllWindows()
{
    // The list is a snapshot, and each handle is looked up again because a WM_DESTROY handler may
    // have destroyed another window in it. Widgets are deleted at once, without needing an event
    // loop.
    for (HWND hwnd : TopLevelWindows())
        if (Window* w = FromHandle(hwnd))
            DestroyWindow(*w, false);
}

} // namespace pmwin

using namespace pmwin;

BOOL WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData)
{
    if (!App() || !OnWindowThread() || !pszClassName || !*pszClassName || !pfnWndProc)
        return FALSE;
    ClassInfo& info = ProgramClasses()[pszClassName];
    info.proc = pfnWndProc;
    info.style = flStyle;
    info.cbWindowData = cbWindowData;
    // An empty factory makes WinCreateWindow use the generic host.
    info.factory = nullptr;
    return TRUE;
}

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                     LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID pPresParams)
{
    if (!App() || !OnWindowThread() || !pszClass)
        return NULLHANDLE;
    // HWND_OBJECT is treated like the desktop here, and the record stores HWND_DESKTOP for both.
    bool topLevel = hwndParent == HWND_DESKTOP || hwndParent == HWND_OBJECT;
    Window* parent = topLevel ? nullptr : FromHandle(hwndParent);
    if (!topLevel && !parent)
        return NULLHANDLE;
    const ClassInfo* cls = FindClass(pszClass);
    if (!cls)
        return NULLHANDLE;

    auto record = std::make_unique<Window>();
    record->className = pszClass;
    record->proc = cls->proc;
    // Bytes are rounded up to slots of four: 0 gives the minimum of one slot, 5 gives (5 + 3) / 4
    // = 2, and 8 also gives 2.
    record->words.assign(std::max<size_t>(1, (cls->cbWindowData + 3) / 4), 0);
    record->id = id;
    record->style = flStyle;
    record->parent = topLevel ? HWND_DESKTOP : hwndParent;
    // An unknown owner is dropped and does not make the creation fail.
    record->owner = FromHandle(hwndOwner) ? hwndOwner : NULLHANDLE;
    record->text = pszName ? pszName : "";
    // The record is in the table before the factory runs and WM_CREATE is sent, so the new handle
    // already works in both.
    Window* w = AddWindow(std::move(record));
    HWND hwnd = w->hwnd;
    if (parent)
        parent->children.push_back(hwnd);

    CreateInfo info{hwndParent, pszClass, pszName, flStyle, x, y, cx, cy,
                    hwndOwner, hwndInsertBehind, id, pCtlData, pPresParams};
    QWidget* parentWidget = parent ? ChildArea(*parent) : nullptr;
    QWidget* host = cls->factory ? cls->factory(*w, info, parentWidget) : CreateGenericHost(*w, parentWidget);
    if (!host) {
        // Without a widget the record is withdrawn, also from the parent's children, and no
        // message is sent.
        RemoveWindow(hwnd);
        return NULLHANDLE;
    }
    // Qt resets the window flags when a widget is given a parent without them, so the factory's
    // flags are passed along.
    if (host->parentWidget() != parentWidget)
        host->setParent(parentWidget, host->windowFlags());
    host->setProperty(kHwndProperty, QVariant::fromValue<qulonglong>(hwnd));
    w->host = host;
    if (host->isWindow() && host->windowTitle().isEmpty())
        host->setWindowTitle(FromCp850(w->text.c_str()));
    // Has to follow the parenting above, which decides whether the position counts from the
    // desktop area or from the parent.
    PlaceHost(*w, x, y, cx, cy);
    // Children are shown with their parent unless hidden now.
    host->setVisible(false);
    host->setEnabled(!(flStyle & WS_DISABLED));

    if (Dispatch(hwnd, WM_CREATE, pCtlData, MPVOID) != MRFROMLONG(0)) {
        // The procedure refused: no WM_DESTROY for a window that never was,
        // but children it made in the meantime are destroyed properly.
        if (Window* self = FromHandle(hwnd)) {
            // Keeps the children's WM_DESTROY handlers from destroying this window while it is
            // being taken down.
            self->destroying = true;
            // Copied because each destroyed child removes itself from the original list.
            std::vector<HWND> children = self->children;
            for (HWND child : children)
                WinDestroyWindow(child);
            QPointer<QWidget> widget = self->host;
            RemoveWindow(hwnd);
            delete widget.data();
        }
        return NULLHANDLE;
    }
    // Reads the record's style and not flStyle, so a WinShowWindow call during WM_CREATE has its
    // effect. The procedure may also have destroyed the window, hence the lookups here and in the
    // return.
    if (Window* self = FromHandle(hwnd); self && self->host && (self->style & WS_VISIBLE))
        self->host->setVisible(true);
    return FromHandle(hwnd) ? hwnd : NULLHANDLE;
}

BOOL WinDestroyWindow(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    if (!w || w->destroying || !OnWindowThread())
        return FALSE;
    // The widget's deletion is deferred because this call may come from one of its own event
    // handlers.
    return DestroyWindow(*w, true) ? TRUE : FALSE;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow)
{
    Window* w = FromHandle(hwnd);
    if (!w || !w->host)
        return FALSE;
    // The style bit records the window's own wish, which stays set while an ancestor is hidden.
    if (fShow)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~WS_VISIBLE;
    w->host->setVisible(fShow != FALSE);
    return TRUE;
}

// True only if the window and all its ancestors have WS_VISIBLE. The climb ends at the desktop,
// for which FromHandle gives null.
BOOL WinIsWindowVisible(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    if (!w || !(w->style & WS_VISIBLE))
        return FALSE;
    Window* parent = FromHandle(w->parent);
    return parent ? WinIsWindowVisible(parent->hwnd) : TRUE;
}

BOOL WinIsWindow(HAB, HWND hwnd)
{
    return FromHandle(hwnd) ? TRUE : FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable)
{
    Window* w = FromHandle(hwnd);
    if (!w)
        return FALSE;
    if (fEnable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (w->host)
        w->host->setEnabled(fEnable != FALSE);
    return TRUE;
}

// Offsets count in the class's bytes, although each slot holds a whole pointer: with 8 bytes of
// window data, 0 and 4 reach slots 0 and 1, while 2 and 8 are refused.
BOOL WinSetWindowPtr(HWND hwnd, LONG lb, PVOID pp)
{
    Window* w = FromHandle(hwnd);
    if (!w || lb < 0 || lb % 4 != 0 || static_cast<size_t>(lb / 4) >= w->words.size())
        return FALSE;
    w->words[lb / 4] = reinterpret_cast<uintptr_t>(pp);
    return TRUE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG lb)
{
    Window* w = FromHandle(hwnd);
    if (!w || lb < 0 || lb % 4 != 0 || static_cast<size_t>(lb / 4) >= w->words.size())
        return nullptr;
    return reinterpret_cast<PVOID>(w->words[lb / 4]);
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index)
{
    Window* w = FromHandle(hwnd);
    if (!w)
        return 0;
    if (index == QWS_ID)
        return static_cast<USHORT>(w->id);
    // Only the low 16 bits of the slot are returned: 0x12345 gives 0x2345.
    if (index >= 0 && index % 4 == 0 && static_cast<size_t>(index / 4) < w->words.size())
        return static_cast<USHORT>(w->words[index / 4]);
    return 0;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd)
{
    Window* w = FromHandle(hwnd);
    if (!w)
        return NULLHANDLE;
    switch (cmd) {
    case QW_PARENT:
        return w->parent;
    case QW_OWNER:
        // The owner may have been destroyed since creation, so its handle is checked before it is
        // handed out.
        return FromHandle(w->owner) ? w->owner : NULLHANDLE;
    case QW_TOP:
    case QW_BOTTOM:
        if (w->children.empty())
            return NULLHANDLE;
        // Order among siblings is that of the children list, so the oldest child counts as the top
        // one and QW_NEXT leads to a younger one.
        return cmd == QW_TOP ? w->children.front() : w->children.back();
    case QW_NEXT:
    case QW_PREV: {
        Window* parent = FromHandle(w->parent);
        // Top-level windows end here, as the desktop has no record with a list of children.
        if (!parent)
            return NULLHANDLE;
        auto& siblings = parent->children;
        auto it = std::find(siblings.begin(), siblings.end(), hwnd);
        if (it == siblings.end())
            return NULLHANDLE;
        if (cmd == QW_NEXT)
            return it + 1 == siblings.end() ? NULLHANDLE : *(it + 1);
        return it == siblings.begin() ? NULLHANDLE : *(it - 1);
    }
    default:
        return NULLHANDLE;
    }
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText)
{
    Window* w = FromHandle(hwnd);
    if (!w)
        return FALSE;
    w->text = pszText ? pszText : "";
    // A hook takes over the display of the text. Without one only a top-level host shows it, as
    // its title; for other children just the record changes.
    if (w->onSetText)
        w->onSetText(*w, w->text);
    else if (w->host && w->host->isWindow())
        w->host->setWindowTitle(FromCp850(w->text.c_str()));
    return TRUE;
}

static std::string CurrentText(Window& w)
{
    return w.onQueryText ? w.onQueryText(w) : w.text;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer)
{
    Window* w = FromHandle(hwnd);
    if (!w || !pchBuffer || cchBufferMax <= 0)
        return 0;
    std::string text = CurrentText(*w);
    // One byte is kept for the terminator: "Hello" with a buffer of 4 copies 3 bytes and returns
    // 3, and a buffer of 1 receives just the terminator.
    size_t n = std::min<size_t>(text.size(), static_cast<size_t>(cchBufferMax - 1));
    memcpy(pchBuffer, text.data(), n);
    pchBuffer[n] = 0;
    return static_cast<LONG>(n);
}

// The terminator is not counted, so a buffer for WinQueryWindowText needs one byte more than this.
LONG WinQueryWindowTextLength(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    return w ? static_cast<LONG>(CurrentText(*w).size()) : 0;
}

BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest)
{
    Window* w = FromHandle(hwnd);
    if (!w || !w->host || !prclDest)
        return FALSE;
    prclDest->xLeft = 0;
    prclDest->yBottom = 0;
    prclDest->xRight = w->host->width();
    prclDest->yTop = w->host->height();
    return TRUE;
}

BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren)
{
    Window* w = FromHandle(hwnd);
    if (!w)
        return FALSE;
    // An empty or inverted rectangle asks for nothing.
    if (prcl && (prcl->xRight <= prcl->xLeft || prcl->yTop <= prcl->yBottom))
        return TRUE;
    InvalidateWindow(*w, prcl);
    // Children are invalidated with a null rectangle, not with the part that prcl covers, and the
    // recursion reaches all their descendants.
    if (fIncludeChildren)
        for (HWND child : w->children)
            WinInvalidateRect(child, nullptr, TRUE);
    return TRUE;
}
