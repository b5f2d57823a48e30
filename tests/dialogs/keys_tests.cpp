// Default dialog processing of keys on the main dialog: Tab and Shift+Tab
// through the tab stops, Enter for the default button, Escape as the
// cancel command, Alt with a mnemonic, from whichever control has the
// keyboard, the keyboard window among them.
#include "fixture.h"

#include "quorvelids.h"

#include <gtest/gtest.h>

#include <QLineEdit>

namespace {

using fixture::Logged;

// The fields are scan code, virtual key, modifier flags and the text the key types.
const winseam::Key kTab{0x0F, VK_TAB, 0, "\t"};
const winseam::Key kBacktab{0x0F, VK_BACKTAB, KC_SHIFT, ""};
const winseam::Key kEnter{0x1C, VK_NEWLINE, 0, "\r"};
const winseam::Key kEscape{0x01, VK_ESC, 0, "\x1b"};

// The release is a separate step through the seam and goes to whichever window has the focus by
// then, which after a Tab is no longer the one that took the press. The ASSERTs leave this helper
// and not the calling test.
void Press(const winseam::Key& key)
{
    ASSERT_TRUE(winseam::PressKey(key));
    ASSERT_TRUE(winseam::ReleaseKey(key));
    testsupport::Flush();
}

class DialogKeysTest : public fixture::MainDialogTest {
protected:
    void Focus(ULONG id) { ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, WinWindowFromID(m_hwnd, id))); }
    ULONG FocusId() const { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); }
    // WM_COMMAND carries the command id in the low word of mp1. The whole of mp1 is kept, so a
    // stray bit in the high word would show up as a wrong id. Each message is also checked to have
    // gone to the main dialog.
    std::vector<ULONG> Commands() const
    {
        std::vector<ULONG> ids;
        for (const fixture::Msg& m : Logged(WM_COMMAND)) {
            EXPECT_EQ(m.hwnd, m_hwnd);
            ids.push_back(m.mp1);
        }
        return ids;
    }
};

// The tab stops after the keyboard, in template order.
const std::vector<ULONG> kTabOrder = {ID_VOLUME, ID_INSTRUMENT, ID_ATTACK, ID_RELEASE, ID_ABOUT, ID_CHANNEL,
                                      ID_PLAY,   ID_RECORD,     ID_STOP,   ID_SONGNAME, ID_COMPOSER, ID_KEYBOARD};

