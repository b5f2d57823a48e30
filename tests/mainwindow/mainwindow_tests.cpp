// The main window as the program loads it: its controls and their set-up,
// the control panel driven with real input, the About box, the keys the
// dialog takes, what a failed initialisation leaves, and closing.
#include "program.h"

#include "heap.h"
#include "window.h"

#include <testing/ui_seam.h>

#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <cmath>
#include <memory>
#include <string>

using program::MainDialog;
using program::Packed;

namespace {

// Each test gets a freshly loaded dialog on the real window procedure. Input goes in through the
// controls or the keyboard window, and the resulting MIDI messages are collected with
// TakeDeliveries, which also empties the list. Tests therefore call it before an action whenever
// earlier steps may have sent something.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program::InitWindowSystem()) << "no display for the window system";
        // Emptied before the dialog is created, so that the start-up test sees exactly what
        // loading the dialog sends.
        program::TakeDeliveries();
        baseseam::TakeBeeps();
        dlg = std::make_unique<MainDialog>();
        ASSERT_NE(dlg->hwnd(), NULLHANDLE);
    }
    void TearDown() override
    {
        // The dialog goes first, so the count shows whether a thread has outlived it.
        dlg.reset();
        EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
    }

    std::unique_ptr<MainDialog> dlg;
};

// --- Start-up -------------------------------------------------------------------

TEST_F(MainWindowTest, StartsOnChannelZeroWithTheDefaultsAndTheFocusOnTheKeyboard)
{
    EXPECT_EQ(dlg->SpinValue(ID_CHANNEL), 0u);
    EXPECT_EQ(dlg->SpinValue(ID_INSTRUMENT), 0u);
    EXPECT_EQ(dlg->SpinValue(ID_ATTACK), 64u);
    EXPECT_EQ(dlg->SpinValue(ID_RELEASE), 64u);
    MRESULT mrArm = WinSendDlgItemMsg(dlg->hwnd(), ID_VOLUME, SLM_QUERYSLIDERINFO,
                                      MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPVOID);
    EXPECT_EQ(SHORT1FROMMR(mrArm), 125);
    EXPECT_EQ(dlg->Text(ID_SONGNAME), "Untitled masterpiece");
    EXPECT_EQ(dlg->Text(ID_COMPOSER), "Quorvel PM Synth");
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));

    // The dialog and the keyboard window have separate instance data but share one MIDI
    // connection, compared by pointer below.
    PMAINWNDPARAMS pThis = dlg->Params();
    ASSERT_NE(pThis, nullptr);
    EXPECT_TRUE(pThis->pmidi->fMidiOK);
    PWINDOWPARAMS pKeyboard = dlg->Keyboard();
    ASSERT_NE(pKeyboard, nullptr);
    EXPECT_EQ(pKeyboard->pmidi, pThis->pmidi);
    EXPECT_EQ(pKeyboard->bMidiChannel, 0);
    EXPECT_EQ(pKeyboard->bMidiAttack, 64);
    EXPECT_EQ(pKeyboard->bMidiRelease, 64);

    // Only the keyboard window's own set-up reaches the device: the
    // controls' set-up ran before the connection was ready.
    EXPECT_EQ(program::Messages(program::TakeDeliveries()),
              (std::vector<ULONG>{Packed(0xC0, 0), Packed(0xB0, 7, 127)}));
}

// One row of the expected dialog. pszClass is a registered class name, or # and the number of a
// predefined class. An empty pszText requires an empty text, while null skips the text check.
struct ControlSpec {
    ULONG id;
    const char* pszClass;
    LONG x, y, cx, cy; // dialog units
    const char* pszText; // null: shows a value set later (spin buttons, entry fields)
};

