// Default dialog processing: the keys of a dialog (Tab and Shift+Tab
// between tab stops, Enter for the default button, Escape as DID_CANCEL,
// Alt with a mnemonic for that button), WM_COMMAND and WM_CLOSE ending the
// dialog, and everything else passed to the frame.
#include "dialog.h"

#include <QString>

#include <algorithm>

namespace pmwin {
namespace {

bool IsPushButton(const Window& w)
{
    // The low four bits are compared as the button's kind, so a style bit such as BS_DEFAULT does
    // not disturb the test.
    return w.className == WC_BUTTON && (w.style & 0x000F) == BS_PUSHBUTTON;
}

bool Usable(const Window& w)
{
    return (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED);
}

// The dialog's child that holds the focus window, or null.
Window* FocusChild(Window& dialog)
{
    // Climbs from the focus window to the ancestor directly below the dialog, so focus inside a
    // control's own child counts as that control's. Focus on the dialog itself or outside it gives
    // null.
    for (Window* w = FromHandle(WinQueryFocus(HWND_DESKTOP)); w; w = FromHandle(w->parent))
        if (w->parent == dialog.hwnd)
            return w;
    return nullptr;
}

void PressButton(Window& button)
{
    // Sent, so the button's procedure runs before this returns; the callers then return without
    // using the Window again.
    WinSendMsg(button.hwnd, kBmClick, MPVOID, MPVOID);
}

// Tab stops in template order, wrapping at the ends.
bool MoveToTabStop(Window& dialog, bool forward)
{
    std::vector<HWND> stops;
    for (HWND child : dialog.children)
        if (Window* c = FromHandle(child); c && (c->style & WS_TABSTOP) && Usable(*c))
            stops.push_back(child);
    if (stops.empty())
        return false;
    Window* current = FocusChild(dialog);
    // The walk covers all children, not just the stops, because the focus may be in a child that
    // is no tab stop and the search must start from its place.
    auto order = dialog.children;
    size_t n = order.size();
    size_t at = current ? std::find(order.begin(), order.end(), current->hwnd) - order.begin() : n;
    for (size_t step = 1; step <= n; ++step) {
        // With four children and the focus at 3, forward gives (3 + 1) % 4 = 0; from 0, backward
        // gives (0 + 4 - 1) % 4 = 3, where adding n keeps the unsigned value from wrapping.
        // Without a focus child the walk starts at the first or last child. The final step is the
        // current child again, so a lone tab stop keeps the focus.
        size_t i = current ? (forward ? (at + step) % n : (at + n - step) % n) : (forward ? step - 1 : n - step);
        if (std::find(stops.begin(), stops.end(), order[i]) != stops.end()) {
            WinSetFocus(HWND_DESKTOP, order[i]);
            return true;
        }
    }
    return false;
}

// Enter: the push button that has the focus, else the default button.
bool PressDefault(Window& dialog)
{
    Window* focus = FocusChild(dialog);
    if (focus && IsPushButton(*focus) && Usable(*focus)) {
        PressButton(*focus);
        return true;
    }
    for (HWND child : dialog.children)
        if (Window* c = FromHandle(child); c && IsPushButton(*c) && (c->style & BS_DEFAULT) && Usable(*c)) {
            PressButton(*c);
            return true;
        }
    return false;
}

bool PressMnemonic(Window& dialog, USHORT usChar)
{
    char cp[2] = {static_cast<char>(usChar & 0xFF), 0};
    QString typed = FromCp850(cp, 1).toLower();
    if (typed.isEmpty())
        return false;
    char32_t ch = typed.toUcs4().value(0);
    // When buttons share a mnemonic, the first usable one in child order is pressed.
    for (HWND child : dialog.children)
        if (Window* c = FromHandle(child); c && IsPushButton(*c) && Usable(*c) && MnemonicOf(c->text) == ch) {
            PressButton(*c);
            return true;
        }
    return false;
}

MRESULT DialogChar(Window& dialog, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = SHORT1FROMMP(mp1);
    // Releases are left unhandled, so that one keystroke acts once.
    if (fs & KC_KEYUP)
        return MRFROMLONG(FALSE);
    // Each half of mp2 counts only when its flag is set; otherwise it is read as 0, which stands
    // for no key or character here.
    USHORT vk = (fs & KC_VIRTUALKEY) ? SHORT2FROMMP(mp2) : 0;
    USHORT ch = (fs & KC_CHAR) ? SHORT1FROMMP(mp2) : 0;
    bool done = false;
    // Tested first, so Alt with a character never reaches the Tab, Enter or Escape cases, even if
    // no button has that mnemonic.
    if ((fs & KC_ALT) && !(fs & KC_CTRL) && ch)
        done = PressMnemonic(dialog, ch);
    else if (vk == VK_TAB)
        done = MoveToTabStop(dialog, !(fs & KC_SHIFT));
    else if (vk == VK_BACKTAB)
        done = MoveToTabStop(dialog, false);
    else if (vk == VK_NEWLINE || vk == VK_ENTER)
        done = PressDefault(dialog);
    else if (vk == VK_ESC)
        done = WinPostMsg(dialog.hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
    return MRFROMLONG(done ? TRUE : FALSE);
}

} // namespace
} // namespace pmwin

using namespace pmwin;

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Window* dialog = FromHandle(hwndDlg);
    FrameData* data = FrameDataOf(hwndDlg);
    // Everything below relies on dialog data, so a plain frame gets the frame's processing.
    if (!dialog || !data || !data->isDialog)
        return FrameWndProc(hwndDlg, msg, mp1, mp2);
    switch (msg) {
    case WM_INITDLG:
        // FALSE tells WinLoadDlg that the focus was not set, and it then gives it to the first tab
        // stop.
        return MRFROMLONG(FALSE);
    case WM_CHAR:
        return DialogChar(*dialog, mp1, mp2);
    case WM_COMMAND:
        // The command's id becomes the dialog's result. A dialog procedure that handles a command
        // without passing it here keeps the dialog open, and that includes the DID_CANCEL posted
        // for Escape.
        DismissDialog(*dialog, SHORT1FROMMP(mp1));
        return MRFROMLONG(0);
    case WM_CLOSE:
        // Only hides the dialog and ends its loop; the window still has to be destroyed, as
        // WinDlgBox does.
        DismissDialog(*dialog, DID_CANCEL);
        return MRFROMLONG(0);
    case WM_CONTROL:
        return MRFROMLONG(0);
    default:
        return FrameWndProc(hwndDlg, msg, mp1, mp2);
    }
}
