// Dialogs from templates: loading (a frame and its controls, in template
// order, then WM_INITDLG), modal processing as a nested event loop until
// WinDismissDlg, and the item helpers.
#include "dialog.h"
#include "registry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <cstring>

namespace pmwin {
namespace {

bool Contains(HWND hwndAncestor, HWND hwnd)
{
    for (Window* w = FromHandle(hwnd); w; w = FromHandle(w->parent))
        if (w->hwnd == hwndAncestor)
            return true;
    return false;
}

HWND FirstTabStop(Window& dialog)
{
    for (HWND child : dialog.children)
        if (Window* c = FromHandle(child); c && (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) &&
                                            !(c->style & WS_DISABLED))
            return child;
    return NULLHANDLE;
}

// Creates the controls of a template inside the frame; false when one
// cannot be made (an unknown class, or a procedure refusing WM_CREATE).
bool CreateControls(HWND hwndFrame, const pmres::DialogTemplate& dialog)
{
    for (const pmres::ControlTemplate& control : dialog.controls) {
        PixelRect r = DialogRectToPixels(control.x, control.y, control.cx, control.cy);
        // Control data is copied so that its words are aligned like the
        // record they stand for, and padded with zeros so that a record
        // longer than the template's words reads as zeros.
        std::vector<uint64_t> data(control.ctlData.empty() ? 0 : 8 + (control.ctlData.size() + 7) / 8);
        if (!control.ctlData.empty())
            memcpy(data.data(), control.ctlData.data(), control.ctlData.size());
        HWND hwnd = WinCreateWindow(hwndFrame, control.className.c_str(), control.text.c_str(), control.style, r.x,
                                    r.y, r.cx, r.cy, hwndFrame, HWND_BOTTOM, control.id,
                                    data.empty() ? nullptr : data.data(), nullptr);
        if (!hwnd)
            return false;
        if (Window* w = FromHandle(hwnd); w && w->host)
            ApplyPresentationFont(w->host, control.font);
    }
    return true;
}

} // namespace

Window* DialogOf(HWND hwnd)
{
    for (Window* w = FromHandle(hwnd); w; w = FromHandle(w->parent))
        if (FrameData* data = FrameDataOf(w->hwnd); data && data->isDialog)
            return w;
    return nullptr;
}

BOOL DismissDialog(Window& dialog, ULONG result)
{
    HWND hwnd = dialog.hwnd;
    FrameData* data = FrameDataOf(hwnd);
    if (!data || !data->isDialog)
        return FALSE;
    data->dismissed = true;
    data->result = result;
    // The owner takes input again before the dialog goes, so that it can
    // take the activation and the focus back.
    if (HWND owner = data->hwndDisabledOwner) {
        data->hwndDisabledOwner = NULLHANDLE;
        WinEnableWindow(owner, TRUE);
    }
    bool hadFocus = Contains(hwnd, WinQueryFocus(HWND_DESKTOP));
    WinShowWindow(hwnd, FALSE);
    if (hadFocus && FromHandle(data->hwndFocusBefore))
        WinSetFocus(HWND_DESKTOP, data->hwndFocusBefore);
    if (FrameData::Modal* modal = data->modal) {
        modal->result = result;
        modal->ended = true;
        if (modal->loop)
            modal->loop->exit();
    }
    return TRUE;
}

} // namespace pmwin