// The template, in its order (also the tab order).
const ControlSpec aMainControls[] = {
    {ID_KEYBOARD, "MidiWin", 10, 30, 213, 42, ""},
    {ID_VOLUME, "#38", 225, 15, 36, 58, ""},
    {ID_INSTRUMENT, "#32", 70, 106, 28, 12, nullptr},
    {ID_ATTACK, "#32", 70, 94, 28, 12, nullptr},
    {ID_RELEASE, "#32", 70, 82, 28, 12, nullptr},
    {ID_ABOUT, "#3", 10, 6, 40, 14, "~About..."},
    {2, "#5", 9, 78, 261, 47, "Control panel"},
    {102, "#5", 15, 106, 53, 10, "Instrument:"},
    {105, "#5", 20, 94, 48, 10, "Attack:"},
    {106, "#5", 19, 82, 49, 10, "Release:"},
    {111, "#5", 237, 4, 34, 8, "Volume"},
    {ID_CHANNEL, "#32", 147, 106, 27, 12, nullptr},
    {4, "#5", 106, 106, 39, 8, "Channel:"},
    {ID_PLAY, "#3", 56, 6, 40, 14, "~Play"},
    {ID_RECORD, "#3", 101, 6, 40, 14, "~Record"},
    {ID_STOP, "#3", 146, 6, 40, 14, "~Stop"},
    {ID_SONGNAME, "#6", 148, 96, 110, 8, nullptr},
    {ID_COMPOSER, "#6", 148, 84, 110, 8, nullptr},
    {10, "#5", 110, 95, 35, 8, "Song:"},
    {11, "#5", 102, 84, 43, 8, "Composer:"},
};

// A tilde marks the mnemonic letter. It is taken out of both sides of a comparison, so only the
// visible wording counts.
std::string WithoutTildes(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '~'), s.end());
    return s;
}

TEST_F(MainWindowTest, ControlsStandWhereTheTemplatePutsThemWithTheirTexts)
{
    CHAR szTitle[64] = "";
    WinQueryWindowText(dlg->hwnd(), sizeof(szTitle), szTitle);
    EXPECT_STREQ(szTitle, "PM Synth");

    pmwin::Window* pDialog = pmwin::FromHandle(dlg->hwnd());
    ASSERT_NE(pDialog, nullptr);
    std::vector<ULONG> order;
    for (HWND hwndChild : pDialog->children) {
        pmwin::Window* pChild = pmwin::FromHandle(hwndChild);
        if (pChild && pChild->id != 0 && pChild->id < 0x8000) // not the frame's own controls
            order.push_back(pChild->id);
    }
    // Comparing the whole list catches a missing, an extra and a moved control alike.
    std::vector<ULONG> expectedOrder;
    for (const auto& c : aMainControls)
        expectedOrder.push_back(c.id);
    EXPECT_EQ(order, expectedOrder);

    for (const auto& c : aMainControls) {
        // Adds the control's id to any failure in this pass of the loop.
        SCOPED_TRACE(c.id);
        pmwin::Window* pWindow = pmwin::FromHandle(dlg->Item(c.id));
        ASSERT_NE(pWindow, nullptr);
        EXPECT_EQ(pWindow->className, c.pszClass);
        uiseam::Rect r;
        ASSERT_TRUE(uiseam::WindowRect(dlg->Item(c.id), &r));
        // Two pixels per horizontal unit, two and a half per vertical one,
        // rounded either way.
        EXPECT_EQ(r.x, 2 * c.x);
        EXPECT_EQ(r.cx, 2 * c.cx);
        // A y of 15 units is 37.5 pixels; the floor gives 37, and the tolerance of one accepts
        // both 37 and 38.
        EXPECT_LE(std::abs(r.y - LONG(std::floor(2.5 * c.y))), 1) << r.y;
        EXPECT_LE(std::abs(r.cy - LONG(std::floor(2.5 * c.cy))), 1) << r.cy;
        if (c.pszText) {
            CHAR sz[64] = "";
            WinQueryWindowText(dlg->Item(c.id), sizeof(sz), sz);
            EXPECT_EQ(WithoutTildes(sz), WithoutTildes(c.pszText));
        }
    }
    // The keys need 424 by 104 pixels.
    RECTL rcl;
    ASSERT_TRUE(WinQueryWindowRect(dlg->Item(ID_KEYBOARD), &rcl));
    // The template's 213 by 42 units come to 426 by 105 pixels, which leaves only 2 and 1 to
    // spare. Making the control a single unit smaller in height would already cut into the keys.
    EXPECT_GE(rcl.xRight - rcl.xLeft, 424);
    EXPECT_GE(rcl.yTop - rcl.yBottom, 104);
}

