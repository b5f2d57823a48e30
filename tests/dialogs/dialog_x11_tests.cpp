// Real input on the X display (xdotool through XTEST, like a keyboard and
// a mouse): the dialog's keys, a held spin-button arrow, typed digits, a
// dragged slider, a clicked button, the focus as the display shows it in
// every style, and the task-bar title as X11 window properties. Skipped
// without a display, failed under CI=true.
#include "displaysync.h"
#include "fixture.h"
#include "needs.h"

#include "quorvelids.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using fixture::Logged;

class X11DialogTest : public fixture::MainDialogTest {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        MainDialogTest::SetUp();
        if (HasFatalFailure())
            return;
        QUORVEL_NEED(testsupport::MissingXcb(QGuiApplication::platformName().toStdString()));
        // Keys repeat after 200 ms, 40 times a second: a held key shows
        // its repeats in a fraction of the usual time.
        ASSERT_EQ(system("xset r on r rate 200 40 >/dev/null 2>&1"), 0) << "xset";
        winseam::ActivateWindow(m_hwnd);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return winseam::IsWindowActive(m_hwnd); }));
        // The display's keyboard focus follows (there is no window manager).
        unsigned long window = winseam::NativeWindowId(m_hwnd);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return testsupport::DisplayFocusIn(window); }));
        fixture::ClearLog();
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(system("xset r rate >/dev/null 2>&1"), 0) << "the display's own repeat rate back";
        }
        MainDialogTest::TearDown();
    }

    void Xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(testsupport::RunWhilePumping(args), 0);
        ASSERT_TRUE(testsupport::FlushDisplay());
    }
    ULONG FocusId() const { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); }
    std::vector<ULONG> Commands() const
    {
        std::vector<ULONG> ids;
        for (const fixture::Msg& m : Logged(WM_COMMAND))
            ids.push_back(m.mp1);
        return ids;
    }
    std::vector<USHORT> Codes(ULONG id) const
    {
        std::vector<USHORT> codes;
        for (const fixture::Msg& m : Logged(WM_CONTROL))
            if ((m.mp1 & 0xFFFF) == id)
                codes.push_back(static_cast<USHORT>(m.mp1 >> 16));
        return codes;
    }
    LONG SpinValue(ULONG id) const
    {
        LONG value = -1;
        Send(id, SPBM_QUERYVALUE, MPFROMP(&value), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID));
        return value;
    }
    // Screen coordinates of a point of a control given in its PM pixels.
    QPoint Screen(ULONG id, LONG x, LONG y) const
    {
        QWidget* w = fixture::Widget(m_hwnd, id);
        return w->mapToGlobal(QPoint(x, w->height() - 1 - y));
    }
};

TEST_F(X11DialogTest, TabShiftTabEnterEscapeAndMnemonicsFromTheKeyboardWindow)
{
    ASSERT_EQ(FocusId(), static_cast<ULONG>(ID_KEYBOARD));
    Xdotool({"key", "Tab"});
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_VOLUME));
    Xdotool({"key", "Tab"});
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_INSTRUMENT));
    Xdotool({"key", "shift+Tab", "shift+Tab"});
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_KEYBOARD));
    Xdotool({"key", "alt+p"});
    Xdotool({"key", "alt+s"});
    Xdotool({"key", "Return"});
    Xdotool({"key", "Escape"});
    EXPECT_EQ(Commands(), (std::vector<ULONG>{ID_PLAY, ID_STOP, ID_ABOUT, DID_CANCEL}));
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_KEYBOARD));
}

TEST_F(X11DialogTest, MnemonicFromAnEntryField)
{
    WinSetFocus(HWND_DESKTOP, Item(ID_SONGNAME));
    Xdotool({"type", "ab"});
    Xdotool({"key", "alt+r"});
    EXPECT_EQ(Commands(), std::vector<ULONG>{ID_RECORD});
    char text[16];
    WinQueryDlgItemText(m_hwnd, ID_SONGNAME, sizeof text, text);
    EXPECT_STREQ(text, "ab");
}

