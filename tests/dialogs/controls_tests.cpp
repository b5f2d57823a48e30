// The controls of the main dialog as a user works them (Qt mouse and key
// events on their widgets) and as the program sends them messages: spin
// buttons, the volume slider, entry fields, push buttons and statics, with
// the notifications their owner receives.
#include "fixture.h"

#include "quorvelids.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSpinBox>
#include <QTest>

#include <memory>
#include <string>

namespace {

using fixture::Logged;

// One WM_CONTROL message reduced to what the tests compare: the notification code and mp2. What
// mp2 holds depends on the control, such as the window handle for spin buttons and entry fields or
// the arm position for the slider.
struct Note {
    USHORT code;
    ULONG mp2;
    bool operator==(const Note& o) const { return code == o.code && mp2 == o.mp2; }
};

// Lets googletest print a Note readably when a comparison fails. The code is shown in hex; the
// stream is back in decimal for mp2 and whatever follows.
std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << "{0x" << std::hex << n.code << ", " << std::dec << n.mp2 << "}";
}

// Base of the control tests. Notes picks one control's WM_CONTROL messages out of the fixture's
// log and Codes reduces them to their codes. Both look at everything since the last
// fixture::ClearLog, so a test clears the log right before the step it wants to observe.
class ControlsTest : public fixture::MainDialogTest {
protected:
    // The notifications of one control, in order.
    std::vector<Note> Notes(ULONG id) const
    {
        std::vector<Note> notes;
        // mp1 carries the control's id in its low 16 bits and the code in its high 16 bits:
        // 0x00030065 would be code 3 from control 0x65.
        for (const fixture::Msg& m : Logged(WM_CONTROL))
            if ((m.mp1 & 0xFFFF) == id)
                notes.push_back({static_cast<USHORT>(m.mp1 >> 16), m.mp2});
        return notes;
    }
    // The codes, without the focus notifications unless asked for.
    std::vector<USHORT> Codes(ULONG id, bool withFocus = false) const
    {
        std::vector<USHORT> codes;
        for (const Note& n : Notes(id)) {
            // Covers the focus codes of spin buttons and of entry fields, so the same filter
            // serves both kinds of control.
            bool focus = n.code == SPBN_SETFOCUS || n.code == SPBN_KILLFOCUS || n.code == EN_SETFOCUS ||
                         n.code == EN_KILLFOCUS;
            if (withFocus || !focus)
                codes.push_back(n.code);
        }
        return codes;
    }
};

// --- Spin buttons ------------------------------------------------------------------

class SpinButtonTest : public ControlsTest {
protected:
    // The base class comes first, as the messages need its dialog. The log is cleared last,
    // because setting a value already sends SPBN_CHANGE and would otherwise appear in each test's
    // notes.
    void SetUp() override
    {
        ControlsTest::SetUp();
        // As the main window sets them up.
        for (ULONG id : {ID_INSTRUMENT, ID_ATTACK, ID_RELEASE})
            Send(id, SPBM_SETLIMITS, MPFROMLONG(127), MPFROMLONG(0));
        Send(ID_CHANNEL, SPBM_SETLIMITS, MPFROMLONG(15), MPFROMLONG(0));
        Send(ID_ATTACK, SPBM_SETCURRENTVALUE, MPFROMLONG(64));
        fixture::ClearLog();
    }

    // A buffer size of 0 in mp2 asks for the value as a LONG and not as text. With
    // SPBQ_UPDATEIFVALID, typed text becomes the value first if it is valid. The start value of -1
    // lies outside the limits used here, so an unanswered query shows.
    LONG Value(ULONG id, USHORT flags = SPBQ_UPDATEIFVALID, BOOL* valid = nullptr) const
    {
        LONG value = -1;
        MRESULT r = Send(id, SPBM_QUERYVALUE, MPFROMP(&value), MPFROM2SHORT(0, flags));
        if (valid)
            *valid = LONGFROMMR(r);
        return value;
    }
    QSpinBox* Spin(ULONG id) const { return qobject_cast<QSpinBox*>(fixture::Widget(m_hwnd, id)); }

    // Asks the widget's style where it draws an arrow, so the clicks hit it in whatever style the
    // tests run. Both steps are marked as enabled, whatever the current value is.
    QRect Arrow(ULONG id, QStyle::SubControl which) const
    {
        QSpinBox* spin = Spin(id);
        QStyleOptionSpinBox opt;
        opt.initFrom(spin);
        opt.rect = spin->rect();
        opt.subControls = QStyle::SC_All;
        opt.buttonSymbols = spin->buttonSymbols();
        opt.frame = spin->hasFrame();
        opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        return spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, which, spin);
    }

    // Sends the event straight to the widget, because a held key needs the auto-repeat mark, which
    // QTest::keyClick does not set.
    void Key(ULONG id, QEvent::Type type, int key, bool autoRepeat = false)
    {
        QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(Spin(id), &e);
    }
};