TEST_F(MainWindowTest, TheFileMenuIsAttachedWithItsItemsInOrder)
{
    std::vector<uiseam::MenuItem> menu = uiseam::MenuItems(dlg->hwnd());
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].id, ULONG(IDM_FILE));
    EXPECT_EQ(menu[0].text, "~File");
    std::vector<std::pair<ULONG, std::string>> items;
    for (const auto& item : menu[0].submenu)
        items.push_back({item.id, item.text});
    // Here the tildes are compared too, so a changed mnemonic fails, as does a change to the
    // textless entry before Exit.
    EXPECT_EQ(items, (std::vector<std::pair<ULONG, std::string>>{{IDM_NEW, "~New"},
                                                                 {IDM_OPEN, "~Open..."},
                                                                 {IDM_SAVE, "~Save"},
                                                                 {IDM_SAVEAS, "Save ~as..."},
                                                                 {65535, ""},
                                                                 {IDM_EXIT, "E~xit"}}));
    EXPECT_EQ(uiseam::WindowTitle(dlg->hwnd()), "PM Synth");
}

TEST_F(MainWindowTest, ItsPictureIsWrittenToTheTestOutput)
{
    winseam::Image image = winseam::GrabWindow(dlg->hwnd());
    ASSERT_FALSE(image.empty());
    // Only a lower bound is set for the size, so a larger frame passes.
    EXPECT_GE(image.width, 550);
    EXPECT_GE(image.height, 337);
    std::string path = program::OutputPath("mainwindow-offscreen.png");
    EXPECT_TRUE(image.SavePng(path.c_str())) << path;
}

// --- The control panel, driven with real input --------------------------------------

QAbstractSpinBox* SpinBoxOf(QWidget* pHost)
{
    // The host may be the spin box itself or a widget around it, so both are tried. A null host
    // gives null, which callers must check.
    if (auto* p = qobject_cast<QAbstractSpinBox*>(pHost))
        return p;
    return pHost ? pHost->findChild<QAbstractSpinBox*>() : nullptr;
}

// Finds the slider in the same way as SpinBoxOf, with null for no host or no slider.
QAbstractSlider* SliderOf(QWidget* pHost)
{
    if (auto* p = qobject_cast<QAbstractSlider*>(pHost))
        return p;
    return pHost ? pHost->findChild<QAbstractSlider*>() : nullptr;
}

// One spin with the arrow key: pressed, then released, which ends the spin.
void SpinUp(QWidget* pHost)
{
    QAbstractSpinBox* pSpin = SpinBoxOf(pHost);
    // A fatal failure here ends only this helper. The calling test runs on and fails at its own
    // checks.
    ASSERT_NE(pSpin, nullptr);
    QTest::keyClick(pSpin, Qt::Key_Up);
    // Handles what the key has queued, so the caller can read messages, values and focus straight
    // away.
    testsupport::Flush();
}

TEST_F(MainWindowTest, SpinningTheInstrumentChangesTheProgramOnTheChannelShownAndReturnsTheFocus)
{
    dlg->SetSpinValue(ID_CHANNEL, 6); // typed: shown, not yet spun
    program::TakeDeliveries();
    SpinUp(dlg->Widget(ID_INSTRUMENT));
    EXPECT_EQ(dlg->SpinValue(ID_INSTRUMENT), 1u);
    // The program change goes to channel 6, read from the control, with the instrument now at 1.
    // The keyboard window still holds channel 0 at this point, so the two may differ until the
    // channel is applied.
    EXPECT_EQ(program::Messages(program::TakeDeliveries()), std::vector<ULONG>{Packed(0xC6, 1)});
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
    EXPECT_EQ(dlg->Keyboard()->bMidiChannel, 0) << "a typed channel reaches the keyboard at its next spin";
}

