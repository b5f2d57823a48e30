#include "session.h"

#include "wmprotocols.h"
#include "jackpeer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

// A sanitized program starts in seconds rather than in a fraction of one;
// these only keep a broken run from hanging.
constexpr int kWindowTimeoutS = 60;
constexpr int kToolTimeoutMs = 60000;

// A dialog unit is a quarter of the dialog font's cell across and an
// eighth of it up; the platform's cell is 8 by 20 pixels. Places count
// from the client area's lower-left corner, which is the window's: the
// menu bar sits above the client area.
constexpr double kPixelsPerUnitX = 2.0;
constexpr double kPixelsPerUnitY = 2.5;

} // namespace

std::string TestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "e2e";
    // Parameterised tests have slashes in their names; file names cannot.
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

bool WaitForRenderedFile(const std::string& wav, int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::error_code ec;
    while (!(std::filesystem::exists(wav, ec) && std::filesystem::file_size(wav, ec) > 44)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool MainDialogRect(const std::string& idName, DialogRect* pRect)
{
    // The dialog's own line begins with DIALOG and its name; a control's
    // names its identifier after ID. Only IDD_MAIN's controls use ID_ names.
    std::string wanted = idName == "IDD_MAIN" ? "DIALOG IDD_MAIN " : " ID " + idName + " AT ";
    std::istringstream script(testsupport::ReadFile(QUORVEL_RESOURCE_SCRIPT));
    for (std::string line; std::getline(script, line);) {
        size_t at = line.find(wanted);
        if (at == std::string::npos || (idName == "IDD_MAIN" && at != 0))
            continue;
        size_t place = line.find(" AT ", at);
        DialogRect r;
        if (place != std::string::npos &&
            sscanf(line.c_str() + place, " AT %d, %d SIZE %d, %d", &r.x, &r.y, &r.cx, &r.cy) == 4) {
            *pRect = r;
            return true;
        }
    }
    return false;
}

std::vector<std::string> KeyScript(const std::vector<Stroke>& strokes)
{
    auto seconds = [](int ms) {
        std::ostringstream s;
        s << ms / 1000.0;
        return s.str();
    };
    std::vector<std::string> words;
    for (const auto& s : strokes) {
        // No delay of xdotool's own between the events: the pauses are ours.
        for (const char* w : {"keydown", "--delay", "0"})
            words.push_back(w);
        words.push_back(s.key);
        if (s.holdMs > 0)
            words.insert(words.end(), {"sleep", seconds(s.holdMs)});
        for (const char* w : {"keyup", "--delay", "0"})
            words.push_back(w);
        words.push_back(s.key);
        if (s.pauseMs > 0)
            words.insert(words.end(), {"sleep", seconds(s.pauseMs)});
    }
    return words;
}

// A state folder of the program's own, empty, unless the test gives one:
// what one program keeps for recovery is never offered to another test's.
static std::vector<std::string> WithStateFolder(std::vector<std::string> settings)
{
    for (const auto& s : settings)
        if (s.rfind("XDG_STATE_HOME=", 0) == 0)
            return settings;
    static int cPrograms = 0;
    std::string folder = OutputPath(TestName() + "-state-" + std::to_string(++cPrograms));
    std::filesystem::remove_all(folder);
    settings.push_back("XDG_STATE_HOME=" + folder);
    return settings;
}

Program::Program(const std::vector<std::string>& settings, const std::vector<std::string>& args)
{
    std::vector<std::string> drop = {"QT_QPA_PLATFORM", "MIDI_OUTPUT",     "MIDI_AUDIO",     "MIDI_SOUNDFONT",
                                     "MIDI_INPUT",      "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_STATE_HOME"};
    // No settings file of the machine's or of whoever runs the tests: the
    // configuration folders are an empty one, unless the test gives its own.
    std::string noConfig = OutputPath("no-config");
    std::filesystem::create_directories(noConfig);
    std::vector<std::string> add;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        bool given = std::any_of(settings.begin(), settings.end(),
                                 [&](const std::string& s) { return s.rfind(std::string(name) + "=", 0) == 0; });
        if (!given)
            add.push_back(std::string(name) + "=" + noConfig);
    }
    std::vector<std::string> given = WithStateFolder(settings);
    add.insert(add.end(), given.begin(), given.end());
    std::vector<std::string> argv = {QUORVEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    m_process = std::make_unique<testsupport::Process>(argv, testsupport::Environment(drop, add),
        testsupport::Process::ToFile{OutputPath(TestName() + "-program.txt")});
    if (!m_process->Started()) {
        m_whyNot = "the program did not start";
        return;
    }
    std::string ids;
    if (testsupport::RunTool({"timeout", std::to_string(kWindowTimeoutS), "xdotool", "search", "--all", "--sync",
                              "--onlyvisible", "--pid", std::to_string(m_process->Pid()), "--name", "^PM Synth$"},
                             &ids, kToolTimeoutMs) != 0 ||
        ids.empty()) {
        m_whyNot = "the program's window did not appear";
        return;
    }
    m_window = std::stoul(ids);
    std::string geometry;
    testsupport::RunTool({"xdotool", "getwindowgeometry", "--shell", std::to_string(m_window)}, &geometry,
                         kToolTimeoutMs);
    for (auto [name, value] : {std::pair{"WIDTH=", &m_width}, std::pair{"HEIGHT=", &m_height}}) {
        size_t at = geometry.find(name);
        if (at != std::string::npos)
            *value = atoi(geometry.c_str() + at + strlen(name));
    }
    DialogRect dialog;
    if (!MainDialogRect("IDD_MAIN", &dialog) || m_width != int(std::floor(dialog.cx * kPixelsPerUnitX))) {
        m_whyNot = "the window is " + std::to_string(m_width) + " pixels wide, not the dialog's " +
                   std::to_string(dialog.cx) + " units: the controls cannot be found";
        m_window = 0;
        return;
    }
    if (!Focus()) {
        m_whyNot = "the window did not take the focus";
        m_window = 0;
    }
}

Program::~Program() = default;

pid_t Program::Pid() const
{
    return m_process->Pid();
}

bool Program::Ready(std::string* whyNot) const
{
    *whyNot = m_whyNot;
    return m_window != 0;
}

bool Program::ControlMiddle(const std::string& idName, int* pX, int* pY) const
{
    DialogRect r;
    if (!m_window || !MainDialogRect(idName, &r))
        return false;
    // A spin button's arrows take its right end: aim at its text.
    bool fSpin = idName == "ID_INSTRUMENT" || idName == "ID_ATTACK" || idName == "ID_RELEASE" ||
                 idName == "ID_CHANNEL";
    double ux = fSpin ? r.x + r.cx / 4.0 : r.x + r.cx / 2.0;
    double uy = r.y + r.cy / 2.0;
    *pX = int(ux * kPixelsPerUnitX);
    *pY = m_height - int(uy * kPixelsPerUnitY);
    return true;
}

bool Program::Click(const std::string& idName)
{
    return MoveMouseOnto(idName) && Xdotool({"click", "1"});
}

bool Program::MoveMouseOnto(const std::string& idName)
{
    int x = 0, y = 0;
    return ControlMiddle(idName, &x, &y) &&
           Xdotool({"mousemove", "--window", std::to_string(m_window), std::to_string(x), std::to_string(y)});
}

bool Program::MoveMouseAway()
{
    return m_window && Xdotool({"mousemove", "--window", std::to_string(m_window), std::to_string(m_width - 2),
                                std::to_string(m_height - 2)});
}

QImage Program::Picture(const std::string& idName)
{
    DialogRect r;
    if (!m_window || !MainDialogRect(idName, &r))
        return {};
    std::string path = OutputPath(TestName() + "-" + idName + ".png");
    if (testsupport::RunTool({"import", "-window", std::to_string(m_window), "png:" + path}, nullptr,
                             kToolTimeoutMs) != 0)
        return {};
    QImage window(QString::fromStdString(path));
    // One pixel inside the control's edges, which round either way.
    QRect control(int(r.x * kPixelsPerUnitX) + 1, m_height - int((r.y + r.cy) * kPixelsPerUnitY) + 1,
                  int(r.cx * kPixelsPerUnitX) - 2, int(r.cy * kPixelsPerUnitY) - 2);
    if (window.isNull() || !window.rect().contains(control))
        return {};
    return window.copy(control).convertToFormat(QImage::Format_RGB32);
}

bool Program::Spin(const std::string& idName, const char* upOrDown)
{
    return Click(idName) && Xdotool({"key", upOrDown});
}

bool Program::Xdotool(const std::vector<std::string>& words)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), words.begin(), words.end());
    return testsupport::RunTool(argv, nullptr, kToolTimeoutMs) == 0;
}

