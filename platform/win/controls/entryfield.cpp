// Entry fields (WC_ENTRYFIELD): a QLineEdit holding the window text. The
// text limit is 255 characters unless EM_SETTEXTLIMIT says otherwise, and
// only characters of the code page are accepted, so whatever the field
// shows can be read back exactly. ES_READONLY, ES_LEFT/CENTER/RIGHT and
// ES_MARGIN (the frame) as their names say; the field always scrolls. The
// focus is always shown, not only by the blinking caret.
// Notifications to the owner: EN_CHANGE, EN_SETFOCUS, EN_KILLFOCUS.
#include "../dialog/dialog.h"

#include <codepage.h>

#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

#include <algorithm>
#include <utility>

namespace pmwin {
namespace {

constexpr int kDefaultTextLimit = 255;

class CodePageValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override
    {
        for (char32_t ch : input.toUcs4())
            if (!base::ToCodePageChar(ch))
                return Invalid;
        return Acceptable;
    }
};

class EntryField : public QLineEdit {
public:
    EntryField(HWND hwnd, QWidget* parent) : QLineEdit(parent), m_hwnd(hwnd)
    {
        setValidator(new CodePageValidator(this));
        setMaxLength(kDefaultTextLimit);
        connect(this, &QLineEdit::textChanged, this, [this] {
            m_changed = true;
            NotifyOwner(m_hwnd, EN_CHANGE, MPFROMHWND(m_hwnd));
        });
    }

    bool takeChanged() { return std::exchange(m_changed, false); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QLineEdit::paintEvent(e);
        // Inside the frame, clear of the text: the caret alone blinks away.
        QStyleOptionFrame opt;
        initStyleOption(&opt);
        QRect inside = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
        MarkFocusUnlessStyleDoes(*this, FocusKind::EntryField, inside.adjusted(-1, -1, 1, 1) & rect());
    }
    void focusInEvent(QFocusEvent* e) override
    {
        QLineEdit::focusInEvent(e);
        NotifyOwner(m_hwnd, EN_SETFOCUS, MPFROMHWND(m_hwnd));
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        NotifyOwner(m_hwnd, EN_KILLFOCUS, MPFROMHWND(m_hwnd));
    }

private:
    HWND m_hwnd;
    bool m_changed = false;
};

MRESULT EntryFieldWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    EntryField* field = HostAs<EntryField>(hwnd);
    switch (msg) {
    case EM_SETTEXTLIMIT:
        if (!field)
            return MRFROMLONG(FALSE);
        field->setMaxLength(std::max(0, static_cast<int>(SHORT1FROMMP(mp1))));
        return MRFROMLONG(TRUE);
    case EM_QUERYCHANGED:
        return MRFROMLONG(field && field->takeChanged() ? TRUE : FALSE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget* CreateEntryField(Window& window, const CreateInfo& info, QWidget* parentWidget)
{
    auto* field = new EntryField(window.hwnd, parentWidget);
    field->setReadOnly(info.flStyle & ES_READONLY);
    field->setFrame(info.flStyle & ES_MARGIN);
    Qt::Alignment align = (info.flStyle & ES_CENTER) ? Qt::AlignHCenter
                          : (info.flStyle & ES_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    field->setAlignment(align | Qt::AlignVCenter);
    field->setFocusPolicy(Qt::StrongFocus);
    {
        // The initial text is no change to tell the owner about.
        QSignalBlocker quiet(field);
        field->setText(FromCp850(window.text.c_str(), static_cast<long>(window.text.size())));
    }
    window.onSetText = [](Window& w, const std::string& text) {
        if (auto* f = dynamic_cast<EntryField*>(w.host.data()))
            f->setText(FromCp850(text.c_str(), static_cast<long>(text.size())));
    };
    window.onQueryText = [](Window& w) {
        auto* f = dynamic_cast<EntryField*>(w.host.data());
        return f ? ToCp850(f->text()) : w.text;
    };
    RouteDialogKeys(field);
    return field;
}

} // namespace

void RegisterEntryFieldClass()
{
    RegisterBuiltinClass(WC_ENTRYFIELD, EntryFieldWndProc, CreateEntryField);
}

} // namespace pmwin
