// Sliders (WC_SLIDER): a shaft with an arm that moves in the increments of
// the primary scale (SLDCDATA control data; SLS_PRIMARYSCALE2 picks scale
// 2), horizontal or vertical (SLS_VERTICAL), home at the bottom or left
// unless SLS_HOMETOP/SLS_HOMERIGHT, the shaft centred or moved to one side
// (SLS_LEFT/SLS_BOTTOM, SLS_RIGHT/SLS_TOP), the part between home and the
// arm filled when SLS_RIBBONSTRIP is set. Ticks (SLM_SETTICKSIZE) and
// scale texts (SLM_SETSCALETEXT) stand on the side of the primary scale:
// scale 1 above or to the right, scale 2 below or to the left. Increments
// are spaced to fill the shaft.
//
// Notifications to the owner, with the arm's increment in the low 16 bits
// of mp2: SLN_SLIDERTRACK while the arm is dragged, at each increment it
// passes; SLN_CHANGE when the arm comes to rest at a new increment (the
// drag ends, a click on the shaft or a key moved it one step); SLN_SETFOCUS
// and SLN_KILLFOCUS. Moving the arm with SLM_SETSLIDERINFO notifies
// nothing. Detents, buttons and owner drawing are not supported.
#include "../dialog/dialog.h"

