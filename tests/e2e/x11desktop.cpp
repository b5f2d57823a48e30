// The X11 test desktop: an Xvfb of the test's own with icewm, which frames,
// activates and minimises windows as desktops do; keys by their key codes
// through XTEST, as a keyboard sends them whatever the layout.
#include "desktop.h"
#include "session.h"
#include "testdesktop.h"
#include "xkbgroup.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using testsupport::PrivateDisplay;
using testsupport::ProgramWindow;
using testsupport::WaitFor;

constexpr const char* kOtherClass = "quorvel-test-other";

class X11Desktop : public TestDesktop {
public:
    X11Desktop()
    {
        if (!m_display.Ready()) {
            m_whyNot = "Xvfb did not come up";
            return;
        }
        // Held keys stay one press: the tests count what a hold sends.
        if (m_display.Run({"xset", "r", "off"}) != 0 || !m_display.Start({"icewm"}, Output("icewm.txt"))) {
            m_whyNot = "icewm did not start";
            return;
        }
        // icewm is up once it has published its work area.
        if (!WaitFor([&] { return m_display.Run({"xprop", "-root", "_NET_WORKAREA"}, &m_probe) == 0 &&
                                  m_probe.find('=') != std::string::npos; },
                     std::chrono::seconds(30)))
            m_whyNot = "icewm did not take the display";
    }

    std::string Name() const override { return "X11"; }

    bool Ready(std::string* whyNot) const override
    {
        *whyNot = m_whyNot;
        return m_whyNot.empty();
    }

    bool StartProgram(const std::vector<std::string>& settings, std::string* whyNot) override
    {
        m_program = std::make_unique<ProgramWindow>(QUORVEL_EXE, settings, m_display.Name(), Output("program.txt"));
        if (!m_program->Ready(whyNot))
            return false;
        if (!ActivateProgram()) {
            *whyNot = "the program's window did not take the focus";
            return false;
        }
        return true;
    }

    bool KeyDown(const PlacedKey& key) override { return FakeKey(key, XCB_KEY_PRESS); }
    bool KeyUp(const PlacedKey& key) override { return FakeKey(key, XCB_KEY_RELEASE); }

    bool OtherProgramTakesTheFocus() override
    {
        if (!m_display.Start({"xmessage", "-name", kOtherClass, "Another program"}, Output("other.txt")))
            return false;
        std::string ids;
        if (m_display.Run({"xdotool", "search", "--sync", "--onlyvisible", "--classname", kOtherClass}, &ids) != 0)
            return false;
        std::istringstream in(ids);
        unsigned long other = 0;
        in >> other;
        return other && m_program->Xdotool({"windowactivate", "--sync", std::to_string(other)});
    }

    bool MinimiseProgram() override
    {
        return m_program->Xdotool({"windowminimize", "--sync", std::to_string(m_program->Id())});
    }

    bool ActivateProgram() override
    {
        std::string window = std::to_string(m_program->Id());
        return m_program->Xdotool({"windowactivate", "--sync", window}) &&
               WaitFor([&] { return m_program->FocusedWindow() == m_program->Id(); }, std::chrono::seconds(30));
    }

    int CloseProgram(int timeoutMs) override { return m_program->CloseAndWait(timeoutMs); }

    bool SetLayout(const std::string& layouts) override
    {
        m_group = 0;
        return m_display.Run({"setxkbmap", layouts}) == 0;
    }

    bool NextGroup() override { return Connection() && e2e_LockXkbGroup(m_conn, ++m_group); }

    QImage ProgramPicture() override { return m_program->Picture(); }

    std::string ProgramOutput() const override { return m_program ? m_program->Output() : std::string(); }

    ~X11Desktop() override
    {
        if (m_conn)
            xcb_disconnect(m_conn);
    }

private:
    // A file of the test's output folder, named after the test.
    static std::string Output(const std::string& name) { return TestName() + "-x11-" + name; }

    bool Connection()
    {
        if (!m_conn)
            m_conn = xcb_connect(m_display.Name().c_str(), nullptr);
        return !xcb_connection_has_error(m_conn);
    }

    // X key codes are the kernel's plus 8. The key goes where the display's
    // focus is; the server has handled it once it answers the next request.

    bool FakeKey(const PlacedKey& key, uint8_t type)
    {
        if (!Connection())
            return false;
        xcb_test_fake_input(m_conn, type, uint8_t(key.evdev + 8), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        return !xcb_connection_has_error(m_conn);
    }

    PrivateDisplay m_display;
    xcb_connection_t* m_conn = nullptr;
    unsigned m_group = 0;
    std::unique_ptr<ProgramWindow> m_program;
    std::string m_whyNot;
    std::string m_probe;
};

} // namespace

std::unique_ptr<TestDesktop> MakeX11Desktop()
{
    return std::make_unique<X11Desktop>();
}

} // namespace e2e
