// Dialogs from the program's templates: the controls they create (class,
// id, pixels, text, order), loading and modal processing, dismissal, the
// frame's menu, icon and close.
#include "fixture.h"

#include "dialog/dialog.h"
#include "registry.h"
#include "quorvelids.h"

#include <pmstddlg.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <string>
#include <thread>

namespace {

using fixture::Logged;

// Each test stores the dialog it loads in m_hwnd, and TearDown destroys it even when an assertion
// ended the test early. The message log is emptied before every test, so a test may count the
// messages it finds there.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which then finds m_hwnd at NULLHANDLE and destroys nothing.
        ASSERT_TRUE(fixture::InitWindowSystem());
        uiseam::Reset();
        fixture::ClearLog();
    }
    void TearDown() override
    {
        if (m_hwnd)
            WinDestroyWindow(m_hwnd);
        // Destruction comes first, so that whatever is still queued is dealt with here and does
        // not run into the next test.
        testsupport::Flush();
    }
    // The fixture owns this window. A test whose window is destroyed along the way keeps the
    // handle in a local variable instead, or TearDown would destroy it again.
    HWND m_hwnd = NULLHANDLE;
};

// Text that does not fit the 512 bytes, terminator included, comes back cut, so a comparison with
// a longer template text would fail.
std::string Text(HWND hwnd)
{
    char buf[512];
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
}

// What a control of a template becomes: its class and id, its rectangle
// in pixels (dialog units times 2 across and 2.5 up, each edge rounded
// down; a picture keeps its lower-left corner and shows at its own size)
// and its text (a spin button shows its value).
struct Expected {
    std::string className;
    ULONG id;
    pmwin::PixelRect rect;
    std::string text;
};

// Rounding edges rather than sizes matters for heights: 1 unit high at 1 unit up runs from 2.5 to
// 5, so from pixel 2 to 5, which is 3 pixels, while 2.5 rounded by itself would give 2.
Expected ExpectedOf(const pmres::ControlTemplate& c)
{
    Expected e{c.className, c.id, pmwin::DialogRectToPixels(c.x, c.y, c.cx, c.cy), c.text};
    // For a picture the template's text names a bitmap: the first character is dropped and the
    // rest read as its resource number. std::stoul throws if no number follows. Only the size is
    // replaced; x and y stay as converted.
    if (c.className == WC_STATIC && (c.style & SS_BITMAP)) {
        QSize size = pmwin::BitmapResource(std::stoul(c.text.substr(1))).size();
        e.rect.cx = size.width();
        e.rect.cy = size.height();
    }
    if (c.className == WC_SPINBUTTON)
        e.text = "0";
    return e;
}

// The dialog's children, in order, are its template's controls.
void ExpectControls(HWND hwndDlg, ULONG idDialog)
{
    // The walk starts at the topmost child and follows QW_NEXT downwards, so it also proves that
    // the first control of the template lies on top and the last at the bottom.
    HWND child = WinQueryWindow(hwndDlg, QW_TOP);
    for (const pmres::ControlTemplate& c : pmres::ProgramScript().dialogs.at(idDialog).controls) {
        Expected e = ExpectedOf(c);
        SCOPED_TRACE("control " + std::to_string(e.id) + ", line " + std::to_string(c.line));
        // Too few children end the walk here, before a null window is used. ASSERT leaves only
        // this helper; the calling test goes on with its own checks.
        ASSERT_NE(child, NULLHANDLE);
        pmwin::Window* w = pmwin::FromHandle(child);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->className, e.className);
        EXPECT_EQ(WinQueryWindowUShort(child, QWS_ID), e.id);
        uiseam::Rect r = fixture::RectOf(child);
        // Comparing the four numbers as one vector makes a failure print the whole rectangle at
        // once.
        EXPECT_EQ((std::vector<LONG>{r.x, r.y, r.cx, r.cy}),
                  (std::vector<LONG>{e.rect.x, e.rect.y, e.rect.cx, e.rect.cy}));
        EXPECT_EQ(Text(child), e.text);
        EXPECT_EQ(WinQueryWindow(child, QW_OWNER), hwndDlg);
        child = WinQueryWindow(child, QW_NEXT);
    }
    EXPECT_EQ(child, NULLHANDLE) << "more controls than the template has";
}