#include <QAbstractSlider>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace pmwin {
namespace {

constexpr int kArmAlong = 11;   // the arm's extent along the shaft
constexpr int kArmAcross = 17;  // and across it
constexpr int kShaftHalf = 3;   // the shaft is 7 pixels wide
constexpr int kTickGap = 2;     // between the arm's edge and a tick
constexpr int kTextGap = 2;     // between a tick and its text
constexpr int kDefaultIncrements = 10;

MRESULT MrFrom2Short(LONG lo, LONG hi)
{
    return MRFROMLONG(MAKEULONG(static_cast<USHORT>(lo), static_cast<USHORT>(hi)));
}

class Slider : public QAbstractSlider {
public:
    Slider(HWND hwnd, ULONG style, int increments, QWidget* parent)
        : QAbstractSlider(parent), m_hwnd(hwnd), m_style(style), m_ticks(std::max(2, increments), 0)
    {
        setOrientation((style & SLS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
        setRange(0, static_cast<int>(m_ticks.size()) - 1);
        setSingleStep(1);
        setPageStep(std::max(1, static_cast<int>(m_ticks.size()) / 10));
        setTracking(true);
        // The keys that move away from home: up or right unless home is at
        // the top or right.
        setInvertedControls((style & SLS_VERTICAL) ? (style & SLS_HOMETOP) != 0 : (style & SLS_HOMERIGHT) != 0);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractSlider::sliderMoved, this, [this](int v) { notify(SLN_SLIDERTRACK, v); });
        connect(this, &QAbstractSlider::valueChanged, this, [this](int v) {
            if (!isSliderDown())
                notify(SLN_CHANGE, v);
        });
        connect(this, &QAbstractSlider::sliderReleased, this, [this] {
            if (value() != m_valueAtPress)
                notify(SLN_CHANGE, value());
        });
    }

    int increments() const { return static_cast<int>(m_ticks.size()); }

    void setArm(int increment)
    {
        QSignalBlocker quiet(this);
        setValue(std::clamp(increment, 0, maximum()));
        update();
    }

    bool setTickSize(int tick, int length)
    {
        if (tick == SMA_SETALLTICKS) {
            std::fill(m_ticks.begin(), m_ticks.end(), length);
        } else {
            if (tick < 0 || tick >= increments())
                return false;
            m_ticks[tick] = length;
        }
        update();
        return true;
    }
    int tickSize(int tick) const { return tick >= 0 && tick < increments() ? m_ticks[tick] : 0; }

    bool setScaleText(int tick, const QString& text)
    {
        if (tick < 0 || tick >= increments())
            return false;
        if (text.isEmpty())
            m_texts.erase(tick);
        else
            m_texts[tick] = text;
        update();
        return true;
    }
    QString scaleText(int tick) const
    {
        auto it = m_texts.find(tick);
        return it == m_texts.end() ? QString() : it->second;
    }

    // Geometry along and across the shaft, in pixels from the widget's
    // lower-left corner (PM's way), along counted from home.
    int length() const { return orientation() == Qt::Vertical ? height() : width(); }
    int breadth() const { return orientation() == Qt::Vertical ? width() : height(); }
    int margin() const
    {
        int m = kArmAlong / 2 + 1;
        QFontMetrics fm(font());
        for (auto& [tick, text] : m_texts) {
            int half = orientation() == Qt::Vertical ? (fm.height() + 1) / 2 : (fm.horizontalAdvance(text) + 1) / 2;
            m = std::max(m, half);
        }
        return m;
    }
    int alongOf(int increment) const
    {
        int m = margin();
        int span = std::max(0, length() - 1 - 2 * m);
        return m + (increment * span * 2 + (increments() - 1)) / (2 * (increments() - 1));
    }
    int nearestIncrement(int along) const
    {
        int best = 0;
        for (int i = 1; i < increments(); ++i)
            if (std::abs(alongOf(i) - along) < std::abs(alongOf(best) - along))
                best = i;
        return best;
    }
    // The centre line of the shaft, across.
    int shaftCentre() const
    {
        if (m_style & SLS_RIGHT) // also SLS_TOP
            return breadth() - 2 - kArmAcross / 2;
        if (m_style & SLS_LEFT) // also SLS_BOTTOM
            return kArmAcross / 2 + 1;
        return breadth() / 2;
    }
    // Scale 1 on the far side (above, right), scale 2 on the near side.
    bool scaleOnNearSide() const { return (m_style & SLS_PRIMARYSCALE2) != 0; }

    // A PM point of the widget from along/across, and the Qt point of it.
    POINTL pmPoint(int along, int across) const
    {
        bool flipped = orientation() == Qt::Vertical ? (m_style & SLS_HOMETOP) : (m_style & SLS_HOMERIGHT);
        int a = flipped ? length() - 1 - along : along;
        return orientation() == Qt::Vertical ? POINTL{across, a} : POINTL{a, across};
    }
    QPoint qtPoint(int along, int across) const
    {
        POINTL p = pmPoint(along, across);
        return QPoint(p.x, height() - 1 - p.y);
    }
    // The rectangle with both corners included.
    QRect box(int along0, int along1, int across0, int across1) const
    {
        return QRect(qtPoint(along0, across0), qtPoint(along1, across1)).normalized();
    }
    void alongAcrossOf(QPoint qt, int& along, int& across) const
    {
        int pmy = height() - 1 - qt.y();
        int a = orientation() == Qt::Vertical ? pmy : qt.x();
        across = orientation() == Qt::Vertical ? qt.x() : pmy;
        bool flipped = orientation() == Qt::Vertical ? (m_style & SLS_HOMETOP) : (m_style & SLS_HOMERIGHT);
        along = flipped ? length() - 1 - a : a;
    }
    QRect armBox() const
    {
        int a = alongOf(value());
        int c = shaftCentre();
        return box(a - kArmAlong / 2, a + kArmAlong / 2, c - kArmAcross / 2, c + kArmAcross / 2);
    }
    QRect shaftBox() const
    {
        int c = shaftCentre();
        return box(alongOf(0) - kArmAlong / 2, alongOf(maximum()) + kArmAlong / 2, c - kShaftHalf, c + kShaftHalf);
    }

protected:
    void paintEvent(QPaintEvent*) override;

    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton || !isEnabled())
            return QAbstractSlider::mousePressEvent(e);
        e->accept();
        int along, across;
        alongAcrossOf(e->position().toPoint(), along, across);
        m_valueAtPress = value();
        if (armBox().adjusted(-1, -1, 1, 1).contains(e->position().toPoint())) {
            m_grab = along - alongOf(value());
            setSliderDown(true);
        } else if (along > alongOf(value())) {
            triggerAction(SliderSingleStepAdd);
        } else if (along < alongOf(value())) {
            triggerAction(SliderSingleStepSub);
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!isSliderDown())
            return QAbstractSlider::mouseMoveEvent(e);
        e->accept();
        int along, across;
        alongAcrossOf(e->position().toPoint(), along, across);
        setSliderPosition(nearestIncrement(along - m_grab));
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton || !isSliderDown())
            return QAbstractSlider::mouseReleaseEvent(e);
        e->accept();
        setSliderDown(false);
    }
    void focusInEvent(QFocusEvent* e) override
    {
        QAbstractSlider::focusInEvent(e);
        update();
        notify(SLN_SETFOCUS, value());
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QAbstractSlider::focusOutEvent(e);
        update();
        notify(SLN_KILLFOCUS, value());
    }