bool Program::Focus()
{
    return m_window && Xdotool({"windowfocus", "--sync", std::to_string(m_window)});
}

bool Program::RequestClose()
{
    return m_window && testsupport::SendDeleteWindow(m_window);
}

int Program::CloseAndWait(int timeoutMs)
{
    if (!RequestClose())
        return -1;
    return Wait(timeoutMs);
}

int Program::CloseDiscardingAndWait(int timeoutMs)
{
    if (!RequestClose())
        return -1;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < giveUp) {
        // Running() collects an end that came after the wait.
        if (Wait(100) != -1 || !Running())
            return Wait(0);
        if (unsigned long box = WaitForWindow("Quorvel warning:", 0))
            KeysTo(box, {"alt+n"});
    }
    return -1;
}

bool Program::Running()
{
    // A process that has ended, by a signal too, is collected and has no pid.
    return m_process && Wait(0) == -1 && m_process->Started();
}

int Program::Wait(int timeoutMs)
{
    if (!m_process)
        return -1;
    if (m_exitCode)
        return *m_exitCode;
    int status = m_process->Wait(timeoutMs);
    if (status != -1)
        m_exitCode = status;
    return status;
}

unsigned long Program::WaitForWindow(const std::string& title, int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (!Running())
            return 0;
        std::string ids;
        // The title as a whole, its dots as they are.
        std::string pattern = "^";
        for (char c : title)
            pattern += std::strchr(".[]()*+?^$|\\", c) ? std::string("\\") + c : std::string(1, c);
        // --all: xdotool's conditions are otherwise joined by "or".
        if (testsupport::RunTool({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                  std::to_string(m_process->Pid()), "--name", pattern + "$"},
                                 &ids, kToolTimeoutMs) == 0 &&
            !ids.empty())
            return std::stoul(ids);
        if (timeoutMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < giveUp);
    return 0;
}