TEST_F(MainWindowTest, SpinningTheChannelMovesTheKeyboardAndResendsTheInstrument)
{
    dlg->SetSpinValue(ID_INSTRUMENT, 33);
    program::TakeDeliveries();
    // Goes from channel 0 to 1, so instrument 33 is expected as 0xC1, 33.
    SpinUp(dlg->Widget(ID_CHANNEL));
    EXPECT_EQ(dlg->Keyboard()->bMidiChannel, 1);
    // The instrument, not the volume.
    EXPECT_EQ(program::Messages(program::TakeDeliveries()), std::vector<ULONG>{Packed(0xC1, 33)});
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));

    // Playing a key proves that the channel is really used: Z is note 48, with note-on 0x91 and
    // note-off 0x81, both at the default velocity of 64.
    dlg->PlayKey(program::keyZ);
    EXPECT_EQ(program::Messages(program::TakeDeliveries()),
              (std::vector<ULONG>{Packed(0x91, 48, 64), Packed(0x81, 48, 64)}));
}

TEST_F(MainWindowTest, SpinningAttackAndReleaseSetsTheKeyboardsVelocities)
{
    SpinUp(dlg->Widget(ID_ATTACK));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
    // Release is spun twice and attack once, giving 66 and 65, so a mix-up of the two fields
    // cannot pass.
    SpinUp(dlg->Widget(ID_RELEASE));
    SpinUp(dlg->Widget(ID_RELEASE));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
    EXPECT_EQ(dlg->Keyboard()->bMidiAttack, 65);
    EXPECT_EQ(dlg->Keyboard()->bMidiRelease, 66);
    // Drops anything the spins sent, leaving only the note-on with the attack velocity and the
    // note-off with the release velocity.
    program::TakeDeliveries();
    dlg->PlayKey(program::keyX);
    EXPECT_EQ(program::Messages(program::TakeDeliveries()),
              (std::vector<ULONG>{Packed(0x90, 50, 65), Packed(0x80, 50, 66)}));
}

// A typed channel is applied as the field is left, as the end of a spin
// is: the keyboard plays on it and the instrument shown goes to it, once.
TEST_F(MainWindowTest, ATypedChannelReachesTheKeyboardWhenTheFieldIsLeft)
{
    QAbstractSpinBox* pSpin = SpinBoxOf(dlg->Widget(ID_CHANNEL));
    ASSERT_NE(pSpin, nullptr);
    dlg->SetSpinValue(ID_INSTRUMENT, 12);
    pSpin->setFocus();
    // With the old value selected, the typed 9 replaces it instead of being added to its digits.
    pSpin->selectAll();
    QTest::keyClicks(pSpin, "9");
    testsupport::Flush();
    EXPECT_EQ(dlg->Keyboard()->bMidiChannel, 0); // not while typing
    program::TakeDeliveries();

    QAbstractSlider* pSlider = SliderOf(dlg->Widget(ID_VOLUME));
    ASSERT_NE(pSlider, nullptr);
    // Moving the focus to the slider is what leaves the spin field and applies the 9.
    pSlider->setFocus();
    testsupport::Flush();
    EXPECT_EQ(dlg->Keyboard()->bMidiChannel, 9);
    EXPECT_EQ(program::Messages(program::TakeDeliveries()), (std::vector<ULONG>{Packed(0xC9, 12)}));
    // One step down takes the arm from 125 to 124.
    QTest::keyClick(pSlider, Qt::Key_Down);
    testsupport::Flush();
    std::vector<ULONG> messages = program::Messages(program::TakeDeliveries());
    ASSERT_FALSE(messages.empty());
    // Packed puts the status in the lowest byte, the controller in the next and the volume in the
    // third. The mask keeps the first two, so several messages may go out on the way as long as
    // all are volume changes on channel 9 and the last carries 124.
    for (ULONG m : messages)
        EXPECT_EQ(m & 0xFFFF, Packed(0xB9, 7) & 0xFFFF);
    EXPECT_EQ(messages.back(), Packed(0xB9, 7, 124));

    // Left again without a change: nothing more goes out.
    pSpin->setFocus();
    testsupport::Flush();
    pSlider->setFocus();
    testsupport::Flush();
    EXPECT_TRUE(program::TakeDeliveries().empty());
    // The slider holds the focus here, and the key has to reach the keyboard window.
    WinSetFocus(HWND_DESKTOP, dlg->Item(ID_KEYBOARD));
    testsupport::Flush();
    dlg->PlayKey(program::keyZ);
    EXPECT_EQ(program::Messages(program::TakeDeliveries()),
              (std::vector<ULONG>{Packed(0x99, 48, 64), Packed(0x89, 48, 64)}));
}