private:
    void notify(USHORT code, int v) { NotifyOwner(m_hwnd, code, MPFROMSHORT(static_cast<USHORT>(v))); }

    HWND m_hwnd;
    ULONG m_style;
    std::vector<int> m_ticks;
    std::map<int, QString> m_texts;
    int m_grab = 0;
    int m_valueAtPress = 0;
};

void Slider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPalette& pal = palette();
    int c = shaftCentre();

    // Shaft, and the ribbon strip from home to the arm.
    QRect shaft = shaftBox();
    p.fillRect(shaft, pal.color(QPalette::Base));
    if (m_style & SLS_RIBBONSTRIP) {
        int from = alongOf(0) - kArmAlong / 2;
        p.fillRect(box(from, alongOf(value()), c - kShaftHalf + 1, c + kShaftHalf - 1), pal.color(QPalette::Highlight));
    }
    p.setPen(pal.color(QPalette::Dark));
    p.drawRect(shaft.adjusted(0, 0, -1, -1));

    // Ticks and scale texts on the primary scale's side.
    bool near = scaleOnNearSide();
    int edge = near ? c - kArmAcross / 2 - kTickGap : c + kArmAcross / 2 + kTickGap;
    p.setPen(pal.color(QPalette::WindowText));
    for (int i = 0; i < increments(); ++i) {
        int len = m_ticks[i];
        int a = alongOf(i);
        if (len > 0)
            p.fillRect(near ? box(a, a, edge - len + 1, edge) : box(a, a, edge, edge + len - 1),
                       pal.color(QPalette::WindowText));
        auto text = m_texts.find(i);
        if (text == m_texts.end())
            continue;
        int textEdge = near ? edge - len - kTextGap : edge + len + kTextGap;
        QFontMetrics fm(font());
        int half = orientation() == Qt::Vertical ? fm.height() / 2 : fm.horizontalAdvance(text->second) / 2 + 1;
        QRect area = near ? box(a - half, a + half, 0, textEdge) : box(a - half, a + half, textEdge, breadth() - 1);
        int align = orientation() == Qt::Vertical ? ((near ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter)
                                                  : (Qt::AlignHCenter | (near ? Qt::AlignTop : Qt::AlignBottom));
        p.drawText(area, align, text->second);
    }

    // The arm, raised, with a groove across where it points.
    QRect arm = armBox();
    p.fillRect(arm, pal.color(QPalette::Button));
    p.setPen(pal.color(QPalette::Shadow));
    p.drawRect(arm.adjusted(0, 0, -1, -1));
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(arm.topLeft() + QPoint(1, 1), arm.topRight() + QPoint(-1, 1));
    p.drawLine(arm.topLeft() + QPoint(1, 1), arm.bottomLeft() + QPoint(1, -1));
    int a = alongOf(value());
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(qtPoint(a, c - kArmAcross / 2 + 2), qtPoint(a, c + kArmAcross / 2 - 2));
    if (hasFocus()) {
        QPen dots(pal.color(QPalette::WindowText), 1, Qt::DotLine);
        p.setPen(dots);
        p.drawRect(arm.adjusted(2, 2, -3, -3));
    }
}