TEST_F(SpinButtonTest, LimitsClampTheValueAndQueriesReportThem)
{
    BOOL valid = FALSE;
    EXPECT_EQ(Value(ID_ATTACK, SPBQ_UPDATEIFVALID, &valid), 64);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(Send(ID_ATTACK, SPBM_SETCURRENTVALUE, MPFROMLONG(200)));
    EXPECT_EQ(Value(ID_ATTACK), 127);
    // Both variables start with values that differ from the expected answer, so a query that
    // writes nothing is noticed.
    LONG upper = 0, lower = -1;
    EXPECT_TRUE(Send(ID_CHANNEL, SPBM_QUERYLIMITS, MPFROMP(&upper), MPFROMP(&lower)));
    EXPECT_EQ(upper, 15);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(Spin(ID_ATTACK)->text(), "127");
    char text[8];
    // Here the size is not 0, so the same message delivers the value as text.
    EXPECT_TRUE(Send(ID_ATTACK, SPBM_QUERYVALUE, MPFROMP(text), MPFROM2SHORT(sizeof text, SPBQ_DONOTUPDATE)));
    EXPECT_STREQ(text, "127");
    // 200 was cut to 127 and reported as a single change; the queries added nothing.
    EXPECT_TRUE(Codes(ID_ATTACK) == std::vector<USHORT>{SPBN_CHANGE}) << "a set value is a change, no spin";
}

TEST_F(SpinButtonTest, ArrowKeySpinsAndTheSpinEndsWhenTheKeyIsReleased)
{
    // The focus is set before the log is cleared, which keeps its notification out of the checks
    // that follow.
    WinSetFocus(HWND_DESKTOP, Item(ID_CHANNEL));
    fixture::ClearLog();
    Key(ID_CHANNEL, QEvent::KeyPress, Qt::Key_Up);
    EXPECT_EQ(Value(ID_CHANNEL), 1);
    EXPECT_EQ(Codes(ID_CHANNEL), (std::vector<USHORT>{SPBN_UPARROW, SPBN_CHANGE}));
    // The host repeats a held key as release-press pairs marked as
    // repeats: the spin goes on.
    for (int i = 0, before = Value(ID_CHANNEL); i < 3; ++i, before = Value(ID_CHANNEL)) {
        Key(ID_CHANNEL, QEvent::KeyRelease, Qt::Key_Up, true);
        Key(ID_CHANNEL, QEvent::KeyPress, Qt::Key_Up, true);
        // Asks just for an increase, since a held key may move more than one step at a time.
        EXPECT_GT(Value(ID_CHANNEL), before);
    }
    LONG held = Value(ID_CHANNEL);
    std::vector<USHORT> codes = Codes(ID_CHANNEL);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SPBN_ENDSPIN), 0);
    Key(ID_CHANNEL, QEvent::KeyRelease, Qt::Key_Up);
    codes = Codes(ID_CHANNEL);
    // Only the release without the repeat mark ends the spin, and it does so once.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SPBN_ENDSPIN), 1);
    EXPECT_EQ(codes.back(), SPBN_ENDSPIN);
    Key(ID_CHANNEL, QEvent::KeyPress, Qt::Key_Down);
    Key(ID_CHANNEL, QEvent::KeyRelease, Qt::Key_Down);
    EXPECT_EQ(Value(ID_CHANNEL), held - 1);
    codes = Codes(ID_CHANNEL);
    // The last three codes are the whole short press of the Down key: arrow, change, end.
    EXPECT_EQ(std::vector<USHORT>(codes.end() - 3, codes.end()),
              (std::vector<USHORT>{SPBN_DOWNARROW, SPBN_CHANGE, SPBN_ENDSPIN}));
    // The notification carries the spin button's handle.
    EXPECT_EQ(Notes(ID_CHANNEL).back().mp2, static_cast<ULONG>(Item(ID_CHANNEL)));
}

TEST_F(SpinButtonTest, HeldArrowSpinsFasterInFastSpinFields)
{
    WinSetFocus(HWND_DESKTOP, Item(ID_ATTACK));
    Key(ID_ATTACK, QEvent::KeyPress, Qt::Key_Up);
    // The first press and 40 repeats make 41 steps. At one step each the value would reach 64 + 41
    // = 105, so anything above that shows acceleration.
    for (int i = 0; i < 40; ++i) {
        Key(ID_ATTACK, QEvent::KeyRelease, Qt::Key_Up, true);
        Key(ID_ATTACK, QEvent::KeyPress, Qt::Key_Up, true);
        testsupport::PumpFor(5);
    }
    Key(ID_ATTACK, QEvent::KeyRelease, Qt::Key_Up);
    EXPECT_GT(Value(ID_ATTACK), 64 + 41) << "more than a step per repeat";
    std::vector<USHORT> codes = Codes(ID_ATTACK);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SPBN_ENDSPIN), 1);
}