// Where the slider's arm stands, in the widget's Qt coordinates: the middle
// of what changes in its picture when the arm moves by one increment.
QPoint ArmCentre(HWND hwndSlider, QAbstractSlider* pSlider)
{
    int value = pSlider->value();
    winseam::Image at = winseam::GrabWindow(hwndSlider);
    // Moves down by one, or up when the arm is at 0, so that there is always a neighbouring
    // position to compare with.
    pSlider->setValue(value > 0 ? value - 1 : value + 1);
    winseam::Image moved = winseam::GrabWindow(hwndSlider);
    pSlider->setValue(value);
    // The two moves may themselves have sent volumes; dropping them leaves the caller with those
    // of the drag alone. Anything the caller still wanted must be taken before.
    program::TakeDeliveries();
    long sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < at.height && y < moved.height; y++)
        for (int x = 0; x < at.width && x < moved.width; x++)
            if (at.Pixel(x, y) != moved.Pixel(x, y)) {
                sumX += x;
                sumY += y;
                count++;
            }
    // Without a differing pixel there is nothing to average, and the division below would be by
    // zero; the middle of the widget stands in.
    if (count == 0)
        return QPoint(pSlider->width() / 2, pSlider->height() / 2);
    // Averages the differing pixels. Rows of the picture count from the bottom and Qt's from the
    // top, so y is turned over: in a height of 145, row 140 becomes 145 - 1 - 140 = 4.
    return QPoint(int(sumX / count), pSlider->height() - 1 - int(sumY / count));
}

// Drags the slider's arm with the mouse from where it stands to a point
// fraction of the way up the widget, in steps.
void DragSlider(HWND hwndSlider, QAbstractSlider* pSlider, double fraction)
{
    QPoint from = ArmCentre(hwndSlider, pSlider);
    // Qt's y grows downwards: a fraction of 0.1 is nine tenths of the way down, and one above 1
    // gives a negative y, outside the widget.
    QPoint to(from.x(), int(pSlider->height() * (1.0 - fraction)));
    QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 10; i++) {
        // Ten equal steps, the last exactly at the target, make the slider pass through positions
        // in between instead of jumping.
        QPoint p = from + (to - from) * i / 10;
        // Built by hand so that it reports the left button as held during the move, which makes it
        // a drag.
        QMouseEvent move(QEvent::MouseMove, p, pSlider->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pSlider, &move);
        testsupport::Flush();
    }
    QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, to);
    testsupport::Flush();
}

TEST_F(MainWindowTest, DraggingTheSliderSendsTheVolumeAllTheWayButNeverAbove126)
{
    // Two spins select channel 2, hence the 0xB2 expected below; the program changes they send are
    // dropped.
    SpinUp(dlg->Widget(ID_CHANNEL));
    SpinUp(dlg->Widget(ID_CHANNEL));
    program::TakeDeliveries();
    QAbstractSlider* pSlider = SliderOf(dlg->Widget(ID_VOLUME));
    ASSERT_NE(pSlider, nullptr);

    DragSlider(dlg->Item(ID_VOLUME), pSlider, 0.1);
    std::vector<ULONG> down = program::Messages(program::TakeDeliveries());
    ASSERT_GE(down.size(), 3u) << "sent while dragging, and at rest";
    for (size_t i = 0; i < down.size(); i++) {
        EXPECT_EQ(down[i] & 0xFFFF, Packed(0xB2, 7) & 0xFFFF) << i;
        if (i > 0) {
            // Equal neighbours are allowed, since the resting position may be sent again. A rise
            // is not.
            EXPECT_LE((down[i] >> 16) & 0xFF, (down[i - 1] >> 16) & 0xFF) << i;
        }
    }
    // 125 is the position at start-up, so the drag must have ended lower.
    EXPECT_LT((down.back() >> 16) & 0xFF, 125u);

    DragSlider(dlg->Item(ID_VOLUME), pSlider, 1.2); // beyond the top of the shaft
    std::vector<ULONG> up = program::Messages(program::TakeDeliveries());
    ASSERT_FALSE(up.empty());
    // The mouse ends above the widget, but no volume on the way may exceed 126, and the last one
    // must be exactly that.
    for (ULONG m : up)
        EXPECT_LE((m >> 16) & 0xFF, 126u);
    EXPECT_EQ(up.back(), Packed(0xB2, 7, 126));
}