TEST_F(X11DialogTest, HeldArrowSpinsUntilTheKeyIsReleased)
{
    Send(ID_RELEASE, SPBM_SETLIMITS, MPFROMLONG(127), MPFROMLONG(0));
    Send(ID_RELEASE, SPBM_SETCURRENTVALUE, MPFROMLONG(64));
    WinSetFocus(HWND_DESKTOP, Item(ID_RELEASE));
    fixture::ClearLog();
    // Held past the display's repeat delay: it repeats.
    Xdotool({"keydown", "Up", "sleep", "0.5", "keyup", "Up"});
    EXPECT_GT(SpinValue(ID_RELEASE), 66);
    std::vector<USHORT> codes = Codes(ID_RELEASE);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SPBN_ENDSPIN), 1) << "one spin, however long";
    EXPECT_EQ(codes.back(), SPBN_ENDSPIN);
    EXPECT_GT(std::count(codes.begin(), codes.end(), SPBN_UPARROW), 1);
}

TEST_F(X11DialogTest, ChannelTakesTypedDigits)
{
    Send(ID_CHANNEL, SPBM_SETLIMITS, MPFROMLONG(15), MPFROMLONG(0));
    WinSetFocus(HWND_DESKTOP, Item(ID_CHANNEL));
    Xdotool({"key", "ctrl+a"});
    Xdotool({"type", "12"});
    EXPECT_EQ(SpinValue(ID_CHANNEL), 12);
    std::vector<USHORT> codes = Codes(ID_CHANNEL);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SPBN_ENDSPIN), 0);
    Xdotool({"key", "Down"});
    EXPECT_EQ(SpinValue(ID_CHANNEL), 11);
    EXPECT_EQ(Codes(ID_CHANNEL).back(), SPBN_ENDSPIN);
}

TEST_F(X11DialogTest, DraggedSliderTracksThenChangesAtRest)
{
    Send(ID_VOLUME, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(125));
    auto tick = [&](USHORT increment) {
        ULONG pm = LONGFROMMR(Send(ID_VOLUME, SLM_QUERYTICKPOS, MPFROMSHORT(increment)));
        return Screen(ID_VOLUME, pm & 0xFFFF, pm >> 16);
    };
    QPoint from = tick(125), mid = tick(63), to = tick(0);
    auto str = [](int v) { return std::to_string(v); };
    Xdotool({"mousemove", str(from.x()), str(from.y()), "mousedown", "1", "mousemove", str(mid.x()), str(mid.y()),
             "sleep", "0.1", "mousemove", str(to.x()), str(to.y() + 30), "sleep", "0.1", "mouseup", "1"});
    std::vector<fixture::Msg> notes;
    for (const fixture::Msg& m : Logged(WM_CONTROL))
        if ((m.mp1 & 0xFFFF) == ID_VOLUME && ((m.mp1 >> 16) == SLN_CHANGE || (m.mp1 >> 16) == SLN_SLIDERTRACK))
            notes.push_back(m);
    ASSERT_GE(notes.size(), 3u);
    for (size_t i = 0; i + 1 < notes.size(); ++i)
        EXPECT_EQ(notes[i].mp1 >> 16, static_cast<ULONG>(SLN_SLIDERTRACK));
    EXPECT_EQ(notes.back().mp1 >> 16, static_cast<ULONG>(SLN_CHANGE));
    EXPECT_EQ(notes.back().mp2 & 0xFFFF, 0u);
    bool passedMiddle = false;
    for (const fixture::Msg& m : notes) {
        EXPECT_LE(m.mp2 & 0xFFFF, 126u);
        passedMiddle |= (m.mp2 & 0xFFFF) == 63;
    }
    EXPECT_TRUE(passedMiddle);
}

TEST_F(X11DialogTest, ClickedButtonCommandsAndLeavesTheFocus)
{
    QWidget* play = fixture::Widget(m_hwnd, ID_PLAY);
    QPoint p = play->mapToGlobal(play->rect().center());
    Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
    EXPECT_EQ(Commands(), std::vector<ULONG>{ID_PLAY});
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_KEYBOARD));
}

