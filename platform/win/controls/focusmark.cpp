// The platform's own sign of the keyboard focus, for controls whose Qt
// style shows none: a dotted rectangle along the inside of the control, as
// the slider draws around its arm. Whether a style shows the focus on a
// kind of control is found by drawing that control with and without the
// focus state once per style, so styles that do (Fusion's highlighted
// field frames, the Windows style's dotted button rectangle) keep their own.
#include "../dialog/dialog.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionSpinBox>
#include <QVariant>

namespace pmwin {
namespace {

// Big enough for every style's bevels and frames.
constexpr QSize kProbeSize(64, 28);

// The control drawn with the widget's own options, focused or not.
QImage Drawn(const QWidget& widget, FocusKind kind, bool focused)
{
    QImage image(kProbeSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QStyle* style = widget.style();
    auto prepare = [&](QStyleOption& opt) {
        opt.initFrom(&widget);
        opt.rect = QRect(QPoint(0, 0), kProbeSize);
        opt.state.setFlag(QStyle::State_HasFocus, focused);
    };
    switch (kind) {
    case FocusKind::PushButton: {
        QStyleOptionButton opt;
        prepare(opt);
        opt.text = QStringLiteral("Play");
        style->drawControl(QStyle::CE_PushButton, &opt, &p, &widget);
        break;
    }
    case FocusKind::SpinButton: {
        QStyleOptionSpinBox opt;
        prepare(opt);
        opt.frame = true;
        opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp |
                          QStyle::SC_SpinBoxDown;
        opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        style->drawComplexControl(QStyle::CC_SpinBox, &opt, &p, &widget);
        break;
    }
    case FocusKind::EntryField: {
        QStyleOptionFrame opt;
        prepare(opt);
        opt.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &widget);
        style->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, &widget);
        break;
    }
    }
    return image;
}

} // namespace

bool StyleShowsFocus(const QWidget& widget, FocusKind kind)
{
    // Kept on the style, so that it goes with it; some styles show the
    // focus only after it moved by keyboard, hence two answers.
    QStyle* style = widget.style();
    bool keyboard = widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
    QByteArray name = "pmwin.showsFocus." + QByteArray::number(int(kind)) + (keyboard ? ".keyboard" : "");
    QVariant known = style->property(name.constData());
    if (known.isValid())
        return known.toBool();
    bool shows = Drawn(widget, kind, true) != Drawn(widget, kind, false);
    style->setProperty(name.constData(), shows);
    return shows;
}

void DrawFocusMark(QPainter& p, const QRect& inside, const QPalette& palette)
{
    QPen dots(palette.color(QPalette::WindowText), 1, Qt::DotLine);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(dots);
    p.setBrush(Qt::NoBrush);
    p.drawRect(inside.adjusted(0, 0, -1, -1));
    p.restore();
}

void MarkFocusUnlessStyleDoes(QWidget& widget, FocusKind kind, const QRect& inside)
{
    if (!widget.hasFocus() || StyleShowsFocus(widget, kind))
        return;
    QPainter p(&widget);
    DrawFocusMark(p, inside, widget.palette());
}

} // namespace pmwin
