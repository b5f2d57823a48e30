// Keys that belong to the dialog, pressed while a Qt control has the
// keyboard: they become WM_CHAR for the control's window, whose procedure
// passes them on to its owner, the dialog, as the keys of any window do.
// Qt never sees them, so its own Tab chain and default buttons stay idle.
#include "dialog.h"

#include "../qt/keys.h"

#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace pmwin {
namespace {

bool IsDialogKey(const QKeyEvent& e)
{
    switch (e.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return !(e.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    default:
        // Alt with a character: a mnemonic. AltGr (another layout level)
        // is no Alt here.
        return (e.modifiers() & Qt::AltModifier) && !(e.modifiers() & Qt::ControlModifier) && !e.text().isEmpty();
    }
}

class DialogKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!IsDialogKey(*key))
            return false;
        Window* w = FromWidget(qobject_cast<QWidget*>(watched));
        if (!w)
            return false;
        MPARAM mp1, mp2;
        if (TranslateKey(*key, mp1, mp2))
            WinSendMsg(w->hwnd, WM_CHAR, mp1, mp2);
        return true;
    }
};

} // namespace

void RouteDialogKeys(QWidget* widget)
{
    if (!widget)
        return;
    widget->installEventFilter(new DialogKeyFilter(widget));
}

} // namespace pmwin