MRESULT QueryInfo(Slider& s, MPARAM mp1)
{
    USHORT attr = SHORT1FROMMP(mp1);
    USHORT format = SHORT2FROMMP(mp1);
    switch (attr) {
    case SMA_SLIDERARMPOSITION:
        if (format == SMA_INCREMENTVALUE)
            return MRFROMLONG(s.value());
        return MrFrom2Short(s.alongOf(s.value()) - s.alongOf(0), s.alongOf(s.maximum()) - s.alongOf(0));
    case SMA_SHAFTDIMENSIONS:
        return MrFrom2Short(s.alongOf(s.maximum()) - s.alongOf(0) + kArmAlong, 2 * kShaftHalf + 1);
    case SMA_SHAFTPOSITION: {
        QRect shaft = s.shaftBox();
        return MrFrom2Short(shaft.left(), s.height() - 1 - shaft.bottom());
    }
    case SMA_SLIDERARMDIMENSIONS: {
        QRect arm = s.armBox();
        return MrFrom2Short(arm.width(), arm.height());
    }
    default:
        return MRFROMLONG(0);
    }
}

MRESULT SliderWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Slider* s = HostAs<Slider>(hwnd);
    switch (msg) {
    case SLM_SETSLIDERINFO:
        if (!s || SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION)
            return MRFROMLONG(FALSE);
        if (SHORT2FROMMP(mp1) == SMA_INCREMENTVALUE)
            s->setArm(static_cast<int>(LONGFROMMP(mp2)));
        else
            s->setArm(s->nearestIncrement(s->alongOf(0) + static_cast<int>(LONGFROMMP(mp2))));
        return MRFROMLONG(TRUE);
    case SLM_QUERYSLIDERINFO:
        return s ? QueryInfo(*s, mp1) : MRFROMLONG(0);
    case SLM_SETTICKSIZE:
        return MRFROMLONG(s && s->setTickSize(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)) ? TRUE : FALSE);
    case SLM_QUERYTICKSIZE:
        return MRFROMLONG(s ? s->tickSize(SHORT1FROMMP(mp1)) : 0);
    case SLM_SETSCALETEXT: {
        const char* text = static_cast<const char*>(PVOIDFROMMP(mp2));
        return MRFROMLONG(s && s->setScaleText(SHORT1FROMMP(mp1), FromCp850(text ? text : "")) ? TRUE : FALSE);
    }
    case SLM_QUERYSCALETEXT: {
        USHORT cch = SHORT2FROMMP(mp1);
        char* buffer = static_cast<char*>(PVOIDFROMMP(mp2));
        if (!s || !buffer || cch == 0)
            return MRFROMLONG(0);
        std::string text = ToCp850(s->scaleText(SHORT1FROMMP(mp1)));
        size_t n = std::min<size_t>(text.size(), cch - 1u);
        memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return MRFROMLONG(n);
    }
    case SLM_QUERYTICKPOS: {
        int tick = SHORT1FROMMP(mp1);
        if (!s || tick < 0 || tick >= s->increments())
            return MRFROMLONG(0);
        POINTL p = s->pmPoint(s->alongOf(tick), s->shaftCentre());
        return MrFrom2Short(p.x, p.y);
    }
    case SLM_ADDDETENT:
    case SLM_QUERYDETENTPOS:
    case SLM_REMOVEDETENT:
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget* CreateSlider(Window& window, const CreateInfo& info, QWidget* parentWidget)
{
    int increments = kDefaultIncrements;
    ULONG cbData = 0;
    if (info.pCtlData)
        memcpy(&cbData, info.pCtlData, sizeof(cbData));
    if (cbData >= sizeof(SLDCDATA)) {
        SLDCDATA data;
        memcpy(&data, info.pCtlData, sizeof(data));
        USHORT n = (info.flStyle & SLS_PRIMARYSCALE2) ? data.usScale2Increments : data.usScale1Increments;
        if (n > 1)
            increments = n;
    }
    auto* slider = new Slider(window.hwnd, info.flStyle, increments, parentWidget);
    RouteDialogKeys(slider);
    return slider;
}

} // namespace

void RegisterSliderClass()
{
    RegisterBuiltinClass(WC_SLIDER, SliderWndProc, CreateSlider);
}

} // namespace pmwin
