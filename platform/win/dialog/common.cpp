// Dialog units, texts with mnemonics, presentation fonts and the small
// helpers every control uses to talk to its owner.
#include "dialog.h"

#include <QCoreApplication>
#include <QFont>
#include <QThread>
#include <QWidget>

#include <cstdlib>

namespace pmwin {
namespace {

// floor(units * 5 / 2) for negative units too.
LONG FloorHalves(LONG units)
{
    // Widened first, so that the product cannot overflow a LONG.
    int64_t halves = static_cast<int64_t>(units) * 5;
    // Integer division cuts toward zero, so a negative product is rounded up in size before its
    // sign returns: -3 units are -15 halves, then -(16 / 2) = -8, where -15 / 2 would give -7.
    return static_cast<LONG>(halves >= 0 ? halves / 2 : -((-halves + 1) / 2));
}

} // namespace

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

LONG DialogUnitsToPixelsX(LONG units)
{
    return units * 2;
}

LONG DialogUnitsToPixelsY(LONG units)
{
    return FloorHalves(units);
}

PixelRect DialogRectToPixels(LONG x, LONG y, LONG cx, LONG cy)
{
    LONG bottom = DialogUnitsToPixelsY(y);
    LONG top = DialogUnitsToPixelsY(y + cy);
    // The height is the distance between two rounded edges, so it varies with the position: cy 1
    // is 2 pixels at y 0 (edges 0 and 2) but 3 at y 1 (edges 2 and 5).
    return {DialogUnitsToPixelsX(x), bottom, DialogUnitsToPixelsX(x + cx) - DialogUnitsToPixelsX(x), top - bottom};
}

QString MnemonicText(const std::string& text)
{
    QString in = FromCp850(text.c_str(), static_cast<long>(text.size()));
    QString out;
    bool marked = false;
    for (QChar c : in) {
        // Qt would take a lone & for a mnemonic mark. After the first ~ the others stay as text:
        // "~Cut & ~Paste" becomes "&Cut && ~Paste".
        if (c == u'&') {
            out += u"&&";
        } else if (c == u'~' && !marked) {
            out += u'&';
            marked = true;
        } else {
            out += c;
        }
    }
    return out;
}

char32_t MnemonicOf(const std::string& text)
{
    size_t tilde = text.find('~');
    if (tilde == std::string::npos || tilde + 1 >= text.size())
        return 0;
    // PressMnemonic lowers the typed character too, so the match ignores case.
    QString ch = FromCp850(text.c_str() + tilde + 1, 1).toLower();
    return ch.isEmpty() ? 0 : ch.toUcs4().value(0);
}

QFont DialogFont()
{
    // The system's proportional dialog font: its 8 by 20 pixel cell is what
    // dialog units are measured in.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Set in pixels, not points, so that the display's resolution does not change it against the
    // fixed dialog units.
    font.setPixelSize(13);
    return font;
}

void ApplyPresentationFont(QWidget* widget, const std::string& spec)
{
    if (!widget || spec.empty())
        return;
    // "14.Tms Rmn": point size, full stop, face name.
    size_t dot = spec.find('.');
    // Without a full stop the whole text is the face name, and 0 points leaves the widget's size
    // alone.
    int points = dot == std::string::npos ? 0 : atoi(spec.substr(0, dot).c_str());
    std::string face = dot == std::string::npos ? spec : spec.substr(dot + 1);
    // Starting from the widget's own font keeps whatever the text does not name.
    QFont font = widget->font();
    if (face == "Tms Rmn" || face == "Times New Roman") {
        font.setFamily(QStringLiteral("DejaVu Serif"));
        font.setStyleHint(QFont::Serif);
    } else if (face == "Courier") {
        font.setFamily(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
    } else if (face == "Helv" || face == "Helvetica" || face == "System Proportional") {
        font.setFamily(QStringLiteral("DejaVu Sans"));
        font.setStyleHint(QFont::SansSerif);
    } else if (!face.empty()) {
        font.setFamily(FromCp850(face.c_str()));
    }
    if (points > 0)
        font.setPointSize(points);
    widget->setFont(font);
}

MRESULT NotifyOwner(HWND hwndControl, USHORT usCode, MPARAM mp2)
{
    Window* w = FromHandle(hwndControl);
    if (!w || !FromHandle(w->owner))
        return MRFROMLONG(0);
    // Sent, so the owner has dealt with the notification, and its answer is known, when this
    // returns.
    return WinSendMsg(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, usCode), mp2);
}

BOOL PostCommand(HWND hwndControl, USHORT usCommand, USHORT usSource)
{
    Window* w = FromHandle(hwndControl);
    if (!w || !FromHandle(w->owner))
        return FALSE;
    // Posted, so the owner acts on the command later and not inside the control's own call.
    return WinPostMsg(w->owner, WM_COMMAND, MPFROMSHORT(usCommand), MPFROM2SHORT(usSource, 0));
}

} // namespace pmwin