// --- Keys that the dialog takes -----------------------------------------------------

TEST_F(MainWindowTest, AltPStartsPlayFromTheKeyboardWindow)
{
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
    // Counts threads started, not threads alive, because a play thread with nothing to play may be
    // gone before it is looked at.
    size_t cStarted = baseseam::StartedThreadCount();
    program::TapKey(0x19, 0, KC_ALT, "p");
    EXPECT_EQ(baseseam::StartedThreadCount(), cStarted + 1) << "Play ran";
    // Waits for the play thread to end by itself before the focus is checked.
    EXPECT_TRUE(testsupport::PumpUntil([] { return baseseam::LiveThreadCount() == 0; }));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
}

TEST_F(MainWindowTest, EscapeNeitherClosesTheWindowNorSendsAnything)
{
    program::TakeDeliveries();
    size_t cStarted = baseseam::StartedThreadCount();
    // By default a Presentation Manager dialog turns Escape into a cancel command and is dismissed
    // by it. The main window must stay open and do nothing.
    program::TapKey(0x01, VK_ESC, 0, "\x1b");
    EXPECT_TRUE(program::TakeDeliveries().empty());
    EXPECT_TRUE(WinIsWindowVisible(dlg->hwnd()));
    EXPECT_EQ(baseseam::StartedThreadCount(), cStarted);
    EXPECT_FALSE(dlg->Params()->fClosed);
}

// --- About ----------------------------------------------------------------------

QWidget* FindTopLevel(const QString& title)
{
    // Hidden windows are passed over, so null also means that a box has been closed, even if its
    // widget still exists.
    for (QWidget* p : QApplication::topLevelWidgets())
        if (p->isVisible() && p->windowTitle() == title)
            return p;
    return nullptr;
}

TEST_F(MainWindowTest, TheAboutBoxShowsItsTextsAndGivesTheFocusBackToTheKeyboard)
{
    std::map<ULONG, std::string> texts;
    bool fSeen = false;
    // The box runs its own loop inside the click: look at it, and press its
    // OK button, from there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* pAbout = FindTopLevel("About Quorvel");
        pmwin::Window* pBox = pAbout ? pmwin::FromWidget(pAbout) : nullptr;
        // Ticks before the box is up do nothing and leave the work to a later one. Once it has
        // been seen, further ticks must not read it or press OK again.
        if (!pBox || fSeen)
            return;
        // Set before the picture and the click, so that a tick arriving during either returns at
        // once.
        fSeen = true;
        for (HWND hwndChild : pBox->children) {
            pmwin::Window* pChild = pmwin::FromHandle(hwndChild);
            if (pChild)
                texts[pChild->id] = pChild->text;
        }
        std::string path = program::OutputPath("about-offscreen.png");
        winseam::GrabWindow(pBox->hwnd).SavePng(path.c_str());
        // The OK button carries the id DID_CANCEL.
        if (QWidget* pOK = uiseam::HostWidget(WinWindowFromID(pBox->hwnd, DID_CANCEL)))
            QTest::mouseClick(pOK, Qt::LeftButton);
    });
    poll.start(20);
    // Returns only once the box is closed, so without the timer pressing OK the test would hang
    // here.
    dlg->Click(ID_ABOUT);
    poll.stop();

    ASSERT_TRUE(fSeen);
    EXPECT_EQ(texts[105], "The Quorvel PM Synth");
    EXPECT_EQ(WithoutTildes(texts[DID_CANCEL]), "OK");
    // Indexing the map with an id that was not found adds an empty text, so a missing control
    // fails here as well.
    for (ULONG id : {106, 107, 111})
        EXPECT_FALSE(texts[id].empty()) << id;
    EXPECT_EQ(FindTopLevel("About Quorvel"), nullptr);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), dlg->Item(ID_KEYBOARD));
    EXPECT_TRUE(WinIsWindowVisible(dlg->hwnd()));
}

