// Static controls (WC_STATIC): SS_TEXT as a label aligned by its DT_*
// flags (DT_WORDBREAK wraps), SS_GROUPBOX as a group box titled with the
// text, SS_BITMAP and SS_ICON showing the resource the text names ("#1"),
// at its own size from the control's lower-left corner. Statics take
// neither the focus nor the mouse, and group boxes lie below the controls
// they surround.
#include "../dialog/dialog.h"

#include <QGroupBox>
#include <QLabel>

namespace pmwin {
namespace {

constexpr ULONG kTypeMask = 0x007F;

ULONG ResourceId(const std::string& text)
{
    return text.size() > 1 && text[0] == '#' ? static_cast<ULONG>(strtoul(text.c_str() + 1, nullptr, 10)) : 0;
}

Qt::Alignment AlignmentOf(ULONG style)
{
    Qt::Alignment a = (style & DT_CENTER) ? Qt::AlignHCenter : (style & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    a |= (style & DT_VCENTER) ? Qt::AlignVCenter : (style & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    return a;
}

void ShowText(QWidget* widget, ULONG style, const std::string& text)
{
    QString shown = FromCp850(text.c_str(), static_cast<long>(text.size()));
    if (auto* box = dynamic_cast<QGroupBox*>(widget))
        box->setTitle(shown);
    else if (auto* label = dynamic_cast<QLabel*>(widget); label && (style & kTypeMask) == SS_TEXT)
        label->setText(shown);
}

// A picture keeps the control's lower-left corner and takes its own size.
void FitPicture(Window& w)
{
    auto* label = dynamic_cast<QLabel*>(w.host.data());
    if (!label || label->pixmap().isNull())
        return;
    QSize size = label->pixmap().deviceIndependentSize().toSize();
    QRect g = label->geometry();
    label->setGeometry(g.x(), g.bottom() + 1 - size.height(), size.width(), size.height());
}

MRESULT StaticWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        if (Window* w = FromHandle(hwnd))
            FitPicture(*w);
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget* CreateStatic(Window& window, const CreateInfo& info, QWidget* parentWidget)
{
    ULONG type = info.flStyle & kTypeMask;
    QWidget* widget;
    if (type == SS_GROUPBOX) {
        widget = new QGroupBox(parentWidget);
    } else {
        auto* label = new QLabel(parentWidget);
        label->setAlignment(AlignmentOf(info.flStyle));
        label->setWordWrap(info.flStyle & DT_WORDBREAK);
        label->setTextFormat(Qt::PlainText);
        if (type == SS_BITMAP)
            label->setPixmap(BitmapResource(ResourceId(window.text)));
        else if (type == SS_ICON)
            label->setPixmap(IconResource(ResourceId(window.text)).pixmap(40, 40));
        widget = label;
    }
    widget->setFocusPolicy(Qt::NoFocus);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    window.onSetText = [](Window& w, const std::string& text) { ShowText(w.host, w.style, text); };
    ShowText(widget, info.flStyle, window.text);
    if (type == SS_GROUPBOX)
        widget->lower();
    return widget;
}

} // namespace

void RegisterStaticClass()
{
    RegisterBuiltinClass(WC_STATIC, StaticWndProc, CreateStatic);
}

} // namespace pmwin
