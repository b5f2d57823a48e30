// The frame window class (WC_FRAME): a top-level Qt window whose title bar
// shows the window text, with a system menu (its Close becomes WM_CLOSE),
// an optional minimise button, an icon (WM_SETICON) and a menu bar that
// WM_UPDATEFRAME shows. Children go into the client area below the menu
// bar; PM positions count from its lower-left corner.
#include "dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>

namespace pmwin {
namespace {

class FrameHost : public QWidget {
public:
    explicit FrameHost(QWidget* parent) : QWidget(parent), m_client(new QWidget(this))
    {
        setFont(DialogFont());
        setAutoFillBackground(true);
        // Tab and the focus belong to the window system's dialog processing.
        setFocusPolicy(Qt::NoFocus);
        m_client->setFocusPolicy(Qt::NoFocus);
    }

    QWidget* client() const { return m_client; }
    QMenuBar* menuBar() const { return m_menuBar.data(); }
    void setMenuBar(QMenuBar* bar) { m_menuBar = bar; }

    void layoutParts()
    {
        int menuHeight = menuBarHeight();
        if (m_menuBar) {
            m_menuBar->setGeometry(0, 0, width(), menuHeight);
            m_menuBar->setVisible(menuHeight > 0);
        }
        m_client->setGeometry(0, menuHeight, width(), height() - menuHeight);
    }

    int menuBarHeight() const
    {
        return m_menuBar && m_showMenu ? m_menuBar->sizeHint().height() : 0;
    }
    void setShowMenu(bool show) { m_showMenu = show; }

protected:
    void resizeEvent(QResizeEvent*) override { layoutParts(); }

    // The system menu's Close (or the window manager's close button) is a
    // command for the window's procedure to decide on, not a Qt close.
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        if (Window* w = FromWidget(this))
            WinPostMsg(w->hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
    }

    // A window shown after its focus window was chosen (a dialog gets its
    // focus during WM_INITDLG, while still hidden) takes the keyboard now.
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        Window* focus = FromHandle(WinQueryFocus(HWND_DESKTOP));
        if (focus && focus->host && isAncestorOf(focus->host)) {
            if (isWindow())
                activateWindow();
            focus->host->setFocus(Qt::OtherFocusReason);
        }
    }

