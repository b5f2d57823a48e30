// Real key events under an X server (Xvfb): xdotool types through XTEST,
// as a keyboard would, into the window that has the focus.
#include "support.h"
#include "needs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace wintest {
namespace {

bool RunCommand(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

class X11Test : public WinTest {
protected:
    void SetUp() override
    {
        QUORVEL_NEED(testsupport::MissingDisplay());
        QUORVEL_NEED(testsupport::MissingXcb(QGuiApplication::platformName().toStdString()));
        WinTest::SetUp();
        // Keys repeat after 200 ms, 40 times a second: a held key shows
        // its repeats in a fraction of the usual time.
        ASSERT_TRUE(RunCommand("setxkbmap us && xset r on r rate 200 40"));
        m_hwnd = MakeWindow(200, 100);
        g_handlers[WM_CHAR] = [](HWND, MPARAM, MPARAM) { return MRFROMLONG(TRUE); };
        ASSERT_TRUE(winseam::ActivateWindow(m_hwnd));
        WinSetFocus(HWND_DESKTOP, m_hwnd);
        HWND hwnd = m_hwnd;
        ASSERT_TRUE(winseam::ProcessEventsUntil([hwnd] { return winseam::IsWindowActive(hwnd); }, 5000))
            << "the window did not become active";
        g_received.clear();
    }

    void TearDown() override
    {
        if (!IsSkipped())
            RunCommand("setxkbmap us && xset r rate");
        WinTest::TearDown();
    }

    // The WM_CHAR key flags (and scan codes) received so far.
    static std::vector<std::pair<USHORT, UCHAR>> Keys()
    {
        std::vector<std::pair<USHORT, UCHAR>> out;
        for (const Received& r : Only(WM_CHAR))
            out.push_back({SHORT1FROMMP(MPFROMLONG(r.mp1)), CHAR4FROMMP(MPFROMLONG(r.mp1))});
        return out;
    }

    static bool HasKeyUp(UCHAR scan)
    {
        for (auto [flags, s] : Keys())
            if (s == scan && (flags & KC_KEYUP))
                return true;
        return false;
    }

    HWND m_hwnd = NULLHANDLE;
};

constexpr USHORT kKind = KC_KEYUP | KC_PREVDOWN | KC_SHIFT | KC_CTRL | KC_ALT | KC_SCANCODE;

TEST_F(X11Test, KeyPressAndReleaseCarryTheScanCode)
{
    ASSERT_TRUE(RunCommand("xdotool key z"));
    ASSERT_TRUE(winseam::ProcessEventsUntil([] { return HasKeyUp(0x2C); }, 5000));
    std::vector<std::pair<USHORT, UCHAR>> kinds;
    for (auto [flags, scan] : Keys())
        kinds.push_back({static_cast<USHORT>(flags & kKind), scan});
    std::vector<std::pair<USHORT, UCHAR>> expected = {{KC_SCANCODE, 0x2C}, {KC_SCANCODE | KC_KEYUP, 0x2C}};
    EXPECT_EQ(kinds, expected);
    std::vector<Received> chars = Only(WM_CHAR);
    EXPECT_EQ(SHORT1FROMMP(MPFROMLONG(chars[0].mp2)), 'z');
    EXPECT_EQ(chars[0].hwnd, m_hwnd);
}

// The key events Qt delivers to widgets, as (release, marked as a repeat).
class QtKeyLog : public QObject {
public:
    QtKeyLog() { QCoreApplication::instance()->installEventFilter(this); }
    std::vector<std::pair<bool, bool>> events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType())
            events.push_back({event->type() == QEvent::KeyRelease, static_cast<QKeyEvent*>(event)->isAutoRepeat()});
        return false;
    }
};

// Held well past the repeat delay, several times over: Qt used to take a
// repeat's release for a real one now and then, when its reader thread had
// not yet queued the press that follows.
TEST_F(X11Test, HeldKeyRepeatsAsPressesWithoutReleases)
{
    for (int hold = 0; hold < 4; ++hold) {
        g_received.clear();
        QtKeyLog qtKeys;
        ASSERT_TRUE(RunCommand("(xdotool keydown z; sleep 1; xdotool keyup z) &"));
        ASSERT_TRUE(winseam::ProcessEventsUntil([] { return HasKeyUp(0x2C); }, 15000)) << "hold " << hold;
        std::vector<std::pair<USHORT, UCHAR>> keys = Keys();
        ASSERT_GE(keys.size(), 3u) << "a held key repeats";
        EXPECT_EQ(keys.front().first & (KC_KEYUP | KC_PREVDOWN), 0) << "first a plain press, hold " << hold;
        for (size_t i = 1; i + 1 < keys.size(); ++i)
            EXPECT_EQ(keys[i].first & (KC_KEYUP | KC_PREVDOWN), KC_PREVDOWN) << "message " << i << ", hold " << hold;
        EXPECT_EQ(keys.back().first & (KC_KEYUP | KC_PREVDOWN), KC_KEYUP) << "one release at the end, hold " << hold;
        for (auto [flags, scan] : keys)
            EXPECT_EQ(scan, 0x2C);
        // Qt's own controls see the same: no release for Qt to misjudge
        // until the real one, the repeats marked.
        std::vector<std::pair<bool, bool>> expected(keys.size(), {false, true});
        expected.front() = {false, false};
        expected.back() = {true, false};
        EXPECT_EQ(qtKeys.events, expected) << "hold " << hold;
    }
}

TEST_F(X11Test, ModifiersAreFlagged)
{
    struct Case {
        const char* keys;
        USHORT flag;
        UCHAR scan;
    };
    const Case cases[] = {{"shift+q", KC_SHIFT, 0x10}, {"ctrl+q", KC_CTRL, 0x10}, {"alt+q", KC_ALT, 0x10}};
    for (const Case& c : cases) {
        g_received.clear();
        ASSERT_TRUE(RunCommand(std::string("xdotool key ") + c.keys));
        ASSERT_TRUE(winseam::ProcessEventsUntil([&] { return HasKeyUp(c.scan); }, 5000)) << c.keys;
        bool pressed = false;
        for (auto [flags, scan] : Keys())
            if (scan == c.scan && !(flags & KC_KEYUP)) {
                pressed = true;
                EXPECT_EQ(flags & (KC_SHIFT | KC_CTRL | KC_ALT), c.flag) << c.keys;
            }
        EXPECT_TRUE(pressed) << c.keys;
    }
}

TEST_F(X11Test, KeyboardDeviceFollowsTheDisplaysLayout)
{
    EXPECT_EQ(KeyLabels({0x15, 0x2C, 0x1A}), "yz[");
    ASSERT_TRUE(RunCommand("setxkbmap de"));
    EXPECT_EQ(KeyLabels({0x15, 0x2C, 0x1A}), "zy\x81");
    // The scan code stays with the physical key: the German z key is 0x15.
    ASSERT_TRUE(RunCommand("xdotool key z"));
    ASSERT_TRUE(winseam::ProcessEventsUntil([] { return !Keys().empty() && Keys().back().first & KC_KEYUP; }, 5000));
    EXPECT_EQ(Keys().front().second, 0x15);
    EXPECT_EQ(SHORT1FROMMP(MPFROMLONG(Only(WM_CHAR).front().mp2)), 'z');
}

} // namespace
} // namespace wintest
