// What the MIDI service cannot play is told on the desktop, once, through
// a real notification server on a private session bus; without one only
// standard error says it, and nothing waits for a bus that is missing or
// does not answer. The service runs in a child process (notify_probe) so
// that its end, with a notification still on its way, is seen too.
#include "childprocess.h"
#include "desktopbus.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>

using namespace miditest;
using testsupport::NotifyCall;

namespace {

// Generous: the probe's own bound on waiting for the bus is 2 s at its
// end; libdbus's default, which a hang would show, is 25 s per call.
constexpr int kProbeMs = 15000;
const std::string kSoundFontLine = "synth: no SoundFont at ";

struct ProbeRun {
    int exitCode = -1;
    std::string error;
};

// Runs the probe with a missing SoundFont, the variables in drop unset and
// those in add ("NAME=value") set.
ProbeRun RunProbe(const std::vector<std::string>& drop, const std::vector<std::string>& add,
                  const std::string& missingSoundFont)
{
    std::vector<std::string> argv = {"env"};
    for (const auto& name : drop) {
        argv.push_back("-u");
        argv.push_back(name);
    }
    argv.insert(argv.end(), {"MIDI_OUTPUT=synth", "MIDI_AUDIO=file:/dev/null", "MIDI_SOUNDFONT=" + missingSoundFont});
    argv.insert(argv.end(), add.begin(), add.end());
    argv.push_back(NOTIFY_PROBE);
    ProbeRun run;
    run.exitCode = testsupport::RunTool(argv, nullptr, kProbeMs, &run.error);
    return run;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}


TEST(NotifyTest, FailureIsShownOnceOnTheDesktopWithWhatToDo)
{
    testsupport::SessionBus bus;
    ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
    testsupport::NotificationServer server(bus);
    ASSERT_TRUE(server.Ready()) << "dunst did not take the notification service";
    testsupport::NotifyMonitor monitor(bus);
    ASSERT_TRUE(monitor.Ready()) << "dbus-monitor did not start";

    std::string missing = TempPath("missing.sf2");
    ProbeRun run = RunProbe({"DBUS_SESSION_BUS_ADDRESS"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()}, missing);
    EXPECT_EQ(run.exitCode, 0) << run.error;
    EXPECT_EQ(Count(run.error, "midi: " + kSoundFontLine + missing + "\n"), 1u) << run.error;

    // The unknown audio driver of the probe's last start comes last.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMs);
    std::vector<NotifyCall> calls = monitor.CallsUntil("no-such-driver", deadline);
    ASSERT_EQ(calls.size(), 2u) << "expected the SoundFont's notification once, then the driver's";
    const NotifyCall& soundFont = calls[0];
    EXPECT_EQ(soundFont.appName, "Quorvel PM Synth");
    EXPECT_EQ(soundFont.icon, "quorvel");
    EXPECT_EQ(soundFont.summary, "No sound from the synthesizer");
    EXPECT_NE(soundFont.body.find(kSoundFontLine + missing), std::string::npos) << soundFont.body;
    // What to do: the packages that bring a SoundFont, or the setting.
    for (const char* remedy : {"timgm6mb-soundfont", "fluid-soundfont-gm", "MIDI_SOUNDFONT"})
        EXPECT_NE(soundFont.body.find(remedy), std::string::npos) << remedy << " not in: " << soundFont.body;
    EXPECT_NE(calls[1].body.find("MIDI_AUDIO"), std::string::npos) << calls[1].body;
    EXPECT_GE(server.Shown(), 2);
}

// The ways a desktop may have no notification service to take the call.
struct NoService {
    const char* what;
    enum { Server, Bus, Absent, Mute } kind;
};

void PrintTo(const NoService& n, std::ostream* os)
{
    *os << n.what;
}

// A socket that takes connections and never answers: a bus that hangs.
class MuteBus {
public:
    explicit MuteBus(const std::string& path) : m_path(path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        unlink(path.c_str());
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 16) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~MuteBus()
    {
        if (m_fd >= 0)
            close(m_fd);
        unlink(m_path.c_str());
    }
    bool Listening() const { return m_fd >= 0; }

private:
    std::string m_path;
    int m_fd = -1;
};

class NoServiceTest : public ::testing::TestWithParam<NoService> {};

TEST_P(NoServiceTest, OnlyStandardErrorSaysItAndNothingWaits)
{
    std::string missing = TempPath("missing.sf2");
    std::string runtime = TempPath("runtime");
    std::filesystem::create_directories(runtime);
    std::optional<testsupport::SessionBus> bus;
    std::optional<MuteBus> mute;
    std::vector<std::string> add;
    switch (GetParam().kind) {
    case NoService::Server:
        bus.emplace();
        ASSERT_TRUE(bus->Started());
        add = {"DBUS_SESSION_BUS_ADDRESS=" + bus->Address()};
        break;
    case NoService::Bus:
        add = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/no-bus"};
        break;
    case NoService::Absent:
        // Nothing announced, and no bus where the desktop would put one.
        add = {"XDG_RUNTIME_DIR=" + runtime};
        break;
    case NoService::Mute:
        mute.emplace(runtime + "/mute");
        ASSERT_TRUE(mute->Listening());
        add = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/mute"};
        break;
    }
    ProbeRun run = RunProbe({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}, add, missing);
    std::filesystem::remove_all(runtime);
    EXPECT_EQ(run.exitCode, 0) << "the probe did not end by itself in " << kProbeMs << " ms: " << run.error;
    EXPECT_EQ(Count(run.error, "midi: " + kSoundFontLine + missing + "\n"), 1u) << run.error;
    // Nothing else complains: every line is the service's own.
    std::istringstream lines(run.error);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("midi: ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoServiceTest,
                         ::testing::Values(NoService{"BusWithoutNotificationServer", NoService::Server},
                                           NoService{"NoBusAtTheAddress", NoService::Bus},
                                           NoService{"NoBusAnnounced", NoService::Absent},
                                           NoService{"BusThatNeverAnswers", NoService::Mute}),
                         [](const auto& info) { return std::string(info.param.what); });

} // namespace
