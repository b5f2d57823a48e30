// Message boxes: the buttons, default and icon each style gives, answers
// through the seam, and the real Qt box driven as a user would.
#include "fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>

namespace {

// No dialog is loaded: message boxes need only the window system. The reset before each test
// matters because the tests count the recorded boxes from zero and rely on an answer queue that
// holds nothing from the test before.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture::InitWindowSystem());
        uiseam::Reset();
    }
};

// buttons lists the ids in the order the box offers them, which is also the order MB_DEFBUTTON2
// and MB_DEFBUTTON3 count in. An empty icon stands for a style that asks for none.
struct StyleCase {
    const char* name;
    ULONG flStyle;
    std::vector<ULONG> buttons;
    ULONG defaultButton;
    const char* icon;
};

void PrintTo(const StyleCase& c, std::ostream* os)
{
    *os << c.name;
}

class MessageBoxStyleTest : public MessageBoxTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(MessageBoxStyleTest, GivesItsButtonsDefaultAndIcon)
{
    const StyleCase& c = GetParam();
    // A queued answer lets WinMessageBox return without putting a box on the screen, hence the
    // check that shown is false. MBID_OK serves for each style, even those without an OK button,
    // because the returned value is not looked at here.
    uiseam::AnswerMessageBox(MBID_OK);
    WinMessageBox(HWND_DESKTOP, NULLHANDLE, "text", "title", 0, c.flStyle);
    ASSERT_EQ(uiseam::MessageBoxes().size(), 1u);
    const uiseam::MessageBoxRecord& box = uiseam::MessageBoxes()[0];
    EXPECT_EQ(box.buttons, c.buttons);
    EXPECT_EQ(box.defaultButton, c.defaultButton);
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.flStyle, c.flStyle);
    EXPECT_FALSE(box.shown);
}

// Without an MB_DEFBUTTON flag the first button is the default, as Retry is for MB_RETRYCANCEL.
// With MB_DEFBUTTON3 on Yes, No and Cancel it is the third, MBID_CANCEL.
INSTANTIATE_TEST_SUITE_P(
    Styles, MessageBoxStyleTest,
    ::testing::Values(StyleCase{"OkError", MB_OK | MB_ERROR, {MBID_OK}, MBID_OK, "error"},
                      StyleCase{"YesNoWarning", MB_YESNO | MB_WARNING, {MBID_YES, MBID_NO}, MBID_YES, "warning"},
                      StyleCase{"YesNoWarningSecondDefault", MB_YESNO | MB_WARNING | MB_DEFBUTTON2, {MBID_YES, MBID_NO},
                                MBID_NO, "warning"},
                      StyleCase{"YesNoCancelQuestionThirdDefault", MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONQUESTION,
                                {MBID_YES, MBID_NO, MBID_CANCEL}, MBID_CANCEL, "question"},
                      StyleCase{"OkCancelInformation", MB_OKCANCEL | MB_INFORMATION, {MBID_OK, MBID_CANCEL}, MBID_OK,
                                "information"},
                      StyleCase{"RetryCancel", MB_RETRYCANCEL, {MBID_RETRY, MBID_CANCEL}, MBID_RETRY, ""},
                      StyleCase{"AbortRetryIgnore", MB_ABORTRETRYIGNORE, {MBID_ABORT, MBID_RETRY, MBID_IGNORE},
                                MBID_ABORT, ""},
                      StyleCase{"Cancel", MB_CANCEL, {MBID_CANCEL}, MBID_CANCEL, ""},
                      StyleCase{"Enter", MB_ENTER, {MBID_ENTER}, MBID_ENTER, ""},
                      // A default beyond the buttons falls back to the first.
                      StyleCase{"DefaultBeyondTheButtons", MB_OK | MB_DEFBUTTON3, {MBID_OK}, MBID_OK, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageBoxTest, SeamAnswersAreReturnedInOrderAndBoxesRecorded)
{
    const char kText[] = "An error occured while saving the file. Make sure you have enough free space on the drive "
                         "you are saving to, or select another drive.";
    // Confirms that the sample really is a long text, so that finding it whole in the record below
    // means something.
    ASSERT_EQ(strlen(kText), 133u);
    // Answers are used up in the order they were queued: the first box gets Yes, the second No,
    // and the third finds the queue empty.
    uiseam::AnswerMessageBox(MBID_YES);
    uiseam::AnswerMessageBox(MBID_NO);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 42, "first", "Quorvel warning:", 0, MB_YESNO | MB_WARNING),
              static_cast<ULONG>(MBID_YES));
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 42, kText, "Quorvel warning:", 7, MB_YESNO | MB_WARNING),
              static_cast<ULONG>(MBID_NO));
    // Nothing queued: answered at once instead of waiting for a user.
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 42, "third", "t", 0, MB_OK), static_cast<ULONG>(MBID_ERROR));
    const auto& boxes = uiseam::MessageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text, kText);
    EXPECT_EQ(boxes[1].title, "Quorvel warning:");
    // The owner 42 and the window id 7 are plain marker values that the record has to hand back as
    // they were passed in.
    EXPECT_EQ(boxes[1].hwndOwner, 42u);
    EXPECT_EQ(boxes[1].idWindow, 7u);
    EXPECT_EQ(boxes[1].result, static_cast<ULONG>(MBID_NO));
    EXPECT_EQ(boxes[2].result, static_cast<ULONG>(MBID_ERROR));
}