TEST_F(SpinButtonTest, ArrowClickSpinsAndTheSpinEndsWhenTheButtonIsReleased)
{
    QRect up = Arrow(ID_CHANNEL, QStyle::SC_SpinBoxUp);
    QRect down = Arrow(ID_CHANNEL, QStyle::SC_SpinBoxDown);
    ASSERT_FALSE(up.isEmpty());
    // Pressed but not released, so the value and the first two codes are seen while the button is
    // still down.
    QTest::mousePress(Spin(ID_CHANNEL), Qt::LeftButton, Qt::NoModifier, up.center());
    EXPECT_EQ(Value(ID_CHANNEL), 1);
    EXPECT_EQ(Codes(ID_CHANNEL), (std::vector<USHORT>{SPBN_UPARROW, SPBN_CHANGE}));
    QTest::mouseRelease(Spin(ID_CHANNEL), Qt::LeftButton, Qt::NoModifier, up.center());
    EXPECT_EQ(Codes(ID_CHANNEL).back(), SPBN_ENDSPIN);

    // Below the lower limit it wraps around to the upper one.
    QTest::mouseClick(Spin(ID_CHANNEL), Qt::LeftButton, Qt::NoModifier, down.center());
    // The value goes from 1 to 0 with the first click and from 0 to 15 with the second.
    QTest::mouseClick(Spin(ID_CHANNEL), Qt::LeftButton, Qt::NoModifier, down.center());
    EXPECT_EQ(Value(ID_CHANNEL), 15);
    std::vector<USHORT> codes = Codes(ID_CHANNEL);
    // One end for the press and release on the upper arrow and one for each click on the lower.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SPBN_ENDSPIN), 3);
    // A click on the text is no spin.
    fixture::ClearLog();
    QTest::mouseClick(Spin(ID_CHANNEL), Qt::LeftButton, Qt::NoModifier, QPoint(3, Spin(ID_CHANNEL)->height() / 2));
    // Whether the click brings a focus notification depends on where the focus was, so both
    // outcomes are accepted.
    EXPECT_TRUE(Codes(ID_CHANNEL).empty() || Codes(ID_CHANNEL) == std::vector<USHORT>{SPBN_SETFOCUS});
}

TEST_F(SpinButtonTest, SpinMessagesWrapAndSendNoArrowNotification)
{
    Send(ID_CHANNEL, SPBM_SETCURRENTVALUE, MPFROMLONG(15));
    fixture::ClearLog();
    EXPECT_TRUE(Send(ID_CHANNEL, SPBM_SPINUP, MPFROMLONG(1)));
    EXPECT_EQ(Value(ID_CHANNEL), 0);
    // Two steps down from 0: first around to 15, then to 14.
    EXPECT_TRUE(Send(ID_CHANNEL, SPBM_SPINDOWN, MPFROMLONG(2)));
    EXPECT_EQ(Value(ID_CHANNEL), 14);
    // One change for the step up and one for each of the two steps down; the messages cause
    // neither an arrow code nor an end of spin.
    EXPECT_EQ(Codes(ID_CHANNEL), (std::vector<USHORT>{SPBN_CHANGE, SPBN_CHANGE, SPBN_CHANGE}));
}

TEST_F(SpinButtonTest, ReadOnlyFieldsSpinButTakeNoTyping)
{
    WinSetFocus(HWND_DESKTOP, Item(ID_INSTRUMENT));
    QTest::keyClicks(Spin(ID_INSTRUMENT), "57");
    // The text itself is checked too, as digits could be shown without becoming the value.
    EXPECT_EQ(Spin(ID_INSTRUMENT)->text(), "0");
    EXPECT_EQ(Value(ID_INSTRUMENT), 0);
    QTest::keyClick(Spin(ID_INSTRUMENT), Qt::Key_Up);
    EXPECT_EQ(Value(ID_INSTRUMENT), 1);
    EXPECT_EQ(Codes(ID_INSTRUMENT).back(), SPBN_ENDSPIN);
}