// A few controls checked by hand against the derivation above: their
// pixels, and the texts that are not the template's own.
uiseam::Rect PixelsOf(HWND hwndDlg, ULONG id)
{
    // The y of the result counts upwards from the lower edge, as Presentation Manager does, unlike
    // the geometry() of a Qt widget.
    return fixture::RectOf(WinWindowFromID(hwndDlg, id));
}

TEST_F(DialogTest, MainTemplateMakesItsControlsInOrderAtTheirPixels)
{
    m_hwnd = fixture::LoadMain();
    ASSERT_NE(m_hwnd, NULLHANDLE);
    ExpectControls(m_hwnd, IDD_MAIN);
    // ExpectControls gets its rectangles from DialogRectToPixels, so it would not notice a mistake
    // in that conversion. The literal numbers here and in the About test are the independent
    // check.
    uiseam::Rect keyboard = PixelsOf(m_hwnd, ID_KEYBOARD);
    EXPECT_EQ((std::vector<LONG>{keyboard.x, keyboard.y, keyboard.cx, keyboard.cy}),
              (std::vector<LONG>{20, 75, 426, 105}));
    uiseam::Rect volume = PixelsOf(m_hwnd, ID_VOLUME);
    // The lower edge is 15 units, 37.5 pixels, rounded down to 37; the upper edge is 73 units,
    // 182.5 pixels, rounded down to 182; the difference is the height of 145.
    EXPECT_EQ((std::vector<LONG>{volume.x, volume.y, volume.cx, volume.cy}), (std::vector<LONG>{450, 37, 72, 145}));
    EXPECT_EQ(Text(WinWindowFromID(m_hwnd, ID_INSTRUMENT)), "0");
    // The parent widget of a control is the client area, and its height is what turns a PM y into
    // a Qt y below.
    EXPECT_EQ(fixture::Widget(m_hwnd, ID_KEYBOARD)->parentWidget()->size(), QSize(550, 337));
    // From the top of the client area, as Qt has it: 337 - 75 - 105.
    EXPECT_EQ(fixture::Widget(m_hwnd, ID_KEYBOARD)->geometry(), QRect(20, 157, 426, 105));

    // The keyboard control holds the 424 by 104 pixels of keys.
    RECTL rcl;
    // WinQueryWindowRect answers in the window's own coordinates, with the lower-left corner at 0,
    // 0, so xRight and yTop are the width and the height.
    ASSERT_TRUE(WinQueryWindowRect(WinWindowFromID(m_hwnd, ID_KEYBOARD), &rcl));
    EXPECT_EQ(rcl.xRight, 426);
    EXPECT_EQ(rcl.yTop, 105);
}

TEST_F(DialogTest, MainFrameIsPlacedTitledAndInvisibleUntilShown)
{
    // Passing false leaves the dialog hidden, so that the test can look at it before and after
    // WinShowWindow.
    m_hwnd = fixture::LoadMain(false);
    ASSERT_NE(m_hwnd, NULLHANDLE);
    EXPECT_FALSE(WinIsWindowVisible(m_hwnd));
    EXPECT_EQ(WinQueryWindowUShort(m_hwnd, QWS_ID), 1);
    EXPECT_EQ(uiseam::WindowTitle(m_hwnd), "PM Synth");
    EXPECT_EQ(Text(m_hwnd), "PM Synth");
    // 12, 6 by 275, 135 units from the desktop's lower-left corner.
    uiseam::Rect r = fixture::RectOf(m_hwnd);
    // The upper edge is 6 + 135 = 141 units, 352.5 pixels, rounded down to 352; less the lower
    // edge of 15 that leaves the height of 337. The client area has the same 550 by 337, so the
    // title bar is not counted in.
    EXPECT_EQ(r.x, 24);
    EXPECT_EQ(r.y, 15);
    EXPECT_EQ(r.cx, 550);
    EXPECT_EQ(r.cy, 337);
    WinShowWindow(m_hwnd, TRUE);
    EXPECT_TRUE(WinIsWindowVisible(m_hwnd));
}

