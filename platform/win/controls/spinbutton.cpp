// Numeric spin buttons (WC_SPINBUTTON): a QSpinBox between the limits of
// SPBM_SETLIMITS that wraps around at them, as the old control does.
// SPBS_READONLY fields cannot be typed into but still spin; other fields
// take typed digits, which become the value when SPBM_QUERYVALUE finds
// them valid (SPBQ_UPDATEIFVALID). SPBS_JUST* align the text, SPBS_FASTSPIN
// speeds a held arrow up. Notifications to the owner: SPBN_UPARROW and
// SPBN_DOWNARROW for each step the user spins, SPBN_CHANGE when the value
// changes, SPBN_ENDSPIN when a spin ends (the mouse button or the arrow key
// released, or a wheel step), SPBN_SETFOCUS and SPBN_KILLFOCUS.
// The focus is always shown, read-only fields included. Arrays of texts
// (SPBM_SETARRAY) and servant spin buttons are not supported.
#include "../dialog/dialog.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pmwin {
namespace {

bool IsSpinKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

// The spin button's text field, which shows the spin button's focus (its
// focus proxy) where the style does not: a read-only field has no caret.
class SpinField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QLineEdit::paintEvent(e);
        if (QWidget* spin = parentWidget())
            if (hasFocus() && !StyleShowsFocus(*spin, FocusKind::SpinButton)) {
                QPainter p(this);
                DrawFocusMark(p, rect(), palette());
            }
    }
};

class SpinButton : public QSpinBox {
public:
    SpinButton(HWND hwnd, QWidget* parent) : QSpinBox(parent), m_hwnd(hwnd)
    {
        setLineEdit(new SpinField(this));
        setWrapping(true);
        setRange(0, 0);
        connect(this, &QSpinBox::valueChanged, this,
                [this] { NotifyOwner(m_hwnd, SPBN_CHANGE, MPFROMHWND(m_hwnd)); });
    }

    // The typed text as a value within the limits, if it is one.
    bool typedValue(LONG& value) const
    {
        QString text = cleanText().trimmed();
        bool ok = false;
        long long v = text.toLongLong(&ok);
        if (!ok || v < minimum() || v > maximum())
            return false;
        value = static_cast<LONG>(v);
        return true;
    }

    // Steps asked for by the program, not the user: no arrow notification.
    // One step at a time, so that a spin past a limit wraps around by the
    // steps left over, as a user's spin would.
    void spinBy(int steps)
    {
        m_programSpin = true;
        for (int i = 0; i < std::abs(steps); ++i)
            stepBy(steps > 0 ? 1 : -1);
        m_programSpin = false;
    }

    // Values beyond the limits are clamped, not wrapped.
    void setValueAndText(LONG value)
    {
        setValue(std::clamp<LONG>(value, minimum(), maximum()));
        // The text too, even when the value was already this one.
        lineEdit()->setText(textFromValue(this->value()));
    }

    QLineEdit* editor() const { return lineEdit(); }

    void stepBy(int steps) override
    {
        if (!m_programSpin && steps)
            NotifyOwner(m_hwnd, steps > 0 ? SPBN_UPARROW : SPBN_DOWNARROW, MPFROMHWND(m_hwnd));
        QSpinBox::stepBy(steps);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        QStyleOptionSpinBox opt;
        initStyleOption(&opt);
        QStyle::SubControl hit = style()->hitTestComplexControl(QStyle::CC_SpinBox, &opt, e->position().toPoint(), this);
        m_mouseSpin = e->button() == Qt::LeftButton && (hit == QStyle::SC_SpinBoxUp || hit == QStyle::SC_SpinBoxDown);
        QSpinBox::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        QSpinBox::mouseReleaseEvent(e);
        if (e->button() == Qt::LeftButton && std::exchange(m_mouseSpin, false))
            endSpin();
    }
    void keyReleaseEvent(QKeyEvent* e) override
    {
        QSpinBox::keyReleaseEvent(e);
        // The host repeats a held key as release-press pairs marked as
        // repeats; only the real release ends the spin.
        if (IsSpinKey(e->key()) && !e->isAutoRepeat())
            endSpin();
    }
    void wheelEvent(QWheelEvent* e) override
    {
        int before = value();
        QSpinBox::wheelEvent(e);
        if (value() != before)
            endSpin();
    }
    void focusInEvent(QFocusEvent* e) override
    {
        QSpinBox::focusInEvent(e);
        NotifyOwner(m_hwnd, SPBN_SETFOCUS, MPFROMHWND(m_hwnd));
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QSpinBox::focusOutEvent(e);
        NotifyOwner(m_hwnd, SPBN_KILLFOCUS, MPFROMHWND(m_hwnd));
    }

private:
    void endSpin() { NotifyOwner(m_hwnd, SPBN_ENDSPIN, MPFROMHWND(m_hwnd)); }