TEST_F(SpinButtonTest, ChannelTakesTypedDigitsAsItsValueWhenQueried)
{
    WinSetFocus(HWND_DESKTOP, Item(ID_CHANNEL));
    QSpinBox* spin = Spin(ID_CHANNEL);
    // The old text is selected so that the typed digits replace it and are not added to it.
    spin->selectAll();
    fixture::ClearLog();
    QTest::keyClicks(spin, "12");
    BOOL valid = FALSE;
    // The query is what turns the typed text into the value, so the flag matters here.
    EXPECT_EQ(Value(ID_CHANNEL, SPBQ_UPDATEIFVALID, &valid), 12);
    EXPECT_TRUE(valid);
    std::vector<USHORT> codes = Codes(ID_CHANNEL);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), SPBN_ENDSPIN), 0) << "typing is no spin";
    // Letters are not taken; neither is a number beyond the limits.
    QTest::keyClicks(spin, "x");
    EXPECT_EQ(spin->text(), "12");
    spin->selectAll();
    QTest::keyClicks(spin, "9");
    EXPECT_EQ(Value(ID_CHANNEL), 9);
    QTest::keyClicks(spin, "9");
    // A second 9 would make 99, beyond the limit of 15, so the key is refused and the field keeps
    // its 9.
    EXPECT_EQ(Value(ID_CHANNEL), 9);
    // An emptied field is not valid: the value stays.
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Delete);
    // The typed text is empty, so the query hands back the last good value and reports it as
    // invalid.
    EXPECT_EQ(Value(ID_CHANNEL, SPBQ_UPDATEIFVALID, &valid), 9);
    EXPECT_FALSE(valid);
    // The next spin starts from the typed value.
    QTest::keyClicks(spin, "4");
    QTest::keyClick(spin, Qt::Key_Up);
    // The typed 4 was never queried, yet the step counts from it: 4 + 1 = 5.
    EXPECT_EQ(Value(ID_CHANNEL), 5);
}

// --- The slider ------------------------------------------------------------------

class SliderTest : public ControlsTest {
protected:
    // Starts the arm at 125, one below the top, so the tests can move it both ways. The log is
    // cleared last to leave out whatever the setup caused.
    void SetUp() override
    {
        ControlsTest::SetUp();
        // As the main window sets it up.
        Send(ID_VOLUME, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(125));
        for (USHORT tick : {0, 63, 126})
            Send(ID_VOLUME, SLM_SETTICKSIZE, MPFROM2SHORT(tick, 3));
        Send(ID_VOLUME, SLM_SETSCALETEXT, MPFROMSHORT(0), MPFROMP("0%"));
        Send(ID_VOLUME, SLM_SETSCALETEXT, MPFROMSHORT(63), MPFROMP("50%"));
        Send(ID_VOLUME, SLM_SETSCALETEXT, MPFROMSHORT(126), MPFROMP("100%"));
        fixture::ClearLog();
    }

    QWidget* Slider() const { return fixture::Widget(m_hwnd, ID_VOLUME); }
    // SMA_INCREMENTVALUE makes the answer an increment number and not a distance in pixels.
    LONG Arm() const
    {
        return LONGFROMMR(Send(ID_VOLUME, SLM_QUERYSLIDERINFO,
                               MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPVOID));
    }
    // Where an increment lies on the shaft, in the widget's Qt pixels.
    QPoint At(USHORT increment) const
    {
        ULONG pm = LONGFROMMR(Send(ID_VOLUME, SLM_QUERYTICKPOS, MPFROMSHORT(increment)));
        // The answer packs x into the low half and y into the high half. y counts from the bottom
        // edge and Qt counts from the top: in a widget 200 pixels high, y 0 becomes 199 and y 150
        // becomes 49.
        return QPoint(pm & 0xFFFF, Slider()->height() - 1 - static_cast<int>(pm >> 16));
    }
    // Keeps the two codes that report the arm, so focus notifications do not disturb the
    // comparisons. The increment is in the low half of mp2; the rest is masked off.
    std::vector<Note> VolumeNotes() const
    {
        std::vector<Note> notes;
        for (const Note& n : Notes(ID_VOLUME))
            if (n.code == SLN_CHANGE || n.code == SLN_SLIDERTRACK)
                notes.push_back({n.code, n.mp2 & 0xFFFF});
        return notes;
    }
};

TEST_F(SliderTest, ArmSetByMessageNotifiesNothing)
{
    EXPECT_EQ(Arm(), 125);
    Send(ID_VOLUME, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(500));
    // 500 is cut to the highest increment, not refused.
    EXPECT_EQ(Arm(), 126) << "127 increments: 0 to 126";
    EXPECT_TRUE(VolumeNotes().empty());
    EXPECT_EQ(LONGFROMMR(Send(ID_VOLUME, SLM_QUERYTICKSIZE, MPFROMSHORT(63))), 3u);
    // An increment that was given no tick answers with size 0.
    EXPECT_EQ(LONGFROMMR(Send(ID_VOLUME, SLM_QUERYTICKSIZE, MPFROMSHORT(64))), 0u);
    char text[8];
    // The length is that of the text alone, without the closing zero.
    EXPECT_EQ(LONGFROMMR(Send(ID_VOLUME, SLM_QUERYSCALETEXT, MPFROM2SHORT(126, sizeof text), MPFROMP(text))), 4u);
    EXPECT_STREQ(text, "100%");
}

