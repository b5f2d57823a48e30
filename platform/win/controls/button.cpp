// Push buttons (WC_BUTTON with BS_PUSHBUTTON): a QPushButton labelled with
// the window text, its "~" the mnemonic that default dialog processing
// presses it by (Qt's own Alt shortcut is left out, so that the dialog
// decides); BS_DEFAULT shows it as the default button, BS_NOPOINTERFOCUS
// keeps a click from taking the focus; the focus is always shown. Pressing it (mouse, space bar,
// Enter or the mnemonic) posts WM_COMMAND with its id and CMDSRC_PUSHBUTTON
// to the owner. Other button styles are shown as push buttons.
#include "../dialog/dialog.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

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

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPushButton::paintEvent(e);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        MarkFocusUnlessStyleDoes(*this, FocusKind::PushButton,
                                 style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, this));
    }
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