// What the X server shows of a control, pixel for pixel, with what was
// painted before drawn.
QImage OnScreen(QWidget* w)
{
    testsupport::FlushDisplay();
    QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

// Every control Tab reaches shows that it has the focus, in every style Qt
// has here (Fusion, the default on this desktop, shows none on push
// buttons by itself), all the time a text field's caret blinks, and looks
// as before once the focus has gone.
TEST_F(X11DialogTest, FocusedControlIsSeenInEveryStyle)
{
    const ULONG tabOrder[] = {ID_VOLUME, ID_INSTRUMENT, ID_ATTACK, ID_RELEASE, ID_ABOUT, ID_CHANNEL,
                              ID_PLAY,   ID_RECORD,     ID_STOP,   ID_SONGNAME, ID_COMPOSER};
    const QString styleBefore = QApplication::style()->name();
    const int flashBefore = QApplication::cursorFlashTime();
    // The caret's on and off phases, 100 ms each.
    QApplication::setCursorFlashTime(200);
    for (const QString& key : QStyleFactory::keys()) {
        SCOPED_TRACE(key.toStdString());
        QApplication::setStyle(key);
        WinSetFocus(HWND_DESKTOP, Item(ID_KEYBOARD));
        std::map<ULONG, QImage> unfocused;
        for (ULONG id : tabOrder)
            unfocused[id] = OnScreen(fixture::Widget(m_hwnd, id));
        for (ULONG id : tabOrder) {
            SCOPED_TRACE("control " + std::to_string(id));
            Xdotool({"key", "Tab"});
            ASSERT_EQ(FocusId(), id);
            QWidget* w = fixture::Widget(m_hwnd, id);
            // A sample in each of the caret's phases.
            for (int sample = 0; sample < 2; ++sample) {
                EXPECT_NE(OnScreen(w), unfocused[id]) << "sample " << sample;
                testsupport::PumpFor(100);
            }
        }
        WinSetFocus(HWND_DESKTOP, Item(ID_KEYBOARD));
        for (ULONG id : tabOrder)
            EXPECT_EQ(OnScreen(fixture::Widget(m_hwnd, id)), unfocused[id]) << "control " << id;
    }
    QApplication::setStyle(styleBefore);
    QApplication::setCursorFlashTime(flashBefore);
}

std::string Property(unsigned long window, const char* name)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window), name});
    if (!xprop.waitForFinished(10000))
        return {};
    return xprop.readAllStandardOutput().trimmed().toStdString();
}

TEST_F(X11DialogTest, TaskBarTitleIsTheWindowsIconName)
{
    SWCNTRL swctl;
    memset(&swctl, 0, sizeof swctl);
    swctl.hwnd = m_hwnd;
    swctl.uchVisibility = SWL_VISIBLE;
    swctl.fbJump = SWL_JUMPABLE;
    strcpy(swctl.szSwtitle, "Quorvel PM Synth");
    HSWITCH hswitch = WinAddSwitchEntry(&swctl);
    ASSERT_TRUE(testsupport::FlushDisplay());
    unsigned long window = winseam::NativeWindowId(m_hwnd);
    ASSERT_NE(window, 0ul);
    EXPECT_EQ(Property(window, "WM_ICON_NAME"), "WM_ICON_NAME(STRING) = \"Quorvel PM Synth\"");
    EXPECT_EQ(Property(window, "_NET_WM_ICON_NAME"), "_NET_WM_ICON_NAME(UTF8_STRING) = \"Quorvel PM Synth\"");
    EXPECT_EQ(Property(window, "WM_NAME"), "WM_NAME(STRING) = \"PM Synth\"");
    WinRemoveSwitchEntry(hswitch);
    ASSERT_TRUE(testsupport::FlushDisplay());
    EXPECT_EQ(Property(window, "WM_ICON_NAME"), "WM_ICON_NAME:  not found.");
}

} // namespace