TEST_F(SliderTest, IncrementsSpreadOverTheShaftFromTheBottom)
{
    std::vector<int> ys;
    for (USHORT i = 0; i <= 126; ++i)
        ys.push_back(At(i).y());
    for (size_t i = 1; i < ys.size(); ++i)
        EXPECT_LT(ys[i], ys[i - 1]) << "increment " << i << " lies above increment " << i - 1;
    EXPECT_GE(ys.back(), 0);
    EXPECT_LT(ys.front(), Slider()->height());
    // The shaft is on the right of the control, the scale on its left.
    EXPECT_GT(At(0).x(), Slider()->width() / 2);
}

TEST_F(SliderTest, DragTracksEveryIncrementAndChangesOnceAtRest)
{
    QWidget* s = Slider();
    QPoint start = At(125);
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, start);
    // Moves one pixel at a time, so that hardly an increment can be skipped, and runs 10 pixels
    // past the lower edge to show that the arm stops at 0.
    for (int y = start.y(); y <= s->height() + 10; ++y)
        QTest::mouseMove(s, QPoint(start.x(), y));
    EXPECT_EQ(Arm(), 0);
    std::vector<Note> notes = VolumeNotes();
    ASSERT_FALSE(notes.empty());
    ULONG last = 125;
    for (const Note& n : notes) {
        EXPECT_EQ(n.code, SLN_SLIDERTRACK) << "no change while the arm is held";
        // Starts from the arm's own 125, so even the first notification has to report a new
        // position. A repeated increment would fail as well.
        EXPECT_LT(n.mp2, last) << "each notification at a new increment";
        last = n.mp2;
    }
    EXPECT_EQ(notes.back().mp2, 0u);
    EXPECT_GE(notes.size(), 100u) << "the drag passed nearly every increment";
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, QPoint(start.x(), s->height() + 10));
    notes = VolumeNotes();
    EXPECT_EQ(notes.back(), (Note{SLN_CHANGE, 0}));
    // The release adds one SLN_CHANGE with the final position, after the tracking is over.
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](const Note& n) { return n.code == SLN_CHANGE; }), 1);

    // Dragged above the top it stops at 126.
    fixture::ClearLog();
    // The drag before left the arm at 0, so this press picks it up there.
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, At(0));
    QTest::mouseMove(s, At(63));
    QTest::mouseMove(s, QPoint(At(0).x(), -20));
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, QPoint(At(0).x(), -20));
    // The moves jump, so just the increments reached are reported: 63, then 126 for a pointer 20
    // pixels above the widget. The increments between them are not made up.
    EXPECT_EQ(VolumeNotes(), (std::vector<Note>{{SLN_SLIDERTRACK, 63}, {SLN_SLIDERTRACK, 126}, {SLN_CHANGE, 126}}));
}

TEST_F(SliderTest, ArmPickedUpAndPutBackIsNoChange)
{
    QTest::mousePress(Slider(), Qt::LeftButton, Qt::NoModifier, At(125));
    QTest::mouseMove(Slider(), At(120));
    QTest::mouseMove(Slider(), At(125));
    QTest::mouseRelease(Slider(), Qt::LeftButton, Qt::NoModifier, At(125));
    // Both moves were tracked, but the arm came to rest where it had been picked up, so no
    // SLN_CHANGE follows.
    EXPECT_EQ(VolumeNotes(), (std::vector<Note>{{SLN_SLIDERTRACK, 120}, {SLN_SLIDERTRACK, 125}}));
}

TEST_F(SliderTest, ClickOnTheShaftMovesOneIncrementTowardsIt)
{
    QTest::mouseClick(Slider(), Qt::LeftButton, Qt::NoModifier, At(10));
    // The click lies 115 increments below the arm, yet the arm goes from 125 to 124 and does not
    // jump to the pointer.
    EXPECT_EQ(Arm(), 124);
    QTest::mouseClick(Slider(), Qt::LeftButton, Qt::NoModifier, QPoint(At(126).x(), 0));
    EXPECT_EQ(Arm(), 125);
    // A click on the shaft reports a change at once and no tracking.
    EXPECT_EQ(VolumeNotes(), (std::vector<Note>{{SLN_CHANGE, 124}, {SLN_CHANGE, 125}}));
}

TEST_F(SliderTest, KeysMoveTheArmWithinItsIncrements)
{
    QWidget* s = Slider();
    QTest::keyClick(s, Qt::Key_Up);
    QTest::keyClick(s, Qt::Key_Up);
    QTest::keyClick(s, Qt::Key_Down);
    QTest::keyClick(s, Qt::Key_Home);
    QTest::keyClick(s, Qt::Key_End);
    // Five keys give four notifications. From 125 the first Up reaches 126, the second can go no
    // further and stays silent, then come 125, 0 and 126.
    EXPECT_EQ(VolumeNotes(), (std::vector<Note>{{SLN_CHANGE, 126}, {SLN_CHANGE, 125}, {SLN_CHANGE, 0},
                                               {SLN_CHANGE, 126}}));
}