    bool focusNextPrevChild(bool) override { return false; }

private:
    QWidget* m_client;
    QPointer<QMenuBar> m_menuBar; // the menu window's host; it may go first
    bool m_showMenu = false;
};

FrameHost* HostOf(Window& frame)
{
    return dynamic_cast<FrameHost*>(frame.host.data());
}

Qt::WindowFlags FlagsFor(ULONG frameFlags, bool owned)
{
    Qt::WindowFlags flags = (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if (frameFlags & FCF_TITLEBAR)
        flags |= Qt::WindowTitleHint;
    if (frameFlags & FCF_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (frameFlags & FCF_MINBUTTON)
        flags |= Qt::WindowMinimizeButtonHint;
    if (frameFlags & FCF_MAXBUTTON)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// Fixed-size frames (no sizing border) keep the size their window has.
void FixSize(Window& frame, QWidget* host)
{
    FrameData* data = FrameDataOf(frame.hwnd);
    if (data && !(data->frameFlags & FCF_SIZEBORDER))
        host->setFixedSize(host->size());
}

QWidget* CreateFrameHost(Window& window, const CreateInfo& info, QWidget* parentWidget)
{
    auto* host = new FrameHost(parentWidget);
    auto data = std::make_unique<FrameData>();
    data->frameFlags = FCF_TITLEBAR | FCF_SYSMENU;
    window.extension = std::move(data);
    window.childArea = host->client();
    if (!parentWidget)
        host->setWindowFlags(FlagsFor(FCF_TITLEBAR | FCF_SYSMENU, FromHandle(info.hwndOwner) != nullptr));
    // The client area has its size before any child is placed in it: a
    // hidden window learns of its own size only when it is shown.
    host->resize(std::max<LONG>(info.cx, 0), std::max<LONG>(info.cy, 0));
    host->layoutParts();
    host->setWindowTitle(FromCp850(info.pszName ? info.pszName : ""));
    window.onSetText = [](Window& w, const std::string& text) {
        if (w.host)
            w.host->setWindowTitle(FromCp850(text.c_str(), static_cast<long>(text.size())));
    };
    RouteDialogKeys(host);
    return host;
}

} // namespace

FrameData::~FrameData()
{
    // The window goes while its modal loop runs: end the loop and give the
    // owner back its input.
    if (hwndDisabledOwner)
        WinEnableWindow(hwndDisabledOwner, TRUE);
    if (modal) {
        modal->ended = true;
        modal->result = DID_ERROR;
        if (modal->loop)
            modal->loop->exit();
    }
}

FrameData* FrameDataOf(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    return w ? dynamic_cast<FrameData*>(w->extension.get()) : nullptr;
}

void SetFrameFlags(Window& frame, ULONG frameFlags)
{
    FrameData* data = FrameDataOf(frame.hwnd);
    FrameHost* host = HostOf(frame);
    if (!data || !host)
        return;
    data->frameFlags = frameFlags;
    if (host->isWindow()) {
        bool visible = host->isVisible();
        QRect geometry = host->geometry();
        host->setWindowFlags(FlagsFor(frameFlags, FromHandle(frame.owner) != nullptr));
        host->setGeometry(geometry);
        if (visible)
            host->show();
    }
    FixSize(frame, host);
}

QMenuBar* FrameMenuBar(Window& frame)
{
    FrameHost* host = HostOf(frame);
    return host ? host->menuBar() : nullptr;
}

void SetFrameMenuBar(Window& frame, QMenuBar* bar)
{
    FrameHost* host = HostOf(frame);
    if (!host)
        return;
    if (bar) {
        bar->setParent(host);
        bar->hide();
    }
    host->setMenuBar(bar);
}

void UpdateFrameLayout(Window& frame)
{
    FrameHost* host = HostOf(frame);
    FrameData* data = FrameDataOf(frame.hwnd);
    if (!host || !data)
        return;
    int before = host->menuBarHeight();
    host->setShowMenu(data->menuShown && host->menuBar());
    int after = host->menuBarHeight();
    if (after != before) {
        // The client area keeps its size and the frame its lower edge, as
        // positions count from the bottom.
        QRect g = host->geometry();
        int delta = after - before;
        host->setMinimumSize(0, 0);
        host->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        host->setGeometry(g.x(), g.y() - delta, g.width(), g.height() + delta);
        FixSize(frame, host);
    }
    host->layoutParts();
}

MRESULT FrameWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Window* w = FromHandle(hwnd);
    FrameData* data = FrameDataOf(hwnd);
    if (!w || !data)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_SYSCOMMAND:
        if (SHORT1FROMMP(mp1) == SC_CLOSE) {
            WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
            return MRFROMLONG(0);
        }
        return MRFROMLONG(0);
    case WM_SETICON: {
        data->hptrIcon = static_cast<HPOINTER>(reinterpret_cast<uintptr_t>(mp1));
        if (w->host)
            w->host->setWindowIcon(PointerIcon(data->hptrIcon));
        return MRFROMLONG(TRUE);
    }
    case WM_UPDATEFRAME:
        if (LONGFROMMP(mp1) & FCF_MENU) {
            data->menuShown = FromHandle(data->hwndMenu) != nullptr;
            if (data->menuShown)
                data->frameFlags |= FCF_MENU;
        }
        UpdateFrameLayout(*w);
        return MRFROMLONG(TRUE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

void RegisterFrameClass()
{
    RegisterBuiltinClass(WC_FRAME, FrameWndProc, CreateFrameHost);
}

} // namespace pmwin
