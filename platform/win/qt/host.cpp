// The generic host widget of a window of a program class: it shows the
// window's backing image, which has the device's pixels, and turns its Qt
// events into messages, one small handler per event kind.
#include "../internal.h"
#include "keys.h"

#include <startup.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pmwin {
namespace {

// What an image shows before the window has painted it.
constexpr QRgb kUnpainted = 0xFFCCCCCC;

class HostWidget : public QWidget {
public:
    HostWidget(HWND hwnd, QWidget* parent) : QWidget(parent), m_hwnd(hwnd)
    {
        // The window system decides the focus (WinSetFocus); Qt's click and
        // Tab focus would fight it.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }

    HWND hwnd() const { return m_hwnd; }

    // The image always covers the device pixels of the widget as it lies
    // now; a resize keeps the old picture at the lower-left corner, where
    // PM coordinates start, unless the scale factor changed with it.
    QImage& backing()
    {
        DeviceGrid grid = currentGrid();
        if (m_image.isNull() || grid != m_grid) {
            QImage next(grid.deviceWidth(), grid.deviceHeight(), QImage::Format_RGB32);
            next.fill(kUnpainted);
            if (!m_image.isNull() && grid.scale == m_grid.scale) {
                QPainter p(&next);
                p.drawImage(0, next.height() - m_image.height(), m_image);
            }
            m_image = std::move(next);
            m_grid = grid;
            m_invalid = QRect(0, 0, width(), height());
        }
        return m_image;
    }
    const DeviceGrid& grid()
    {
        backing();
        return m_grid;
    }

    bool needsPaint() const { return !m_invalid.isEmpty(); }
    // Adds to the area waiting for a WM_PAINT, in units from the lower-left
    // corner.
    void invalidate(const QRect& units) { m_invalid |= units & QRect(0, 0, width(), height()); }
    // The invalid area goes to the WM_PAINT being sent, so a procedure that
    // never begins painting is not asked again at every paint; a paint
    // begun with nothing invalid covers the whole window.
    void startPaint()
    {
        m_painting |= m_invalid;
        m_invalid = QRegion();
    }
    QRegion validate()
    {
        QRegion area = m_painting | m_invalid;
        m_painting = m_invalid = QRegion();
        return area.isEmpty() ? QRegion(0, 0, width(), height()) : area;
    }
    void endPaint() { m_painting = QRegion(); }
    bool m_buttonDown = false;

protected:
    bool event(QEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    // Where the widget lies on its window's device pixels. Only the
    // fractions of its corner's place matter: a move by whole pixels
    // leaves the picture as it is.
    DeviceGrid currentGrid() const
    {
        DeviceGrid g;
        g.scale = devicePixelRatioF();
        QPointF corner = mapTo(window(), QPointF(0, 0)) * g.scale;
        g.left = corner.x() - std::floor(corner.x());
        g.top = corner.y() - std::floor(corner.y());
        g.width = width();
        g.height = height();
        return g;
    }

    HWND m_hwnd;
    QImage m_image;
    DeviceGrid m_grid;
    QRegion m_invalid; // everything, once the image exists
    QRegion m_painting; // handed to the WM_PAINT being sent
};

MPARAM PointParam(const HostWidget& host, QPointF pos)
{
    int x = static_cast<int>(pos.x());
    int y = host.height() - 1 - static_cast<int>(pos.y());
    return MPFROM2SHORT(static_cast<SHORT>(x), static_cast<SHORT>(y));
}

MPARAM MouseFlagsParam(Qt::KeyboardModifiers mods)
{
    return MPFROM2SHORT(0, ModifierFlags(mods));
}

bool OnPaint(HostWidget& host, QEvent*)
{
    if (Window* w = FromHandle(host.hwnd()))
        PaintNow(*w);
    QPainter p(&host);
    const QImage& image = host.backing();
    // Pixel for pixel, from the device pixel edge nearest the widget's
    // corner, which is where Qt starts the widget at a fractional scale.
    QTransform device = p.deviceTransform();
    double scale = device.m11() > 0 ? device.m11() : 1;
    QPointF corner((DeviceGrid::Round(device.dx()) - device.dx()) / scale,
                   (DeviceGrid::Round(device.dy()) - device.dy()) / scale);
    p.drawImage(QRectF(corner, QSizeF(image.width() / scale, image.height() / scale)), image);
    return true;
}

bool OnResize(HostWidget& host, QEvent* e)
{
    auto* re = static_cast<QResizeEvent*>(e);
    host.backing();
    host.update();
    QSize old = re->oldSize().isValid() ? re->oldSize() : QSize(0, 0);
    Dispatch(host.hwnd(), WM_SIZE, MPFROM2SHORT(old.width(), old.height()),
             MPFROM2SHORT(re->size().width(), re->size().height()));
    return true;
}

bool OnKey(HostWidget& host, QEvent* e)
{
    auto* ke = static_cast<QKeyEvent*>(e);
    ke->accept();
    MPARAM mp1, mp2;
    if (TranslateKey(*ke, mp1, mp2))
        Dispatch(host.hwnd(), WM_CHAR, mp1, mp2);
    return true;
}

bool OnButtonDown(HostWidget& host, QEvent* e)
{
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::LeftButton)
        return false;
    host.m_buttonDown = true;
    Dispatch(host.hwnd(), WM_BUTTON1DOWN, PointParam(host, me->position()), MouseFlagsParam(me->modifiers()));
    return true;
}

// A click is a press and a release of button 1 inside the window.
bool OnButtonUp(HostWidget& host, QEvent* e)
{
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::LeftButton)
        return false;
    bool click = host.m_buttonDown && host.rect().contains(me->position().toPoint());
    host.m_buttonDown = false;
    HWND hwnd = host.hwnd();
    MPARAM pos = PointParam(host, me->position());
    MPARAM flags = MouseFlagsParam(me->modifiers());
    Dispatch(hwnd, WM_BUTTON1UP, pos, flags);
    if (click)
        Dispatch(hwnd, WM_BUTTON1CLICK, pos, flags);
    return true;
}

struct EventHandler {
    QEvent::Type type;
    bool (*handle)(HostWidget&, QEvent*);
};

const EventHandler kHandlers[] = {
    {QEvent::Paint, OnPaint},
    {QEvent::Resize, OnResize},
    {QEvent::KeyPress, OnKey},
    {QEvent::KeyRelease, OnKey},
    {QEvent::MouseButtonPress, OnButtonDown},
    {QEvent::MouseButtonDblClick, OnButtonDown},
    {QEvent::MouseButtonRelease, OnButtonUp},
};

bool HostWidget::event(QEvent* e)
{
    auto it = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                           [e](const EventHandler& h) { return h.type == e->type(); });
    // A window already destroyed (its widget awaiting deletion) gets nothing.
    if (it != std::end(kHandlers) && FromHandle(m_hwnd) && it->handle(*this, e))
        return true;
    return QWidget::event(e);
}