// Splits the picture into drawn and background pixels: gray values run from 0 to 255, and below
// 100 counts as drawn.
bool Dark(QRgb c)
{
    return qGray(c) < 100;
}

TEST_F(SliderTest, TicksAreThreePixelsLongAtTheirIncrementsOnly)
{
    // Takes the arm from 125, right beside the top tick, to 30, away from the three ticks
    // measured.
    Send(ID_VOLUME, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(30));
    QImage image = Slider()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    // The dark runs of a row left of the shaft: the last one is the tick.
    auto runs = [&](int y) {
        std::vector<int> lengths;
        int run = 0;
        // Stops 4 pixels short of the shaft's centre line, to keep the shaft's own drawing out of
        // the count.
        int shaftLeft = At(0).x() - 4;
        for (int x = 0; x < shaftLeft; ++x) {
            if (Dark(image.pixel(x, y))) {
                ++run;
            } else if (run) {
                lengths.push_back(run);
                run = 0;
            }
        }
        // A run that reaches the end of the scan has no light pixel after it, so it is added here.
        if (run)
            lengths.push_back(run);
        return lengths;
    };
    for (USHORT tick : {0, 63, 126}) {
        std::vector<int> lengths = runs(At(tick).y());
        ASSERT_FALSE(lengths.empty()) << "tick " << tick;
        EXPECT_EQ(lengths.back(), 3) << "tick " << tick;
        // The tick is one run and the scale text adds at least one more on the same row.
        EXPECT_GE(lengths.size(), 2u) << "tick " << tick << " has its scale text beside it";
    }
    // Row 30 is where the arm now stands, so the arm must not reach into the scale either.
    for (USHORT plain : {30, 40, 90})
        EXPECT_TRUE(runs(At(plain).y()).empty()) << "no tick at " << plain;
}

TEST_F(SliderTest, RibbonStripFillsTheShaftFromHomeToTheArm)
{
    Send(ID_VOLUME, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(63));
    QImage image = Slider()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRgb ribbon = Slider()->palette().color(QPalette::Highlight).rgb();
    int x = At(0).x();
    // The sampled rows keep their distance from the arm at 63, whose own drawing would cover the
    // ribbon.
    for (USHORT below : {0, 20, 50})
        EXPECT_EQ(image.pixel(x, At(below).y()), ribbon) << below;
    for (USHORT above : {80, 100, 126})
        EXPECT_NE(image.pixel(x, At(above).y()), ribbon) << above;
}

// --- Entry fields ------------------------------------------------------------------