TEST_F(DialogTest, FrameFlagsGiveTheDecorations)
{
    m_hwnd = fixture::LoadMain(false);
    Qt::WindowFlags main = uiseam::HostWidget(m_hwnd)->windowFlags();
    EXPECT_TRUE(main & Qt::WindowTitleHint);
    EXPECT_TRUE(main & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(main & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(main & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(main & Qt::WindowMaximizeButtonHint);
    // No sizing border: the size is fixed.
    EXPECT_EQ(uiseam::HostWidget(m_hwnd)->minimumSize(), uiseam::HostWidget(m_hwnd)->maximumSize());

    HWND about = WinLoadDlg(HWND_DESKTOP, m_hwnd, WinDefDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
    ASSERT_NE(about, NULLHANDLE);
    Qt::WindowFlags box = uiseam::HostWidget(about)->windowFlags();
    EXPECT_TRUE(box & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(box & Qt::WindowMinimizeButtonHint);
    // The window type is a value spread over several bits, not a flag. Qt::Dialog includes the bit
    // of Qt::Window, so a plain & would also be true for an ordinary window; the type has to be
    // masked out and compared.
    EXPECT_EQ(box & Qt::WindowType_Mask, Qt::Dialog) << "owned by the main window";
    // The fixture knows only the main window, so the second dialog is destroyed here.
    WinDestroyWindow(about);
}

TEST_F(DialogTest, AboutTemplateMakesItsControls)
{
    m_hwnd = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, fixture::LoggingDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
    ASSERT_NE(m_hwnd, NULLHANDLE);
    ExpectControls(m_hwnd, IDD_ABOUT);
    uiseam::Rect notice = PixelsOf(m_hwnd, 111);
    EXPECT_EQ((std::vector<LONG>{notice.x, notice.y, notice.cx, notice.cy}), (std::vector<LONG>{26, 77, 418, 78}));
    uiseam::Rect pictureRect = PixelsOf(m_hwnd, 102);
    // The 112 by 112 pixels are the bitmap's own size, not the template's; the label's pixmap is
    // checked against the same size below.
    EXPECT_EQ((std::vector<LONG>{pictureRect.x, pictureRect.y, pictureRect.cx, pictureRect.cy}),
              (std::vector<LONG>{34, 170, 112, 112}));
    EXPECT_EQ(uiseam::WindowTitle(m_hwnd), "About Quorvel");
    uiseam::Rect r = fixture::RectOf(m_hwnd);
    EXPECT_EQ((std::vector<LONG>{r.x, r.y, r.cx, r.cy}), (std::vector<LONG>{132, 35, 472, 307}));
    // Its template is visible: it shows as soon as it is loaded.
    EXPECT_TRUE(WinIsWindowVisible(m_hwnd));
    auto* picture = qobject_cast<QLabel*>(fixture::Widget(m_hwnd, 102));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(112, 112));
    // The title line has its own, larger font.
    QWidget* title = fixture::Widget(m_hwnd, 105);
    QWidget* version = fixture::Widget(m_hwnd, 106);
    EXPECT_GT(title->font().pointSizeF(), version->font().pointSizeF());
    // The style hint is compared, not the family, because the family Qt finds depends on the fonts
    // installed.
    EXPECT_EQ(title->font().styleHint(), QFont::Serif);
}

TEST_F(DialogTest, InitDialogComesFirstWithTheFirstTabStopAndTheCreateParams)
{
    int params = 0;
    m_hwnd = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, fixture::LoggingDlgProc, NULLHANDLE, IDD_MAIN, &params);
    ASSERT_NE(m_hwnd, NULLHANDLE);
    ASSERT_FALSE(fixture::Log().empty());
    const fixture::Msg& first = fixture::Log().front();
    EXPECT_EQ(first.msg, static_cast<ULONG>(WM_INITDLG));
    EXPECT_EQ(first.hwnd, m_hwnd);
    HWND keyboard = WinWindowFromID(m_hwnd, ID_KEYBOARD);
    // mp1 of WM_INITDLG carries the control that will get the focus if the procedure answers
    // FALSE.
    EXPECT_EQ(first.mp1, static_cast<ULONG>(keyboard));
    EXPECT_EQ(Logged(WM_INITDLG).size(), 1u);
    // WinDefDlgProc answered FALSE: the dialog gave the focus to its first
    // tab stop.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), keyboard);
}

// A dialog procedure that takes the focus itself and says so.
MRESULT FocusSettingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) {
        // The controls already exist when WM_INITDLG arrives, so the procedure can look one up and
        // give it the focus.
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, ID_SONGNAME));
        // TRUE tells the loader to leave the focus alone; after FALSE it would move it to the
        // first tab stop, ID_KEYBOARD.
        return MRFROMLONG(TRUE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(DialogTest, InitDialogReturningTrueKeepsTheFocusItSet)
{
    m_hwnd = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, FocusSettingProc, NULLHANDLE, IDD_MAIN, nullptr);
    ASSERT_NE(m_hwnd, NULLHANDLE);
    // The song name is not the first tab stop, so finding the focus there proves that the loader
    // did not set it afterwards.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(m_hwnd, ID_SONGNAME));
}

TEST_F(DialogTest, LoadFailsForUnknownTemplatesAndModules)
{
    EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, NULLHANDLE, fixture::LoggingDlgProc, NULLHANDLE, 4242, nullptr), NULLHANDLE);
    // Here the template exists but the module is wrong: NULLHANDLE stands for the program's own
    // resources, and any other handle such as 5 finds nothing.
    EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, NULLHANDLE, fixture::LoggingDlgProc, 5, IDD_MAIN, nullptr), NULLHANDLE);
    // WinDlgBox has no handle to return, so it reports the same failure as DID_ERROR.
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, fixture::LoggingDlgProc, NULLHANDLE, 4242, nullptr),
              static_cast<ULONG>(DID_ERROR));
    // A failed load must not have called the dialog procedure at all, not even with WM_INITDLG.
    EXPECT_TRUE(fixture::Log().empty());
}