// --- Closing ---------------------------------------------------------------------

enum class CloseBy { SystemMenu, FileExit };
struct CloseCase {
    const char* name;
    CloseBy by;
    bool fPlaying;
};

// Makes googletest name the case in its reports instead of printing the bytes of the struct.
void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the dialog set-up and thread check from MainWindowTest and adds the parameter.
class MainWindowCloseTest : public MainWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MainWindowCloseTest, EndsTheDialogLoopAfterReleasingWhatRuns)
{
    const CloseCase& c = GetParam();
    if (c.fPlaying) {
        // A song long enough to be still playing when the window closes.
        dlg->Click(ID_RECORD);
        dlg->PlayKey(program::keyZ);
        // The pause between the two keys gives the song about half a second of length.
        testsupport::PumpFor(500);
        dlg->PlayKey(program::keyX);
        dlg->Click(ID_STOP);
        // Whatever Stop has queued is handled before Play is chosen.
        testsupport::Flush();
        dlg->Click(ID_PLAY);
        // Confirms that playing is under way; otherwise the case would only repeat the plain
        // close.
        ASSERT_EQ(baseseam::LiveThreadCount(), 1u);
    }
    // A recorded song makes the close ask first; No lets it go on.
    if (c.fPlaying)
        program::AnswerBox(MBID_NO);
    HWND hwnd = dlg->hwnd();
    // WinProcessDlg blocks until the dialog is dismissed, so the close has to come from a timer
    // that fires within its loop. The captured locals outlive that loop.
    QTimer::singleShot(20, [&] {
        if (c.by == CloseBy::SystemMenu)
            uiseam::HostWidget(hwnd)->window()->close();
        else
            uiseam::ChooseMenuItem(hwnd, IDM_EXIT);
    });
    EXPECT_EQ(WinProcessDlg(hwnd), 0u);
    // Dismissing a dialog hides it without destroying it, so its data can still be read here. By
    // now the song must be released and the play thread ended.
    EXPECT_TRUE(dlg->Params()->fClosed);
    EXPECT_EQ(dlg->Song(), nullptr);
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
    // Destruction is a step of its own after the loop.
    dlg->CloseAndDestroy();
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowCloseTest,
                         ::testing::Values(CloseCase{"SystemMenu", CloseBy::SystemMenu, false},
                                           CloseCase{"FileExit", CloseBy::FileExit, false},
                                           CloseCase{"FileExitWhilePlaying", CloseBy::FileExit, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A failed initialisation -------------------------------------------------------

struct FailedInitCase {
    const char* name;
    size_t cbFailing; // the one zero-filled allocation that fails
    bool fHasRecord;  // the window keeps instance data all the same
};

void PrintTo(const FailedInitCase& c, std::ostream* os)
{
    *os << c.name;
}

// Globals, because a window procedure is a plain function and takes no extra state. SetUp sets
// both before it creates each dialog.
size_t g_cbFailing;
// Which allocation of that size fails, counted from 1.
unsigned g_nthFailing;

// The main window's procedure with the failure armed for its
// initialisation only, so that nothing else of the process is hit.
MRESULT FailingInitProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_INITDLG)
        return MainWndProc(hwnd, msg, mp1, mp2);
    testheap::FailNthCalloc(g_nthFailing, g_cbFailing);
    MRESULT mr = MainWndProc(hwnd, msg, mp1, mp2);
    // Disarmed before returning, so that later messages and the test's own allocations succeed.
    // Whether a failure took place can still be asked afterwards.
    testheap::Disarm();
    return mr;
}

// Builds dialogs one after another, each with a later allocation of the given size failing, and
// keeps the first that ends up in the state the case describes. The tests then start from that
// damaged dialog.
class MainWindowFailedInitTest : public ::testing::TestWithParam<FailedInitCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program::InitWindowSystem()) << "no display for the window system";
        // The window system may make blocks of the same size while the
        // dialog initialises: fail the first one whose failure leaves the
        // dialog as the case describes.
        g_cbFailing = GetParam().cbFailing;
        // At most ten tries; the search also ends once a dialog is kept. A candidate that does not
        // fit is destroyed at the end of its pass, before the next one is created.
        for (g_nthFailing = 1; g_nthFailing <= 10 && !dlg; g_nthFailing++) {
            program::TakeDeliveries();
            auto candidate = std::make_unique<MainDialog>(FailingInitProc);
            if (!testheap::Failed())
                break; // no such block left to fail
            PMAINWNDPARAMS pThis = candidate->Params();
            // The window itself must exist in every case. It then has either instance data without
            // a song or no instance data at all.
            bool fShape = candidate->hwnd() != NULLHANDLE &&
                          (GetParam().fHasRecord ? pThis && !pThis->psong : !pThis);
            if (fShape)
                dlg = std::move(candidate);
        }
        ASSERT_TRUE(dlg) << "no allocation of " << GetParam().cbFailing << " bytes made the failure";
        // Clears what the failed initialisations brought up, so that the test counts only boxes
        // and file dialogs of its own.
        program::TakeFileDialogs();
        program::TakeBoxes();
    }
    void TearDown() override { dlg.reset(); }
    std::unique_ptr<MainDialog> dlg;
};