// Types any text, one key event per character (QTest knows ASCII only).
void Type(QWidget* widget, const QString& text)
{
    // One event per UTF-16 unit, which is enough for the characters used here. The key code is
    // unknown, so the field has just the event's text to go by.
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

class EntryFieldTest : public ControlsTest {
protected:
    // Gives the Qt widget, whose text is Unicode, while Text asks through the window API and gets
    // bytes in the code page. Tests compare both to check the conversion in each direction.
    QLineEdit* Field(ULONG id = ID_SONGNAME) const
    {
        return qobject_cast<QLineEdit*>(fixture::Widget(m_hwnd, id));
    }
    std::string Text(ULONG id = ID_SONGNAME) const
    {
        // Larger than the longest text of 255 characters, so a field that broke its limit would
        // show up and not be cut here.
        char buf[512];
        WinQueryDlgItemText(m_hwnd, id, sizeof buf, buf);
        return buf;
    }
};

TEST_F(EntryFieldTest, HoldsUpToTwoHundredFiftyFiveCharacters)
{
    std::string longest(255, 'n');
    // The first and last characters differ from the rest, so a text that is shifted or cut at
    // either end is noticed.
    longest[0] = 'A';
    longest[254] = 'Z';
    EXPECT_TRUE(WinSetDlgItemText(m_hwnd, ID_SONGNAME, longest.c_str()));
    EXPECT_EQ(Text(), longest) << "a name of the longest kind round-trips";
    EXPECT_EQ(WinQueryDlgItemTextLength(m_hwnd, ID_SONGNAME), 255);

    WinSetDlgItemText(m_hwnd, ID_SONGNAME, "");
    WinSetFocus(HWND_DESKTOP, Item(ID_SONGNAME));
    QTest::keyClicks(Field(), QString(300, u'k'));
    EXPECT_EQ(Text().size(), 255u) << "typing stops at the limit";
}

TEST_F(EntryFieldTest, TakesOnlyCharactersOfTheCodePage)
{
    WinSetFocus(HWND_DESKTOP, Item(ID_COMPOSER));
    // The euro sign and a CJK character are not in code page 850.
    Type(Field(ID_COMPOSER), QString::fromUtf8("M\xC3\xBCller \xE2\x82\xAC\xE4\xB8\xAD!"));
    // The refused characters vanish one by one; the exclamation mark typed after them still
    // arrives.
    EXPECT_EQ(Field(ID_COMPOSER)->text(), QString::fromUtf8("M\xC3\xBCller !"));
    // The same text through the window API: the u with two dots is the single byte 0x81 in the
    // code page.
    EXPECT_EQ(Text(ID_COMPOSER), "M\x81ller !");
    // Texts set by the program arrive in the code page.
    WinSetDlgItemText(m_hwnd, ID_SONGNAME, "Caf\x82 \xE1");
    EXPECT_EQ(Field()->text(), QString::fromUtf8("Caf\xC3\xA9 \xC3\x9F"));
    EXPECT_EQ(Text(), "Caf\x82 \xE1");
}

TEST_F(EntryFieldTest, TextLimitCanBeChanged)
{
    EXPECT_TRUE(Send(ID_SONGNAME, EM_SETTEXTLIMIT, MPFROMSHORT(10)));
    WinSetFocus(HWND_DESKTOP, Item(ID_SONGNAME));
    QTest::keyClicks(Field(), "abcdefghijklmnop");
    // Ten of the sixteen letters fit; the rest are dropped and replace nothing.
    EXPECT_EQ(Text(), "abcdefghij");
}

TEST_F(EntryFieldTest, OwnerHearsOfChangesAndFocus)
{
    fixture::ClearLog();
    WinSetFocus(HWND_DESKTOP, Item(ID_SONGNAME));
    QTest::keyClicks(Field(), "ab");
    WinSetDlgItemText(m_hwnd, ID_SONGNAME, "set");
    WinSetFocus(HWND_DESKTOP, Item(ID_KEYBOARD));
    // Three changes: one for each typed letter and one for the text set by the program. They lie
    // between the focus codes, which are asked for here.
    EXPECT_EQ(Codes(ID_SONGNAME, true),
              (std::vector<USHORT>{EN_SETFOCUS, EN_CHANGE, EN_CHANGE, EN_CHANGE, EN_KILLFOCUS}));
    EXPECT_EQ(Notes(ID_SONGNAME).front().mp2, static_cast<ULONG>(Item(ID_SONGNAME)));
    EXPECT_TRUE(Send(ID_SONGNAME, EM_QUERYCHANGED, MPVOID));
    // The first query also resets the mark, so a second one without a change in between answers
    // no.
    EXPECT_FALSE(Send(ID_SONGNAME, EM_QUERYCHANGED, MPVOID));
}

// --- Push buttons and statics --------------------------------------------------------

TEST_F(ControlsTest, ButtonClickPostsItsCommandAndLeavesTheFocus)
{
    HWND keyboard = Item(ID_KEYBOARD);
    // The checks at the end mean nothing unless the keyboard window has the focus to begin with.
    ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), keyboard);
    fixture::ClearLog();
    for (ULONG id : {ID_PLAY, ID_RECORD, ID_STOP, ID_ABOUT})
        QTest::mouseClick(fixture::Widget(m_hwnd, id), Qt::LeftButton);
    EXPECT_TRUE(Logged(WM_COMMAND).empty()) << "posted, not sent";
    // Lets the posted messages reach the dialog; before this the log holds none of them.
    testsupport::Flush();
    std::vector<fixture::Msg> commands = Logged(WM_COMMAND);
    ASSERT_EQ(commands.size(), 4u);
    const ULONG expected[] = {ID_PLAY, ID_RECORD, ID_STOP, ID_ABOUT};
    for (size_t i = 0; i < 4; ++i) {
        // The commands must arrive in the order of the clicks.
        EXPECT_EQ(commands[i].mp1, expected[i]);
        EXPECT_EQ(commands[i].mp2, MAKEULONG(CMDSRC_PUSHBUTTON, 0));
    }
    // BS_NOPOINTERFOCUS: typing still goes to the keyboard window.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), keyboard);
}

TEST_F(ControlsTest, ButtonsShowTheirMnemonicAndTheDefault)
{
    auto* about = qobject_cast<QPushButton*>(fixture::Widget(m_hwnd, ID_ABOUT));
    auto* play = qobject_cast<QPushButton*>(fixture::Widget(m_hwnd, ID_PLAY));
    ASSERT_TRUE(about && play);
    EXPECT_EQ(about->text(), "&About...");
    EXPECT_TRUE(about->isDefault());
    EXPECT_FALSE(play->isDefault());
    // Qt makes a shortcut from an ampersand in a button's text. It has to be removed, or Qt and
    // the dialog would both answer the key.
    EXPECT_TRUE(about->shortcut().isEmpty()) << "the dialog, not Qt, answers Alt+A";
    WinSetDlgItemText(m_hwnd, ID_PLAY, "Pla~y & go");
    // The tilde marks the mnemonic and becomes Qt's ampersand, while a real ampersand is doubled
    // so that Qt shows it and does not take it as a mark.
    EXPECT_EQ(play->text(), "Pla&y && go");
    // Setting a text makes Qt create the shortcut anew, so it must be cleared after each change
    // and not just once.
    EXPECT_TRUE(play->shortcut().isEmpty());
}

