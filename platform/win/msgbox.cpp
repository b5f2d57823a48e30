// WinMessageBox as a QMessageBox: the caption as its title, the text, the
// icon of the style (warning, error, question, information), the buttons
// of the style in order with the default of MB_DEFBUTTON*, modal; it
// returns the MBID_* of the button pressed. Under the test seam the box is
// answered from the seam's queue instead (see testing/ui_seam.h).
#include "dialog/dialog.h"
#include "dialog/seamstate.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

namespace pmwin {
namespace {

// Pairs the id the caller gets back with the Qt button that shows it. Position in the list
// matters: it is the order in which the buttons are added and the index the default is counted by.
struct ButtonSpec {
    ULONG mbid;
    QMessageBox::StandardButton standard; // NoButton: a button of its own
};

// The low four bits choose the set. The list is never empty, since an unknown value gives OK
// alone; WinMessageBox relies on that when it falls back to entry 0.
std::vector<ButtonSpec> ButtonsOf(ULONG flStyle)
{
    switch (flStyle & 0x000F) {
    case MB_OKCANCEL:
        return {{MBID_OK, QMessageBox::Ok}, {MBID_CANCEL, QMessageBox::Cancel}};
    case MB_RETRYCANCEL:
        return {{MBID_RETRY, QMessageBox::Retry}, {MBID_CANCEL, QMessageBox::Cancel}};
    case MB_ABORTRETRYIGNORE:
        return {{MBID_ABORT, QMessageBox::Abort}, {MBID_RETRY, QMessageBox::Retry}, {MBID_IGNORE, QMessageBox::Ignore}};
    case MB_YESNO:
        return {{MBID_YES, QMessageBox::Yes}, {MBID_NO, QMessageBox::No}};
    case MB_YESNOCANCEL:
        return {{MBID_YES, QMessageBox::Yes}, {MBID_NO, QMessageBox::No}, {MBID_CANCEL, QMessageBox::Cancel}};
    case MB_CANCEL:
        return {{MBID_CANCEL, QMessageBox::Cancel}};
    case MB_ENTER:
        return {{MBID_ENTER, QMessageBox::NoButton}};
    default:
        return {{MBID_OK, QMessageBox::Ok}};
    }
}

// The first half is what Qt draws, the second the name kept in the record.
std::pair<QMessageBox::Icon, const char*> IconOf(ULONG flStyle)
{
    switch (flStyle & 0x00F0) {
    case MB_ICONQUESTION:
        return {QMessageBox::Question, "question"};
    case MB_WARNING:
        return {QMessageBox::Warning, "warning"};
    case MB_INFORMATION:
        return {QMessageBox::Information, "information"};
    case MB_ERROR:
        return {QMessageBox::Critical, "error"};
    default:
        return {QMessageBox::NoIcon, ""};
    }
}

ULONG ShowBox(HWND hwndOwner, const uiseam::MessageBoxRecord& record, const std::vector<ButtonSpec>& specs)
{
    Window* owner = FromHandle(hwndOwner);
    // The parent is the top-level window around the owner's widget; without an owner or host the
    // box has none.
    QWidget* parent = owner && owner->host ? owner->host->window() : nullptr;
    QMessageBox box(IconOf(record.flStyle).first, FromCp850(record.title.c_str()), FromCp850(record.text.c_str()),
                    QMessageBox::NoButton, parent);
    box.setFont(DialogFont());
    std::vector<std::pair<QAbstractButton*, ULONG>> buttons;
    for (const ButtonSpec& spec : specs) {
        QAbstractButton* b = spec.standard != QMessageBox::NoButton
                                 ? static_cast<QAbstractButton*>(box.addButton(spec.standard))
                                 : box.addButton(QStringLiteral("Enter"), QMessageBox::AcceptRole);
        buttons.emplace_back(b, spec.mbid);
        // Ids within one set differ, so exactly one button matches.
        if (spec.mbid == record.defaultButton)
            box.setDefaultButton(static_cast<QPushButton*>(b));
        // Escape or closing the box counts as Cancel, or as the only button. The other sets leave
        // the choice to Qt.
        if (spec.mbid == MBID_CANCEL || specs.size() == 1)
            box.setEscapeButton(b);
    }
    {
        RunningLoop running;
        box.exec();
    }
    // Matched by pointer, because the Enter button has no standard code to compare.
    for (auto& [button, mbid] : buttons)
        if (box.clickedButton() == button)
            return mbid;
    return MBID_ERROR;
}

} // namespace
} // namespace pmwin

using namespace pmwin;

ULONG WinMessageBox(HWND, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle)
{
    // Leaves before the seam is touched, so a call from another thread is not recorded.
    if (!OnGuiThread())
        return MBID_ERROR;
    uiseam::MessageBoxRecord record;
    record.hwndOwner = hwndOwner;
    record.title = pszCaption ? pszCaption : "";
    record.text = pszText ? pszText : "";
    record.idWindow = idWindow;
    record.flStyle = flStyle;
    std::vector<ButtonSpec> specs = ButtonsOf(flStyle);
    for (const ButtonSpec& spec : specs)
        record.buttons.push_back(spec.mbid);
    // For example, 0x0100 gives index 1, which is No in a Yes/No box; 0x0200 gives 2, past its
    // end, so the first button is the default.
    size_t defaultIndex = (flStyle & 0x0F00) >> 8;
    record.defaultButton = record.buttons[defaultIndex < record.buttons.size() ? defaultIndex : 0];
    record.icon = IconOf(flStyle).second;

    SeamState& seam = Seam();
    bool show = true;
    record.result = MBID_ERROR;
    // An empty queue means no box and MBID_ERROR. Otherwise one entry is used up: a value becomes
    // the result, an empty optional lets the real box appear.
    if (seam.answering) {
        if (seam.boxAnswers.empty()) {
            show = false;
        } else {
            std::optional<ULONG> answer = seam.boxAnswers.front();
            seam.boxAnswers.pop_front();
            show = !answer;
            if (answer)
                record.result = *answer;
        }
    }
    // The program is being ended: nobody is there to answer.
    if (SessionEnding())
        show = false;
    if (show) {
        record.shown = true;
        record.result = ShowBox(hwndOwner, record, specs);
    }
    // Recorded whether shown or not, and only once the result is known, so a box opened and closed
    // while this one runs comes before it.
    seam.boxes.push_back(record);
    return record.result;
}