TEST_P(MainWindowFailedInitTest, ActsOnNothingButStillCloses)
{
    PMAINWNDPARAMS pThis = dlg->Params();
    ASSERT_EQ(pThis != nullptr, GetParam().fHasRecord);
    if (pThis) {
        EXPECT_EQ(pThis->psong, nullptr);
    }
    program::TakeDeliveries();

    for (USHORT id : {USHORT(ID_PLAY), USHORT(ID_RECORD), USHORT(ID_STOP), USHORT(IDM_SAVE), USHORT(IDM_SAVEAS)})
        dlg->MenuCommand(id);
    // The slider change and the end of a recording are sent directly, as neither can be brought
    // about through the menu commands above.
    WinSendMsg(dlg->hwnd(), WM_CONTROL, MPFROM2SHORT(ID_VOLUME, SLN_CHANGE), MPFROMSHORT(100));
    WinSendMsg(dlg->hwnd(), MWM_RECORDINGDONE, MPFROMLONG(5), MPVOID);
    testsupport::Flush();
    EXPECT_EQ(baseseam::LiveThreadCount(), 0u);
    EXPECT_TRUE(program::TakeFileDialogs().empty());
    EXPECT_TRUE(program::TakeBoxes().empty());
    // Silence is required only without instance data. Where the data survived, a volume may still
    // go out, so deliveries are left unchecked.
    if (!pThis) {
        EXPECT_TRUE(program::TakeDeliveries().empty());
    }

    if (pThis) {
        // New makes the song that initialisation could not.
        dlg->MenuCommand(IDM_NEW);
        ASSERT_NE(dlg->Song(), nullptr);
        EXPECT_STREQ(dlg->Song()->pszName, "Untitled masterpiece");
    }
    // Posted, not sent, so that the message waits in the queue until the dialog loop below takes
    // it.
    WinPostMsg(dlg->hwnd(), WM_CLOSE, MPVOID, MPVOID);
    EXPECT_EQ(WinProcessDlg(dlg->hwnd()), 0u);
}

// An allocation is picked out by its size alone. Losing the instance data or the connection record
// leaves the window without instance data; losing the song leaves the data in place with a null
// song.
INSTANTIATE_TEST_SUITE_P(Allocations, MainWindowFailedInitTest,
                         ::testing::Values(FailedInitCase{"InstanceData", sizeof(MAINWNDPARAMS), false},
                                           FailedInitCase{"ConnectionRecord", sizeof(MIDIPARAMS), false},
                                           FailedInitCase{"Song", sizeof(SONG), true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