// The pushed look is the style's own picture of the button held down by
// the mouse, in each style; clicks, Qt's down state and the focus stay as
// they are, and the button at rest looks as it did before.
TEST_F(ControlsTest, HiliteShowsTheButtonHeldDownAndChangesNothingElse)
{
    auto* record = qobject_cast<QPushButton*>(fixture::Widget(m_hwnd, ID_RECORD));
    ASSERT_TRUE(record);
    HWND keyboard = Item(ID_KEYBOARD);
    // The button goes back to the application's style however the test ends.
    std::vector<std::unique_ptr<QStyle>> styles;
    // Declared after styles and so destroyed before it: the button lets go of its style while the
    // style still exists. QWidget::setStyle does not take ownership.
    std::unique_ptr<QPushButton, void (*)(QPushButton*)> restore(record, [](QPushButton* b) { b->setStyle(nullptr); });
    for (const char* styleName : {"Fusion", "Windows"}) {
        SCOPED_TRACE(styleName);
        styles.emplace_back(QStyleFactory::create(styleName));
        ASSERT_TRUE(styles.back());
        record->setStyle(styles.back().get());
        QImage atRest = record->grab().toImage();
        QTest::mousePress(record, Qt::LeftButton, Qt::NoModifier, record->rect().center());
        // The reference picture: what this style itself draws for a button held by the mouse.
        QImage heldDown = record->grab().toImage();
        // Let go outside: no click.
        QTest::mouseRelease(record, Qt::LeftButton, Qt::NoModifier, QPoint(-5, -5));
        // Makes sure the two references differ; otherwise the comparisons below would prove
        // nothing.
        ASSERT_NE(heldDown, atRest);
        ASSERT_EQ(record->grab().toImage(), atRest);

        // The answer is the state before the call: not highlighted here, highlighted at the second
        // call below.
        EXPECT_FALSE(LONGFROMMR(Send(ID_RECORD, BM_SETHILITE, MPFROMSHORT(TRUE))));
        EXPECT_TRUE(LONGFROMMR(Send(ID_RECORD, BM_QUERYHILITE, MPVOID)));
        EXPECT_EQ(record->grab().toImage(), heldDown);
        // The pushed look must not come from Qt's own down state, which belongs to the mouse.
        EXPECT_FALSE(record->isDown());

        fixture::ClearLog();
        QTest::mouseClick(record, Qt::LeftButton);
        testsupport::Flush();
        ASSERT_EQ(Logged(WM_COMMAND).size(), 1u) << "a pushed button still clicks";
        EXPECT_EQ(Logged(WM_COMMAND)[0].mp1, ULONG(ID_RECORD));
        EXPECT_EQ(record->grab().toImage(), heldDown) << "the click leaves the look to the program";
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), keyboard);

        EXPECT_TRUE(LONGFROMMR(Send(ID_RECORD, BM_SETHILITE, MPFROMSHORT(FALSE))));
        EXPECT_FALSE(LONGFROMMR(Send(ID_RECORD, BM_QUERYHILITE, MPVOID)));
        // Back to the first reference, so the highlight leaves no trace before the next style is
        // tried.
        EXPECT_EQ(record->grab().toImage(), atRest);
    }
}

TEST_F(ControlsTest, StaticsShowTheirTextsAlignedAndLetClicksThrough)
{
    auto* instrument = qobject_cast<QLabel*>(fixture::Widget(m_hwnd, 102));
    auto* volume = qobject_cast<QLabel*>(fixture::Widget(m_hwnd, 111));
    auto* panel = qobject_cast<QGroupBox*>(fixture::Widget(m_hwnd, 2));
    ASSERT_TRUE(instrument && volume && panel);
    EXPECT_EQ(instrument->text(), "Instrument:");
    EXPECT_EQ(instrument->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(volume->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(panel->title(), "Control panel");
    WinSetDlgItemText(m_hwnd, 111, "Lautst\x84rke");
    // The byte 0x84 of the code page has to arrive in the label as the Unicode letter.
    EXPECT_EQ(volume->text(), QString::fromUtf8("Lautst\xC3\xA4rke"));
    // The group box lies around the spin buttons, not over them.
    QWidget* spin = fixture::Widget(m_hwnd, ID_INSTRUMENT);
    QWidget* client = spin->parentWidget();
    QWidget* hit = client->childAt(spin->geometry().center());
    // The topmost child at that point may be the spin box or a part inside it, such as its text
    // field. If the group box lay on top, neither would match.
    EXPECT_TRUE(hit == spin || spin->isAncestorOf(hit));
    EXPECT_EQ(instrument->focusPolicy(), Qt::NoFocus);
}

} // namespace