TEST_F(MessageBoxTest, RealBoxShowsTheTextAndAnswersWithTheButtonClicked)
{
    // The values are copied out while the box is open, because they are compared only after
    // WinMessageBox has returned and the box has closed.
    struct {
        QString title, text, defaultButton;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
    } seen;
    uiseam::ShowNextMessageBox();
    // WinMessageBox does not return until the box is answered, so the user's part has to be
    // scheduled beforehand. The timer fires in the event loop that runs while the box is open,
    // when it is the active modal widget.
    QTimer::singleShot(0, qApp, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Yes is the default, so clicking No shows that the result comes from the button clicked
        // and not from the default.
        box->button(QMessageBox::No)->click();
    });
    // Code page 850: 0x81 is u with diaeresis.
    ULONG result = WinMessageBox(HWND_DESKTOP, NULLHANDLE, "Gr\x81n?", "Quorvel warning:", 0, MB_YESNO | MB_WARNING);
    EXPECT_EQ(result, static_cast<ULONG>(MBID_NO));
    EXPECT_EQ(seen.title, "Quorvel warning:");
    // The single byte 0x81 has to arrive as U+00FC, whose UTF-8 form is the two bytes C3 BC. Read
    // as Latin-1 it would have become a control character.
    EXPECT_EQ(seen.text, QString::fromUtf8("Gr\xC3\xBCn?"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons.size(), 2);
    // Qt marks the mnemonic letter with an ampersand, so the button's text is not a bare "Yes".
    EXPECT_EQ(seen.defaultButton, "&Yes");
    ASSERT_EQ(uiseam::MessageBoxes().size(), 1u);
    EXPECT_TRUE(uiseam::MessageBoxes()[0].shown);
    EXPECT_EQ(uiseam::MessageBoxes()[0].result, static_cast<ULONG>(MBID_NO));
}

TEST_F(MessageBoxTest, RealBoxTakesEnterForItsDefaultButton)
{
    uiseam::ShowNextMessageBox();
    QTimer::singleShot(0, qApp, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        // The key is sent to the box and not to a button, so it is the box that has to pick its
        // default. The style has no MB_DEFBUTTON flag, which makes that Yes.
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, NULLHANDLE, "t", "c", 0, MB_YESNO | MB_WARNING),
              static_cast<ULONG>(MBID_YES));
}

TEST_F(MessageBoxTest, RealErrorBoxHasOneOkButton)
{
    uiseam::ShowNextMessageBox();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QTimer::singleShot(0, qApp, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        // When a box has a single button, Qt lets Escape press it. The result is therefore
        // MBID_OK, although the box offers no Cancel.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, NULLHANDLE, "t", "c", 0, MB_OK | MB_ERROR), static_cast<ULONG>(MBID_OK));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

} // namespace