// Runs action once the nested loop of the next modal dialog is running.
void WhenModal(std::function<void()> action)
{
    // A timer of 0 ms fires on the next turn of an event loop, and that is the loop of the dialog
    // opened next. Call this just before the call that blocks: the action may then capture the
    // caller's locals by reference, since the caller waits in that call while the action runs.
    QTimer::singleShot(0, qApp, std::move(action));
}

// Climbs from a control to the dialog it belongs to. A test needs this because WinDlgBox gives out
// no handle while the box is open; the focused control is the way to it. Without a dialog the
// result is NULLHANDLE.
HWND FrameOf(HWND hwnd)
{
    pmwin::Window* w = pmwin::DialogOf(hwnd);
    return w ? w->hwnd : NULLHANDLE;
}

TEST_F(DialogTest, AboutBoxIsModalToItsOwnerAndEndsWithItsOkButton)
{
    m_hwnd = fixture::LoadMain();
    ASSERT_NE(m_hwnd, NULLHANDLE);
    HWND keyboard = WinWindowFromID(m_hwnd, ID_KEYBOARD);
    // The last check of this test, that the focus returns, means something only if the keyboard
    // had it before.
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), keyboard);

    HWND about = NULLHANDLE;
    bool ownerDisabledMeanwhile = false;
    WhenModal([&] {
        about = FrameOf(WinQueryFocus(HWND_DESKTOP));
        // The control's window() is the top-level widget of the owner, which is what a modal box
        // disables.
        ownerDisabledMeanwhile = !fixture::Widget(m_hwnd, ID_KEYBOARD)->window()->isEnabled();
        // The OK button, the first tab stop, has the focus.
        EXPECT_EQ(WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID), DID_CANCEL);
        // The OK button has the id DID_CANCEL, which is why the box ends with that result. Without
        // this click WinDlgBox would not return.
        WinSendMsg(WinWindowFromID(about, DID_CANCEL), pmwin::kBmClick, MPVOID, MPVOID);
    });
    ULONG result = WinDlgBox(HWND_DESKTOP, m_hwnd, WinDefDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
    EXPECT_EQ(result, static_cast<ULONG>(DID_CANCEL));
    EXPECT_NE(about, NULLHANDLE);
    EXPECT_TRUE(ownerDisabledMeanwhile);
    EXPECT_FALSE(WinIsWindow(0, about)) << "WinDlgBox destroys the box";
    EXPECT_TRUE(fixture::Widget(m_hwnd, ID_KEYBOARD)->window()->isEnabled());
    // The focus went back to where it was.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), keyboard);
}