// The focus starts on the keyboard, so twelve presses visit the other eleven stops and the twelfth
// comes back to ID_KEYBOARD, the last entry of the table. That last step is the wrap.
TEST_F(DialogKeysTest, TabVisitsEveryTabStopInTemplateOrderAndWraps)
{
    ASSERT_EQ(FocusId(), static_cast<ULONG>(ID_KEYBOARD));
    std::vector<ULONG> visited;
    for (size_t i = 0; i < kTabOrder.size(); ++i) {
        Press(kTab);
        visited.push_back(FocusId());
    }
    EXPECT_EQ(visited, kTabOrder);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(DialogKeysTest, ShiftTabGoesBackwards)
{
    std::vector<ULONG> visited;
    for (size_t i = 0; i < kTabOrder.size(); ++i) {
        Press(kBacktab);
        visited.push_back(FocusId());
    }
    // Going back from the keyboard, the first stop is the one before it in the table. rbegin() + 1
    // skips ID_KEYBOARD, giving ID_COMPOSER, ID_SONGNAME and so on down to ID_VOLUME; the keyboard
    // is then added as the stop that closes the circle.
    std::vector<ULONG> expected(kTabOrder.rbegin() + 1, kTabOrder.rend());
    expected.push_back(ID_KEYBOARD);
    EXPECT_EQ(visited, expected);
}

TEST_F(DialogKeysTest, TabFromTheKeyboardPassesThroughItAndTheDialogProcedure)
{
    Press(kTab);
    HWND keyboard = WinWindowFromID(m_hwnd, ID_KEYBOARD);
    std::vector<fixture::Msg> chars = Logged(WM_CHAR);
    // Press and release, each first at the keyboard window, then at its
    // owner, the dialog.
    ASSERT_EQ(chars.size(), 3u) << "the release goes to the window that has the focus by then";
    EXPECT_EQ(chars[0].hwnd, keyboard);
    EXPECT_EQ(chars[1].hwnd, m_hwnd);
    // The owner gets the key with its flags and scan code unchanged.
    EXPECT_EQ(chars[1].mp1, chars[0].mp1);
    // In WM_CHAR, mp1 holds the key flags in its low word and the scan code in its top byte; mp2
    // holds the virtual key in its high word. For Tab the two shifts give 0x0F and VK_TAB.
    EXPECT_EQ(chars[0].mp1 >> 24, 0x0Fu) << "scan code";
    EXPECT_EQ(chars[0].mp2 >> 16, static_cast<ULONG>(VK_TAB));
    // This is the release. Tab has moved the focus to ID_VOLUME, which has no logging procedure of
    // its own, so the release leaves one entry where the press left two.
    EXPECT_TRUE(chars[2].mp1 & KC_KEYUP);
}

struct EnterCase {
    const char* name;
    ULONG focus;
    ULONG pressed;
};

// googletest finds PrintTo through the type's namespace and uses it to show a failing case by its
// name.
void PrintTo(const EnterCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnterTest : public DialogKeysTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterTest, PressesTheFocusedOrTheDefaultButton)
{
    Focus(GetParam().focus);
    Press(kEnter);
    EXPECT_EQ(Commands(), std::vector<ULONG>{GetParam().pressed});
    std::vector<fixture::Msg> commands = Logged(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    // The low word of mp2 tells that a push button sent the command. The zero in the high word
    // tells that it was not done with the pointer, as it would be for a mouse click.
    EXPECT_EQ(commands[0].mp2, MAKEULONG(CMDSRC_PUSHBUTTON, 0));
}

// About has BS_DEFAULT in the template, so it takes Enter from controls that are not push buttons.
// A push button that has the focus takes Enter itself, as Play and Stop do here.
INSTANTIATE_TEST_SUITE_P(Cases, EnterTest,
                         ::testing::Values(EnterCase{"KeyboardPressesAbout", ID_KEYBOARD, ID_ABOUT},
                                           EnterCase{"SongNamePressesAbout", ID_SONGNAME, ID_ABOUT},
                                           EnterCase{"ChannelPressesAbout", ID_CHANNEL, ID_ABOUT},
                                           EnterCase{"VolumePressesAbout", ID_VOLUME, ID_ABOUT},
                                           EnterCase{"PlayPressesPlay", ID_PLAY, ID_PLAY},
                                           EnterCase{"StopPressesStop", ID_STOP, ID_STOP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogKeysTest, EscapeBecomesTheCancelCommand)
{
    for (ULONG focus : {ID_KEYBOARD, ID_COMPOSER, ID_INSTRUMENT}) {
        // Without this the second round would still find the first round's DID_CANCEL and see two
        // commands.
        fixture::ClearLog();
        Focus(focus);
        Press(kEscape);
        EXPECT_EQ(Commands(), std::vector<ULONG>{DID_CANCEL}) << focus;
    }
    // The main window ignores it: the dialog is still up.
    EXPECT_TRUE(WinIsWindowVisible(m_hwnd));
}

// focus is the control that has the keyboard when the key is struck. An empty commands list means
// that the key must not lead to any command.
struct MnemonicCase {
    const char* name;
    ULONG scan;
    const char* text;
    ULONG modifiers;
    ULONG focus;
    std::vector<ULONG> commands;
};

void PrintTo(const MnemonicCase& c, std::ostream* os)
{
    *os << c.name;
}

class MnemonicTest : public DialogKeysTest, public ::testing::WithParamInterface<MnemonicCase> {};

TEST_P(MnemonicTest, AltWithALetterPressesItsButton)
{
    const MnemonicCase& c = GetParam();
    Focus(c.focus);
    // A letter has no virtual key, so that field is 0 and the mnemonic has to be found from the
    // text. That is why the capital P of Alt+Shift+P is tried as well as the small one.
    Press({c.scan, 0, c.modifiers, c.text});
    EXPECT_EQ(Commands(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MnemonicTest,
    ::testing::Values(MnemonicCase{"AltPOnTheKeyboard", 0x19, "p", KC_ALT, ID_KEYBOARD, {ID_PLAY}},
                      MnemonicCase{"AltROnTheKeyboard", 0x13, "r", KC_ALT, ID_KEYBOARD, {ID_RECORD}},
                      MnemonicCase{"AltSOnTheKeyboard", 0x1F, "s", KC_ALT, ID_KEYBOARD, {ID_STOP}},
                      MnemonicCase{"AltAOnTheKeyboard", 0x1E, "a", KC_ALT, ID_KEYBOARD, {ID_ABOUT}},
                      MnemonicCase{"AltShiftPOnTheKeyboard", 0x19, "P", KC_ALT | KC_SHIFT, ID_KEYBOARD, {ID_PLAY}},
                      MnemonicCase{"AltPInTheSongName", 0x19, "p", KC_ALT, ID_SONGNAME, {ID_PLAY}},
                      MnemonicCase{"AltSInTheChannel", 0x1F, "s", KC_ALT, ID_CHANNEL, {ID_STOP}},
                      MnemonicCase{"AltROnTheVolume", 0x13, "r", KC_ALT, ID_VOLUME, {ID_RECORD}},
                      MnemonicCase{"AltROnPlay", 0x13, "r", KC_ALT, ID_PLAY, {ID_RECORD}},
                      // No button has these.
                      MnemonicCase{"AltQOnTheKeyboard", 0x10, "q", KC_ALT, ID_KEYBOARD, {}},
                      MnemonicCase{"AltQInTheSongName", 0x10, "q", KC_ALT, ID_SONGNAME, {}},
                      // Without Alt a letter is no mnemonic.
                      MnemonicCase{"PWithoutAlt", 0x19, "p", 0, ID_KEYBOARD, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The entry field uses the letters up, so no WM_CHAR is passed to the dialog and the log stays
// empty. P is Play's mnemonic, but without Alt it is plain text here and the focus does not move.
TEST_F(DialogKeysTest, LettersTypedInAFieldStayInTheField)
{
    Focus(ID_SONGNAME);
    Press({0x1E, 0, 0, "a"});
    Press({0x19, 0, KC_SHIFT, "P"});
    auto* field = qobject_cast<QLineEdit*>(fixture::Widget(m_hwnd, ID_SONGNAME));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "aP");
    EXPECT_TRUE(Logged(WM_CHAR).empty());
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_SONGNAME));
}

TEST_F(DialogKeysTest, DisabledAndHiddenTabStopsAreSkipped)
{
    // These are the first two stops after the keyboard, so one Tab has to pass over both of them,
    // one disabled and one hidden, and land on the third, ID_ATTACK.
    WinEnableWindow(WinWindowFromID(m_hwnd, ID_VOLUME), FALSE);
    WinShowWindow(WinWindowFromID(m_hwnd, ID_INSTRUMENT), FALSE);
    Press(kTab);
    EXPECT_EQ(FocusId(), static_cast<ULONG>(ID_ATTACK));
    // Nor does a disabled button answer to its mnemonic or to Enter.
    WinEnableWindow(WinWindowFromID(m_hwnd, ID_PLAY), FALSE);
    // The focus is on ID_ATTACK, so Enter would go to the default button. With About disabled no
    // button is left to take it, and the list of commands has to stay empty.
    WinEnableWindow(WinWindowFromID(m_hwnd, ID_ABOUT), FALSE);
    Press({0x19, 0, KC_ALT, "p"});
    Press(kEnter);
    EXPECT_TRUE(Commands().empty());
}

} // namespace
