// Shared by the dialog, frame, menu and control code: dialog units, the
// frame's data, key routing into default dialog processing, and texts.
#pragma once

#include "../window.h"

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <string>

class QEventLoop;
class QMenuBar;
class QPainter;
class QPalette;
class QRect;

namespace pmwin {

// True on the window thread while the window system is up.
bool OnGuiThread();

// --- Dialog units ----------------------------------------------------------------
// As on a display whose dialog font cell is 8 by 20 pixels: 2 pixels per
// horizontal unit, 2.5 per vertical unit. Every edge is rounded down on its
// own, so controls that meet in units meet in pixels, and an even height
// keeps its exact size (the keyboard's 42 units are 105 pixels).
struct PixelRect {
    LONG x, y, cx, cy;
};
LONG DialogUnitsToPixelsX(LONG units);
LONG DialogUnitsToPixelsY(LONG units);
PixelRect DialogRectToPixels(LONG x, LONG y, LONG cx, LONG cy);

// --- Frames and dialogs ----------------------------------------------------------
// The frame window's extension. A frame loaded from a dialog template is a
// dialog: its window procedure is the dialog procedure, and the frame
// class's own procedure stays reachable through WinDefDlgProc.
struct FrameData : Extension {
    ~FrameData() override;

    ULONG frameFlags = 0; // FCF_*
    HWND hwndMenu = NULLHANDLE;
    bool menuShown = false;
    HPOINTER hptrIcon = NULLHANDLE;

    bool isDialog = false;
    bool dismissed = false;
    ULONG result = 0;
    // Set while WinProcessDlg runs this dialog: the loop to end and where
    // the result goes.
    struct Modal {
        QEventLoop* loop = nullptr;
        ULONG result = DID_ERROR;
        bool ended = false;
    };
    Modal* modal = nullptr;
    HWND hwndDisabledOwner = NULLHANDLE; // the owner the modal loop disabled
    HWND hwndFocusBefore = NULLHANDLE;   // focus when the modal loop began
};

FrameData* FrameDataOf(HWND hwnd);
// The frame class's window procedure (WM_SYSCOMMAND, WM_SETICON,
// WM_UPDATEFRAME, ...), for WinDefDlgProc to fall back on.
MRESULT FrameWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Fixes the frame's decorations (title bar, system menu, minimise button).
void SetFrameFlags(Window& frame, ULONG frameFlags);
// The frame's menu bar widget, or null; SetFrameMenuBar moves a menu
// window's bar into the frame, above the client area, hidden until
// WM_UPDATEFRAME shows it.
QMenuBar* FrameMenuBar(Window& frame);
void SetFrameMenuBar(Window& frame, QMenuBar* bar);
// Lays out the menu bar and the client area after a change.
void UpdateFrameLayout(Window& frame);

// Hides a dialog, ends its modal loop and gives back the owner and focus.
BOOL DismissDialog(Window& dialog, ULONG result);

// The dialog window (a frame with isDialog) that window belongs to.
Window* DialogOf(HWND hwnd);

// File dialogs start where the last one ended; this forgets that place, so
// that the next one starts in the current folder as the first one does.
void ForgetFileDialogFolder();

// --- Controls --------------------------------------------------------------------
// Presses a push button as a click would (the old system's BM_CLICK).
constexpr ULONG kBmClick = 0x0120;

// Tab, Shift+Tab, Enter, Escape and Alt with a letter pressed in a Qt
// control go to its window as WM_CHAR instead of to Qt, so that they reach
// the dialog's default processing through the owner.
void RouteDialogKeys(QWidget* widget);

// The keyboard focus is always to be seen. Controls whose style shows no
// sign of it draw the platform's own (a dotted rectangle) at the end of
// their paint event; StyleShowsFocus says whether the widget's style draws
// such a control differently with the focus.
enum class FocusKind { PushButton, SpinButton, EntryField };
bool StyleShowsFocus(const QWidget& widget, FocusKind kind);
void DrawFocusMark(QPainter& p, const QRect& inside, const QPalette& palette);
// Draws the mark inside the rectangle when the widget has the focus and its
// style shows none; for the widget's own paint event.
void MarkFocusUnlessStyleDoes(QWidget& widget, FocusKind kind, const QRect& inside);

// WM_CONTROL to the control's owner: mp1 = MPFROM2SHORT(id, code).
MRESULT NotifyOwner(HWND hwndControl, USHORT usCode, MPARAM mp2);
// WM_COMMAND posted to the control's owner, as a push button does.
BOOL PostCommand(HWND hwndControl, USHORT usCommand, USHORT usSource);

// The window's widget as the given type, or null.
template <typename W>
W* HostAs(HWND hwnd)
{
    Window* w = FromHandle(hwnd);
    return w ? dynamic_cast<W*>(w->host.data()) : nullptr;
}

// --- Texts -------------------------------------------------------------------------
// A code page 850 text with its "~" mnemonic as Qt's "&" (and "&" doubled).
QString MnemonicText(const std::string& text);
// The mnemonic character of a text (lower case), 0 if it has none.
char32_t MnemonicOf(const std::string& text);
// Applies a presentation font "size.name" ("14.Tms Rmn") to a widget.
void ApplyPresentationFont(QWidget* widget, const std::string& font);
// The font every dialog and control starts with.
QFont DialogFont();

// --- Resources ---------------------------------------------------------------------
// The program's icon (all sizes) and pictures.
HPOINTER LoadPointerResource(ULONG id);
QIcon PointerIcon(HPOINTER hptr);
QIcon IconResource(ULONG id);
// The picture of a bitmap resource in the size for this display.
QPixmap BitmapResource(ULONG id);

// --- Classes -----------------------------------------------------------------------
// Each file of the dialog and control code registers its built-in class.
void RegisterFrameClass();
void RegisterMenuClass();
void RegisterButtonClass();
void RegisterStaticClass();
void RegisterEntryFieldClass();
void RegisterSpinButtonClass();
void RegisterSliderClass();

} // namespace pmwin