// One way to end the About box. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct Ending {
    const char* name;
    std::function<void(HWND about)> end;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Ending.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Ending& c, std::ostream* os)
{
    *os << c.name;
}

// DialogTest brings the setup and teardown, WithParamInterface the parameter, so the tests of this
// class run under the same conditions as the others.
class AboutEndingTest : public DialogTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(AboutEndingTest, EndsTheBoxWithCancel)
{
    m_hwnd = fixture::LoadMain();
    // GetParam is a static member, so the lambda needs no capture to call it.
    WhenModal([] { GetParam().end(FrameOf(WinQueryFocus(HWND_DESKTOP))); });
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, m_hwnd, WinDefDlgProc, NULLHANDLE, IDD_ABOUT, nullptr),
              static_cast<ULONG>(DID_CANCEL));
}

// The key presses ignore the handle because they go to the focused control; the two ways of
// closing need it. Each row gives a test of its own, such as
// Ways/AboutEndingTest.EndsTheBoxWithCancel/Escape.
INSTANTIATE_TEST_SUITE_P(
    Ways, AboutEndingTest,
    ::testing::Values(
        Ending{"Escape", [](HWND) { winseam::PressKey({0x01, VK_ESC, 0, "\x1b"}); }},
        Ending{"Enter", [](HWND) { winseam::PressKey({0x1C, VK_NEWLINE, 0, "\r"}); }},
        Ending{"AltO", [](HWND) { winseam::PressKey({0x18, 0, KC_ALT, "o"}); }},
        Ending{"SystemMenuClose", [](HWND about) { uiseam::HostWidget(about)->close(); }},
        Ending{"CloseMessage", [](HWND about) { WinPostMsg(about, WM_CLOSE, MPVOID, MPVOID); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, SystemMenuCloseReachesTheDialogProcedureAsClose)
{
    m_hwnd = fixture::LoadMain();
    WhenModal([this] { uiseam::HostWidget(m_hwnd)->close(); });
    // 77 is the result with which the main dialog's procedure answers WM_CLOSE; getting it back
    // shows that the procedure, not the default handling, ended the dialog.
    EXPECT_EQ(WinProcessDlg(m_hwnd), 77u);
    auto closes = Logged(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].hwnd, m_hwnd);
    auto syscommands = Logged(WM_SYSCOMMAND);
    ASSERT_EQ(syscommands.size(), 1u);
    // The command is in the low 16 bits of mp1, so the rest is masked off. One WM_SYSCOMMAND and
    // one WM_CLOSE are expected: closing the window must not be reported twice.
    EXPECT_EQ(syscommands[0].mp1 & 0xFFFF, static_cast<ULONG>(SC_CLOSE));
    EXPECT_FALSE(WinIsWindowVisible(m_hwnd)) << "dismissed dialogs are hidden";
}

// A dialog that is over before it is shown.
MRESULT DismissAtInitProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) {
        // The dismissal comes before the modal loop has started. WinDlgBox must remember the
        // result and not enter the loop, where nothing would be left to end it. 31 is given
        // nowhere else, so it can only come from here.
        WinDismissDlg(hwnd, 31);
        return MRFROMLONG(FALSE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(DialogTest, DismissedWhileLoadingEndsAtOnce)
{
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, NULLHANDLE, DismissAtInitProc, NULLHANDLE, IDD_ABOUT, nullptr), 31u);
}

TEST_F(DialogTest, NestedDialogsEndInsideOut)
{
    m_hwnd = fixture::LoadMain();
    ULONG inner = 0;
    WhenModal([&] {
        // The Escape key is armed first, because WinDlgBox on the next line blocks within this
        // very callback. The key reaches the inner loop and ends only the About box.
        WhenModal([] { winseam::PressKey({0x01, VK_ESC, 0, "\x1b"}); });
        inner = WinDlgBox(HWND_DESKTOP, m_hwnd, WinDefDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
        // Posted once the inner box is gone, the message is handled when control is back in the
        // outer loop, which then ends with 77.
        WinPostMsg(m_hwnd, WM_CLOSE, MPVOID, MPVOID);
    });
    EXPECT_EQ(WinProcessDlg(m_hwnd), 77u);
    EXPECT_EQ(inner, static_cast<ULONG>(DID_CANCEL));
}

TEST_F(DialogTest, DestroyedDuringItsLoopEndsTheLoop)
{
    // A local handle, not m_hwnd: the window is gone before TearDown.
    HWND hwnd = fixture::LoadMain();
    WhenModal([hwnd] { WinDestroyWindow(hwnd); });
    // Nobody dismissed the dialog, so there is no result to hand on, and the loop reports
    // DID_ERROR instead of waiting on a window that no longer exists.
    EXPECT_EQ(WinProcessDlg(hwnd), static_cast<ULONG>(DID_ERROR));
    EXPECT_FALSE(WinIsWindow(0, hwnd));
}

TEST_F(DialogTest, ProcessDialogRefusesWhatIsNoDialog)
{
    // A frame made directly, not from a template, is a valid window but no dialog. Both calls must
    // tell the difference and return at once.
    HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "plain", 0, 0, 0, 100, 100, NULLHANDLE, HWND_TOP, 9,
                                 nullptr, nullptr);
    ASSERT_NE(frame, NULLHANDLE);
    EXPECT_EQ(WinProcessDlg(frame), static_cast<ULONG>(DID_ERROR));
    EXPECT_FALSE(WinDismissDlg(frame, 1));
    EXPECT_EQ(WinProcessDlg(NULLHANDLE), static_cast<ULONG>(DID_ERROR));
    WinDestroyWindow(frame);
}

TEST_F(DialogTest, OtherThreadsAreRefused)
{
    m_hwnd = fixture::LoadMain();
    HWND dialog = m_hwnd;
    // Each field starts with a value that a refusal does not give, such as 1 for a handle and TRUE
    // for the dismissal, so a result that was not written shows up as a failure.
    struct {
        HWND loaded = 1, item = 1, menu = 1;
        BOOL dismissed = TRUE;
        ULONG box = 0;
        HWND fileDialog = 1;
        LONG lSRC = 0;
    } r;
    std::thread other([&] {
        r.loaded = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, WinDefDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
        // ID_PLAY does exist in this dialog, so a null result comes from the calling thread and
        // not from the id.
        r.item = WinWindowFromID(dialog, ID_PLAY);
        r.menu = WinLoadMenu(dialog, NULLHANDLE, ID_MAINMENU);
        r.dismissed = WinDismissDlg(dialog, 5);
        r.box = WinMessageBox(HWND_DESKTOP, dialog, "t", "c", 0, MB_OK);
        FILEDLG fd{};
        fd.cbSize = sizeof fd;
        r.fileDialog = WinFileDlg(HWND_DESKTOP, dialog, &fd);
        r.lSRC = fd.lSRC;
    });
    // The thread writes to r by reference, so it has to be joined before the results are read. All
    // checks are made on the test's own thread.
    other.join();
    EXPECT_EQ(r.loaded, NULLHANDLE);
    EXPECT_EQ(r.item, NULLHANDLE);
    EXPECT_EQ(r.menu, NULLHANDLE);
    EXPECT_FALSE(r.dismissed);
    EXPECT_EQ(r.box, static_cast<ULONG>(MBID_ERROR));
    EXPECT_EQ(r.fileDialog, NULLHANDLE);
    EXPECT_EQ(r.lSRC, FDS_ERR_NO_DISPLAY);
    // The refused WinDismissDlg must have had no effect either: a dismissed dialog would be
    // hidden.
    EXPECT_TRUE(WinIsWindowVisible(m_hwnd));
    EXPECT_TRUE(uiseam::MessageBoxes().empty());
}

TEST_F(DialogTest, ItemHelpersReachTheControlsById)
{
    m_hwnd = fixture::LoadMain(false);
    EXPECT_TRUE(WinSetDlgItemText(m_hwnd, ID_SONGNAME, "Untitled masterpiece"));
    EXPECT_EQ(WinQueryDlgItemTextLength(m_hwnd, ID_SONGNAME), 20);
    char buf[8];
    // Eight bytes hold seven characters and the terminator, so the 20 characters are cut to
    // "Untitle" and the count returned is 7, without the terminator.
    EXPECT_EQ(WinQueryDlgItemText(m_hwnd, ID_SONGNAME, sizeof buf, buf), 7u);
    EXPECT_STREQ(buf, "Untitle");
    EXPECT_EQ(WinWindowFromID(m_hwnd, 4242), NULLHANDLE);
    EXPECT_FALSE(WinSetDlgItemText(m_hwnd, 4242, "x"));
    EXPECT_EQ(WinQueryDlgItemTextLength(m_hwnd, 4242), 0);
    // With an id that no control has, each helper answers its zero value: NULLHANDLE, FALSE, a
    // length of 0 or a message result of 0.
    EXPECT_EQ(WinSendDlgItemMsg(m_hwnd, 4242, SPBM_SETCURRENTVALUE, MPFROMLONG(1), MPVOID), MRFROMLONG(0));
}

TEST_F(DialogTest, MenuShowsAfterUpdateFrameAboveTheUnmovedControls)
{
    m_hwnd = fixture::LoadMain();
    uiseam::Rect before = fixture::RectOf(m_hwnd);
    uiseam::Rect keyboardBefore = fixture::RectOf(WinWindowFromID(m_hwnd, ID_KEYBOARD));
    HWND menu = WinLoadMenu(m_hwnd, NULLHANDLE, ID_MAINMENU);
    ASSERT_NE(menu, NULLHANDLE);
    ASSERT_NE(uiseam::MenuBar(m_hwnd), nullptr);
    EXPECT_FALSE(uiseam::MenuBar(m_hwnd)->isVisible()) << "shown only on WM_UPDATEFRAME";

    EXPECT_TRUE(WinSendMsg(m_hwnd, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), MPVOID));
    QWidget* bar = uiseam::MenuBar(m_hwnd);
    EXPECT_TRUE(bar->isVisible());
    uiseam::Rect after = fixture::RectOf(m_hwnd);
    // The frame grows upwards by the bar; the client area and every
    // control in it stay as they were.
    EXPECT_EQ(after.x, before.x);
    // y is the lower edge measured from the bottom of the screen, so a frame that grows upwards
    // keeps it, although its top in Qt's coordinates moves.
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.cy, before.cy + bar->height());
    uiseam::Rect keyboardAfter = fixture::RectOf(WinWindowFromID(m_hwnd, ID_KEYBOARD));
    EXPECT_EQ(keyboardAfter.y, keyboardBefore.y);
    EXPECT_EQ(keyboardAfter.x, keyboardBefore.x);
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below the
    // bar, where the client area must begin.
    EXPECT_EQ(bar->geometry().bottom() + 1, fixture::Widget(m_hwnd, ID_KEYBOARD)->parentWidget()->y());
}