    HWND m_hwnd;
    bool m_mouseSpin = false;
    bool m_programSpin = false;
};

// SPBM_QUERYVALUE: mp1 the place for the value (a LONG) or, with a buffer
// size in the low half of mp2, for the text; the high half of mp2 says
// what to do with a typed text.
MRESULT QueryValue(SpinButton& spin, MPARAM mp1, MPARAM mp2)
{
    USHORT cchBuffer = SHORT1FROMMP(mp2);
    USHORT usFlags = SHORT2FROMMP(mp2);
    LONG typed = 0;
    bool valid = spin.typedValue(typed);
    if (valid && usFlags != SPBQ_DONOTUPDATE)
        spin.setValueAndText(typed);
    else if (!valid && usFlags == SPBQ_ALWAYSUPDATE)
        spin.setValueAndText(spin.value());
    LONG value = valid ? typed : spin.value();
    if (!mp1)
        return MRFROMLONG(valid);
    if (cchBuffer == 0) {
        *static_cast<LONG*>(PVOIDFROMMP(mp1)) = value;
    } else {
        std::string text = ToCp850(spin.text());
        size_t n = std::min<size_t>(text.size(), cchBuffer - 1u);
        memcpy(PVOIDFROMMP(mp1), text.data(), n);
        static_cast<char*>(PVOIDFROMMP(mp1))[n] = '\0';
    }
    return MRFROMLONG(valid ? TRUE : FALSE);
}

MRESULT SpinButtonWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    SpinButton* spin = HostAs<SpinButton>(hwnd);
    switch (msg) {
    case SPBM_SETLIMITS:
    case SPBM_OVERRIDESETLIMITS:
        if (!spin)
            return MRFROMLONG(FALSE);
        spin->setRange(static_cast<LONG>(LONGFROMMP(mp2)), static_cast<LONG>(LONGFROMMP(mp1)));
        return MRFROMLONG(TRUE);
    case SPBM_QUERYLIMITS:
        if (!spin)
            return MRFROMLONG(FALSE);
        if (mp1)
            *static_cast<LONG*>(PVOIDFROMMP(mp1)) = spin->maximum();
        if (mp2)
            *static_cast<LONG*>(PVOIDFROMMP(mp2)) = spin->minimum();
        return MRFROMLONG(TRUE);
    case SPBM_SETCURRENTVALUE:
        if (!spin)
            return MRFROMLONG(FALSE);
        spin->setValueAndText(static_cast<LONG>(LONGFROMMP(mp1)));
        return MRFROMLONG(TRUE);
    case SPBM_QUERYVALUE:
        return spin ? QueryValue(*spin, mp1, mp2) : MRFROMLONG(FALSE);
    case SPBM_SPINUP:
    case SPBM_SPINDOWN:
        if (!spin)
            return MRFROMLONG(FALSE);
        spin->spinBy((msg == SPBM_SPINUP ? 1 : -1) * static_cast<int>(LONGFROMMP(mp1)));
        return MRFROMLONG(TRUE);
    case SPBM_SETTEXTLIMIT:
        if (!spin)
            return MRFROMLONG(FALSE);
        spin->editor()->setMaxLength(SHORT1FROMMP(mp1));
        return MRFROMLONG(TRUE);
    case SPBM_SETMASTER:
        return MRFROMLONG(TRUE);
    case SPBM_SETARRAY:
        return MRFROMLONG(FALSE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget* CreateSpinButton(Window& window, const CreateInfo& info, QWidget* parentWidget)
{
    auto* spin = new SpinButton(window.hwnd, parentWidget);
    ULONG just = info.flStyle & SPBS_JUSTCENTER;
    Qt::Alignment align = just == SPBS_JUSTCENTER ? Qt::AlignHCenter
                          : just == SPBS_JUSTRIGHT ? Qt::AlignRight : Qt::AlignLeft;
    spin->setAlignment(align | Qt::AlignVCenter);
    spin->setAccelerated(info.flStyle & SPBS_FASTSPIN);
    // Read-only is the text's, not the spin button's: it still spins.
    spin->editor()->setReadOnly(info.flStyle & SPBS_READONLY);
    spin->setFrame(!(info.flStyle & SPBS_NOBORDER));
    spin->setFocusPolicy(Qt::StrongFocus);
    spin->setKeyboardTracking(true);
    // Qt fills the field only when it is first shown.
    spin->setValueAndText(0);
    window.onQueryText = [](Window& w) {
        auto* s = dynamic_cast<SpinButton*>(w.host.data());
        return s ? ToCp850(s->text()) : w.text;
    };
    RouteDialogKeys(spin);
    return spin;
}

} // namespace

void RegisterSpinButtonClass()
{
    RegisterBuiltinClass(WC_SPINBUTTON, SpinButtonWndProc, CreateSpinButton);
}

} // namespace pmwin
