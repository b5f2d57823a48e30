// Push buttons (WC_BUTTON with BS_PUSHBUTTON): a QPushButton labelled with
// the window text, its "~" the mnemonic that default dialog processing
// presses it by (Qt's own Alt shortcut is left out, so that the dialog
// decides); BS_DEFAULT shows it as the default button, BS_NOPOINTERFOCUS
// keeps a click from taking the focus; the focus is always shown. Pressing it (mouse, space bar,
// Enter or the mnemonic) posts WM_COMMAND with its id and CMDSRC_PUSHBUTTON
// to the owner. BM_SETHILITE gives it the look of a button held down, as
// the style draws a pressed one, without touching Qt's own down state:
// clicks, keys and the focus work as ever, and a click does not end the
// look. Other button styles are shown as push buttons.
#include "../dialog/dialog.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace pmwin {
namespace {

class PushButton : public QPushButton {
public:
    explicit PushButton(QWidget* parent) : QPushButton(parent) {}

    void setLabel(const std::string& text)
    {
        setText(MnemonicText(text));
        setShortcut(QKeySequence());
    }

    bool hilite() const { return m_hilite; }
    void setHilite(bool on)
    {
        if (on == m_hilite)
            return;
        m_hilite = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        if (m_hilite) {
            // What QPushButton draws while the mouse holds it down.
            QStylePainter painter(this);
            QStyleOptionButton pressed;
            initStyleOption(&pressed);
            pressed.state |= QStyle::State_Sunken;
            pressed.state &= ~QStyle::State_Raised;
            painter.drawControl(QStyle::CE_PushButton, pressed);
        } else {
            QPushButton::paintEvent(e);
        }
        QStyleOptionButton opt;
        initStyleOption(&opt);
        MarkFocusUnlessStyleDoes(*this, FocusKind::PushButton,
                                 style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, this));
    }

private:
    bool m_hilite = false;
};

MRESULT ButtonWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case kBmClick:
        if (auto* button = HostAs<PushButton>(hwnd); button && button->isEnabled()) {
            button->click();
            return MRFROMLONG(TRUE);
        }
        return MRFROMLONG(FALSE);
    case BM_QUERYHILITE:
        if (auto* button = HostAs<PushButton>(hwnd))
            return MRFROMLONG(button->hilite());
        return MRFROMLONG(FALSE);
    case BM_SETHILITE:
        if (auto* button = HostAs<PushButton>(hwnd)) {
            BOOL fWas = button->hilite();
            button->setHilite(SHORT1FROMMP(mp1) != 0);
            return MRFROMLONG(fWas);
        }
        return MRFROMLONG(FALSE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget* CreateButton(Window& window, const CreateInfo& info, QWidget* parentWidget)
{
    auto* button = new PushButton(parentWidget);
    button->setLabel(window.text);
    button->setAutoDefault(false);
    button->setDefault(info.flStyle & BS_DEFAULT);
    button->setFocusPolicy(info.flStyle & BS_NOPOINTERFOCUS ? Qt::TabFocus : Qt::StrongFocus);
    HWND hwnd = window.hwnd;
    QObject::connect(button, &QPushButton::clicked, button, [hwnd] {
        if (Window* w = FromHandle(hwnd))
            PostCommand(hwnd, static_cast<USHORT>(w->id), CMDSRC_PUSHBUTTON);
    });
    window.onSetText = [](Window& w, const std::string& text) {
        if (auto* b = dynamic_cast<PushButton*>(w.host.data()))
            b->setLabel(text);
    };
    RouteDialogKeys(button);
    return button;
}

} // namespace

void RegisterButtonClass()
{
    RegisterBuiltinClass(WC_BUTTON, ButtonWndProc, CreateButton);
}

} // namespace pmwin