TEST_F(DialogTest, MenuHasTheFileItemsInOrder)
{
    m_hwnd = fixture::LoadMain(false);
    ASSERT_NE(WinLoadMenu(m_hwnd, NULLHANDLE, ID_MAINMENU), NULLHANDLE);
    std::vector<uiseam::MenuItem> items = uiseam::MenuItems(m_hwnd);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "~File");
    EXPECT_EQ(items[0].id, static_cast<ULONG>(IDM_FILE));
    EXPECT_EQ(items[0].style, static_cast<ULONG>(MIS_TEXT | MIS_SUBMENU));
    struct Row {
        ULONG id;
        const char* text;
        ULONG style;
        ULONG attribute;
    };
    // The order is part of the check. The separator is a row like the others, with an empty text
    // and disabled.
    const Row expected[] = {
        {IDM_NEW, "~New", MIS_TEXT, 0},         {IDM_OPEN, "~Open...", MIS_TEXT, 0},
        {IDM_SAVE, "~Save", MIS_TEXT, 0},       {IDM_SAVEAS, "Save ~as...", MIS_TEXT, 0},
        {65535, "", MIS_SEPARATOR, MIA_DISABLED}, {IDM_EXIT, "E~xit", MIS_TEXT, 0},
    };
    // Fatal, because the loop indexes both lists with the same i.
    ASSERT_EQ(items[0].submenu.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[0].submenu[i].id, expected[i].id);
        EXPECT_EQ(items[0].submenu[i].text, expected[i].text);
        EXPECT_EQ(items[0].submenu[i].style, expected[i].style);
        EXPECT_EQ(items[0].submenu[i].attribute, expected[i].attribute);
    }
    // The Qt menu shows the same, with the mnemonics.
    auto* bar = qobject_cast<QMenuBar*>(uiseam::MenuBar(m_hwnd));
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->text(), "&File");
    QMenu* file = bar->actions()[0]->menu();
    ASSERT_NE(file, nullptr);
    QStringList texts;
    for (QAction* a : file->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The PM texts mark the mnemonic with ~ and Qt's with &, so "Save ~as..." must arrive as "Save
    // &as...".
    EXPECT_EQ(texts, QStringList({"&New", "&Open...", "&Save", "Save &as...", "-", "E&xit"}));
}