bool Program::WindowGone(const std::string& title, int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (WaitForWindow(title, 0) != 0) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool Program::KeysTo(unsigned long window, const std::vector<std::string>& keys)
{
    std::vector<std::string> words = {"windowfocus", "--sync", std::to_string(window), "key", "--clearmodifiers"};
    words.insert(words.end(), keys.begin(), keys.end());
    return Xdotool(words);
}

bool Program::AnswerBox(const std::string& keys, int timeoutMs)
{
    unsigned long box = WaitForWindow("Quorvel warning:", timeoutMs);
    if (!box || !KeysTo(box, {keys}))
        return false;
    // Another box may follow at once under the same title.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (WaitForWindow("Quorvel warning:", 0) == box) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool Program::FileMenu(const char* pszLetter)
{
    return Xdotool({"key", "--clearmodifiers", "alt+f"}) && Xdotool({"key", pszLetter});
}

bool Program::ChooseInFileDialog(const std::string& title, const std::string& path)
{
    unsigned long dialog = WaitForWindow(title, kWindowTimeoutS * 1000);
    if (!dialog)
        return false;
    // The name field has the focus and holds the mask: replace it.
    return KeysTo(dialog, {"ctrl+a"}) && Xdotool({"type", "--delay", "5", path}) && Xdotool({"key", "Return"});
}

std::string Program::WaitForTitle(const std::string& wanted, int timeoutMs)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string title = Title();
    while (title != wanted && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        title = Title();
    }
    return title;
}

bool Program::Ping(int timeoutMs)
{
    return m_window && testsupport::PingWindow(m_window, timeoutMs);
}

std::string Program::Title()
{
    // xprop prints: _NET_WM_NAME(UTF8_STRING) = "the name"
    std::string line;
    if (!m_window ||
        testsupport::RunTool({"xprop", "-id", std::to_string(m_window), "_NET_WM_NAME"}, &line, kToolTimeoutMs) != 0)
        return "";
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    if (first == std::string::npos || last <= first)
        return "";
    return line.substr(first + 1, last - first - 1);
}

} // namespace e2e