using namespace pmwin;

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams)
{
    if (!OnGuiThread() || hmod != NULLHANDLE)
        return NULLHANDLE;
    const auto& dialogs = pmres::ProgramScript().dialogs;
    auto it = dialogs.find(idDlg);
    if (it == dialogs.end())
        return NULLHANDLE;
    const pmres::DialogTemplate& t = it->second;

    HWND hwndFocusBefore = WinQueryFocus(HWND_DESKTOP);
    PixelRect r = DialogRectToPixels(t.x, t.y, t.cx, t.cy);
    HWND hwnd = WinCreateWindow(hwndParent, WC_FRAME, t.title.c_str(), t.style & ~WS_VISIBLE, r.x, r.y, r.cx, r.cy,
                                hwndOwner, HWND_TOP, t.frameId, nullptr, nullptr);
    Window* frame = FromHandle(hwnd);
    FrameData* data = FrameDataOf(hwnd);
    if (!frame || !data) {
        WinDestroyWindow(hwnd);
        return NULLHANDLE;
    }
    SetFrameFlags(*frame, t.frameFlags);
    data->isDialog = true;
    data->hwndFocusBefore = hwndFocusBefore;
    // The dialog procedure replaces the frame's; WinDefDlgProc passes on
    // to the frame's what a dialog leaves to its frame.
    frame->proc = pfnDlgProc ? pfnDlgProc : WinDefDlgProc;

    if (!CreateControls(hwnd, t)) {
        WinDestroyWindow(hwnd);
        return NULLHANDLE;
    }
    HWND hwndFirst = FirstTabStop(*frame);
    MRESULT focusChanged = WinSendMsg(hwnd, WM_INITDLG, MPFROMHWND(hwndFirst), pCreateParams);
    frame = FromHandle(hwnd);
    data = FrameDataOf(hwnd);
    if (!frame || !data)
        return NULLHANDLE;
    // FALSE: the procedure left the focus to the dialog, which gives it to
    // the first tab stop.
    if (!focusChanged && FromHandle(hwndFirst))
        WinSetFocus(HWND_DESKTOP, hwndFirst);
    if ((t.style & WS_VISIBLE) && !data->dismissed)
        WinShowWindow(hwnd, TRUE);
    return hwnd;
}

ULONG WinProcessDlg(HWND hwndDlg)
{
    Window* dialog = FromHandle(hwndDlg);
    FrameData* data = FrameDataOf(hwndDlg);
    if (!OnGuiThread() || !dialog || !data || !data->isDialog || data->modal)
        return DID_ERROR;
    // Dismissed while it was being loaded (during WM_INITDLG).
    if (data->dismissed)
        return data->result;
    // The program is being ended: no loop would run.
    if (SessionEnding())
        return DID_ERROR;

    QEventLoop loop;
    FrameData::Modal modal;
    modal.loop = &loop;
    data->modal = &modal;
    // Modal to its owner: the owner takes no input until the dialog ends.
    if (Window* owner = FromHandle(dialog->owner); owner && !(owner->style & WS_DISABLED)) {
        data->hwndDisabledOwner = owner->hwnd;
        WinEnableWindow(owner->hwnd, FALSE);
    }
    if (!(dialog->style & WS_VISIBLE))
        WinShowWindow(hwndDlg, TRUE);
    if (!modal.ended) {
        RunningLoop running;
        loop.exec();
    }
    // The window may have been destroyed while its loop ran.
    if (FrameData* still = FrameDataOf(hwndDlg); still && still->modal == &modal)
        still->modal = nullptr;
    return modal.result;
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult)
{
    Window* dialog = OnGuiThread() ? FromHandle(hwndDlg) : nullptr;
    return dialog ? DismissDialog(*dialog, usResult) : FALSE;
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams)
{
    HWND hwnd = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!hwnd)
        return DID_ERROR;
    ULONG result = WinProcessDlg(hwnd);
    WinDestroyWindow(hwnd);
    return result;
}

// Like every window function, these run on the window thread only: the
// windows' child lists are that thread's.
HWND WinWindowFromID(HWND hwndParent, ULONG id)
{
    Window* w = OnGuiThread() ? ChildFromId(hwndParent, id) : nullptr;
    return w ? w->hwnd : NULLHANDLE;
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND hwnd = WinWindowFromID(hwndDlg, idItem);
    return hwnd ? WinSendMsg(hwnd, msg, mp1, mp2) : MRFROMLONG(0);
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText)
{
    HWND hwnd = WinWindowFromID(hwndDlg, idItem);
    return hwnd ? WinSetWindowText(hwnd, pszText) : FALSE;
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer)
{
    HWND hwnd = WinWindowFromID(hwndDlg, idItem);
    if (!hwnd) {
        if (pchBuffer && cchBufferMax > 0)
            pchBuffer[0] = '\0';
        return 0;
    }
    return static_cast<ULONG>(WinQueryWindowText(hwnd, cchBufferMax, pchBuffer));
}

LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem)
{
    HWND hwnd = WinWindowFromID(hwndDlg, idItem);
    return hwnd ? WinQueryWindowTextLength(hwnd) : 0;
}