TEST_F(DialogTest, ChoosingAMenuItemPostsItsCommand)
{
    m_hwnd = fixture::LoadMain();
    ASSERT_NE(WinLoadMenu(m_hwnd, NULLHANDLE, ID_MAINMENU), NULLHANDLE);
    WinSendMsg(m_hwnd, WM_UPDATEFRAME, MPFROMLONG(FCF_MENU), MPVOID);
    ASSERT_TRUE(uiseam::ChooseMenuItem(m_hwnd, IDM_SAVEAS));
    // Nothing may have arrived yet: the command waits in the queue until Flush delivers it. A sent
    // message would already be in the log.
    EXPECT_TRUE(Logged(WM_COMMAND).empty()) << "posted, not sent";
    testsupport::Flush();
    auto commands = Logged(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].mp1, static_cast<ULONG>(IDM_SAVEAS));
    // mp2 names the menu as the source, which lets a procedure tell this command from one that a
    // button sent.
    EXPECT_EQ(commands[0].mp2, MAKEULONG(CMDSRC_MENU, 0));
    EXPECT_FALSE(uiseam::ChooseMenuItem(m_hwnd, 65535)) << "the separator is no command";
}

TEST_F(DialogTest, LoadMenuFailsForUnknownMenus)
{
    m_hwnd = fixture::LoadMain(false);
    EXPECT_EQ(WinLoadMenu(m_hwnd, NULLHANDLE, 99), NULLHANDLE);
    // A known menu in a foreign module, and below it a known menu without a frame to carry it:
    // both fail like the unknown id.
    EXPECT_EQ(WinLoadMenu(m_hwnd, 3, ID_MAINMENU), NULLHANDLE);
    EXPECT_EQ(WinLoadMenu(NULLHANDLE, NULLHANDLE, ID_MAINMENU), NULLHANDLE);
    // None of the failed calls may leave a part of a menu behind.
    EXPECT_TRUE(uiseam::MenuItems(m_hwnd).empty());
}

TEST_F(DialogTest, SetIconGivesTheFrameTheProgramIconInAllSizes)
{
    m_hwnd = fixture::LoadMain(false);
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    ASSERT_NE(hptr, NULLHANDLE);
    EXPECT_TRUE(WinSendMsg(m_hwnd, WM_SETICON, reinterpret_cast<MPARAM>(hptr), MPVOID));
    QIcon icon = uiseam::HostWidget(m_hwnd)->windowIcon();
    QList<QSize> sizes = icon.availableSizes();
    // The sizes must be there as pictures of their own; availableSizes() lists what the icon
    // holds, not what it could be scaled to.
    for (int side : {16, 20, 32, 40})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    EXPECT_TRUE(WinDestroyPointer(hptr));
    // The first call has used up the handle, so a second one must notice that and answer FALSE.
    EXPECT_FALSE(WinDestroyPointer(hptr));
}

} // namespace