HostWidget* GenericHost(Window& window)
{
    return dynamic_cast<HostWidget*>(window.host.data());
}

} // namespace

QWidget* CreateGenericHost(Window& window, QWidget* parentWidget)
{
    return new HostWidget(window.hwnd, parentWidget);
}

QImage* BackingImage(Window& window)
{
    HostWidget* host = GenericHost(window);
    return host ? &host->backing() : nullptr;
}

const DeviceGrid* BackingGrid(Window& window)
{
    HostWidget* host = GenericHost(window);
    return host ? &host->grid() : nullptr;
}

void InvalidateWindow(Window& window, const RECTL* prcl)
{
    HostWidget* host = GenericHost(window);
    if (!host) {
        UpdateHost(window);
        return;
    }
    host->backing();
    QRect units = prcl ? QRect(QPoint(prcl->xLeft, prcl->yBottom), QPoint(prcl->xRight - 1, prcl->yTop - 1))
                       : QRect(0, 0, host->width(), host->height());
    host->invalidate(units);
    QRegion area(units);
    UpdateHost(window, &area);
}

QRegion ValidateWindow(Window& window)
{
    HostWidget* host = GenericHost(window);
    if (!host)
        return {};
    host->backing();
    return host->validate();
}

bool PaintNow(Window& window)
{
    HostWidget* host = GenericHost(window);
    if (!host)
        return false;
    host->backing();
    if (!host->needsPaint())
        return false;
    host->startPaint();
    QPointer<HostWidget> alive(host);
    Dispatch(window.hwnd, WM_PAINT, MPVOID, MPVOID);
    if (alive)
        alive->endPaint();
    startup::EndFirstWindow();
    return true;
}

void UpdateHost(Window& window, const QRegion* pArea)
{
    if (!window.host)
        return;
    if (!pArea) {
        window.host->update();
        return;
    }
    // Qt counts from the top. One unit more all round, so that however Qt
    // rounds the area to device pixels at a fractional scale, every pixel
    // drawn for it reaches the screen.
    const int height = window.host->height();
    QRegion shown;
    for (const QRect& r : *pArea)
        shown |= QRect(r.x() - 1, height - r.y() - r.height() - 1, r.width() + 2, r.height() + 2);
    window.host->update(shown);
}

std::vector<HWND> ProgramClassWindows()
{
    std::vector<HWND> windows;
    if (!App())
        return windows;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* host = dynamic_cast<HostWidget*>(widget))
            windows.push_back(host->hwnd());
    return windows;
}

void FlushPaints()
{
    for (HWND hwnd : ProgramClassWindows())
        if (Window* w = FromHandle(hwnd))
            PaintNow(*w);
}

} // namespace pmwin
