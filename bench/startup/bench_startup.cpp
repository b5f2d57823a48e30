// The built program seen from outside, on the display of DISPLAY:
//   start-up  from the exec of the program to its main window being mapped,
//             and to the window showing its painted keyboard (the pixels are
//             read back from the X server until the fifteen black keys are
//             there), median of several starts;
//   end       from the close of the window (WM_DELETE_WINDOW, as a window
//             manager's close button) to the window gone from the screen,
//             and from then to the end of the process, median of the starts;
//   idle      the program left alone with its window open, from one second
//             after its keyboard was painted, over a wall-clock span: the
//             wake-ups per second and the CPU time as a share of one core,
//             of every thread (/proc/<pid>/task/*/schedstat) and in total.
// With no output, with the dump output (no synthesizer) and with the
// built-in synthesizer rendering into a file (it renders in real time, as it
// would to a sound card); for the end also playing to a JACK port (when a
// JACK server runs) and with a notification to give to a notification
// service that does not answer (a session bus of the benchmark's own, dunst
// stopped on it). The program is not changed for this: no hooks.
//
// With --soundfont PATH also the start-up with the synthesizer loading that
// SoundFont (the benchmark script gives it Debian's 148 MB FluidR3_GM). With
// --compare OTHER the end of another build of the program (the one before a
// change) is measured too, start by start in turn with this one.
//
// Usage: bench_startup PROGRAM [--starts N] [--idle SECONDS] [--soundfont PATH] [--compare OTHER] [--summary]
#include "wmprotocols.h"
#include "desktopbus.h"
#include "summary.h"
#include "threadstats.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;
template <typename T>
Reply<T> Own(T* p)
{
    return Reply<T>(p, &free);
}

class Display {
public:
    Display() : m_c(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        // Every window mapped on the root (no window manager reparents here).
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = Atom("_NET_WM_PID");
        xcb_flush(m_c);
    }
    ~Display() { xcb_disconnect(m_c); }
    bool ok() const { return !xcb_connection_has_error(m_c); }

    xcb_atom_t Atom(const char* name)
    {
        auto r = Own(xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Drops the events that came before now.
    void Drain()
    {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(m_c))
            free(ev);
    }

    // The next event before the deadline, waiting pollMs at a time for one;
    // null after the deadline or once the connection broke.
    xcb_generic_event_t* NextEvent(Clock::time_point deadline, int pollMs)
    {
        while (Clock::now() < deadline) {
            if (xcb_generic_event_t* ev = xcb_poll_for_event(m_c))
                return ev;
            pollfd pfd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&pfd, 1, pollMs);
            if (xcb_connection_has_error(m_c))
                return nullptr;
        }
        return nullptr;
    }

    // The first window of process pid that is mapped, wide enough to be the
    // main window; 0 after timeoutMs.
    xcb_window_t WaitForMappedWindow(pid_t pid, int timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (xcb_generic_event_t* ev = NextEvent(deadline, 10)) {
            xcb_window_t w = 0;
            if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY)
                w = reinterpret_cast<xcb_map_notify_event_t*>(ev)->window;
            free(ev);
            int width = 0, height = 0;
            if (w && PidOf(w) == pid && Size(w, &width, &height) && width >= 430)
                return w;
        }
        return 0;
    }

    // Waits until window w is unmapped or destroyed; false after the
    // deadline.
    bool WaitForGone(xcb_window_t w, Clock::time_point deadline)
    {
        while (xcb_generic_event_t* ev = NextEvent(deadline, 1)) {
            uint8_t type = ev->response_type & 0x7F;
            bool gone = (type == XCB_UNMAP_NOTIFY && reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window == w) ||
                        (type == XCB_DESTROY_NOTIFY && reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == w);
            free(ev);
            if (gone)
                return true;
        }
        return false;
    }

    bool Size(xcb_window_t w, int* pWidth, int* pHeight)
    {
        auto g = Own(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr));
        if (!g)
            return false;
        *pWidth = g->width;
        *pHeight = g->height;
        return true;
    }

    // Whether the window shows the keyboard: some pixel row crosses the
    // fifteen black keys, 15 pixels wide each.
    bool ShowsKeyboard(xcb_window_t w, int width, int height)
    {
        auto img = Own(xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u),
            nullptr));
        if (!img || xcb_get_image_data_length(img.get()) < width * height * 4)
            return false;
        auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img.get()));
        auto dark = [](uint32_t p) { return (p & 0xFF) < 0x50 && (p >> 8 & 0xFF) < 0x50 && (p >> 16 & 0xFF) < 0x50; };
        for (int y = 0; y < height; y++) {
            const uint32_t* row = px + size_t(y) * size_t(width);
            int cKeys = 0, run = 0;
            for (int x = 0; x <= width; x++) {
                if (x < width && dark(row[x])) {
                    run++;
                    continue;
                }
                if (run >= 12 && run <= 18)
                    cKeys++;
                run = 0;
            }
            if (cKeys >= 15)
                return true;
        }
        return false;
    }

private:
    pid_t PidOf(xcb_window_t w)
    {
        auto r = Own(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, w, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!r || xcb_get_property_value_length(r.get()) != 4)
            return -1;
        return static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(r.get())));
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

// What a variant meets: a JACK server (with a port to play to), a
// notification service that does not answer.
enum class Meets { Nothing, JackPeer, SilentNotifications };

struct Variant {
    const char* pszName;
    const char* pszKey; // for the summary lines
    const char* pszOutput;
    const char* pszAudio;     // null: not set
    std::string soundFont{};  // empty: as the environment says
    bool fIdle = true;        // also measured idle
    bool fStartUp = true;     // in the start-up figures (else only the end)
    Meets meets = Meets::Nothing;
    std::string program{};    // empty: the program measured
    // MIDI_INPUT: none but where the input is what is measured (null:
    // unset, the ports open and nothing connected). While a JACK server
    // runs, an open JACK input is woken every JACK period, as every JACK
    // client is; the other variants measure the program without it.
    const char* pszInput = "none";
};
const char* const pszJackPeer = "bench_startup_peer";
const Variant aVariants[] = {
    {"no output", "no output", "none", nullptr},
    {"dump output", "dump output", "dump:/dev/null", nullptr},
    {"built-in synthesizer, audio rendered to a file", "synthesizer", "synth", "file:/dev/null"},
    {"JACK output", "JACK output", "jack:bench_startup_peer", nullptr, {}, false, false, Meets::JackPeer},
    // The port is not there: the program says so in a notification.
    {"a notification to a service that does not answer", "silent notification service", "jack:no-such-port",
     "file:/dev/null", {}, false, false, Meets::SilentNotifications},
    {"no output, the MIDI input's JACK port open", "JACK input port", "none", nullptr, {}, true, false,
     Meets::JackPeer, {}, nullptr},
};

// The session bus and the stopped notification service of the variant
// that meets one; started when that variant first runs.
struct SilentService {
    testsupport::SessionBus bus;
    testsupport::NotificationServer server{bus};
    bool ready = false;
    SilentService()
    {
        ready = server.Ready();
        if (ready)
            server.Freeze();
    }
};
// With --soundfont: the synthesizer with a big SoundFont (Debian's
// FluidR3_GM, 148 MB), whose loading must not hold up the window.
const char* const pszBigSoundFontKey = "synth, big SoundFont";

pid_t Spawn(const std::string& program, const Variant& v, const SilentService* service)
{
    static const char* pszBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    static const std::string busAsGiven = pszBus ? pszBus : "";
    if (service)
        setenv("DBUS_SESSION_BUS_ADDRESS", service->bus.Address().c_str(), 1);
    else if (!busAsGiven.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", busAsGiven.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("MIDI_OUTPUT", v.pszOutput, 1);
    if (v.pszInput)
        setenv("MIDI_INPUT", v.pszInput, 1);
    else
        unsetenv("MIDI_INPUT");
    if (v.pszAudio)
        setenv("MIDI_AUDIO", v.pszAudio, 1);
    else
        unsetenv("MIDI_AUDIO");
    static const char* pszSoundFont = std::getenv("MIDI_SOUNDFONT");
    static const std::string soundFontAsGiven = pszSoundFont ? pszSoundFont : "";
    const std::string& soundFont = v.soundFont.empty() ? soundFontAsGiven : v.soundFont;
    if (!soundFont.empty())
        setenv("MIDI_SOUNDFONT", soundFont.c_str(), 1);
    else
        unsetenv("MIDI_SOUNDFONT");
    unsetenv("QT_QPA_PLATFORM");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether process pid has ended within timeoutMs, waited for to the
// millisecond (a pidfd becomes readable at the end); it is collected then.
bool WaitForEnd(pid_t pid, int timeoutMs)
{
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, timeoutMs);
        close(fd);
        return waitpid(pid, nullptr, WNOHANG) == pid;
    }
    for (auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs); Clock::now() < deadline;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

struct Ending {
    int cCloses = 0;        // closes of the window it took; 0: killed
    double msGone = -1;     // from the close to the window gone
    double msToExit = -1;   // from the window gone to the process ended
};

// Closes the program's window and waits for its end. A close that is not
// answered within a second is asked again, so that one program that does
// not end cannot stall the run; after five tries it is killed. Anything but
// one close is reported, as a fault of the program. A process whose window
// has gone is given ten seconds to end, so that a slow end is measured.
Ending End(Display& display, pid_t pid, xcb_window_t w, const char* pszVariant)
{
    Ending e;
    for (int cCloses = 1; cCloses <= 5; cCloses++) {
        Clock::time_point closed = Clock::now();
        if (w)
            testsupport::SendDeleteWindow(w);
        Clock::time_point gone = Clock::now();
        if (w && e.msGone < 0 && display.WaitForGone(w, closed + std::chrono::seconds(1))) {
            gone = Clock::now();
            e.msGone = MsBetween(closed, gone);
        }
        if (WaitForEnd(pid, cCloses == 1 && e.msGone >= 0 ? 10000 : 1000)) {
            e.cCloses = cCloses;
            if (cCloses == 1 && e.msGone >= 0)
                e.msToExit = MsBetween(gone, Clock::now());
            return e;
        }
    }
    std::fprintf(stderr, "bench_startup: the program (%s) did not end after five closes of its window; killed\n",
                 pszVariant);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return e;
}

struct Start {
    pid_t pid = -1;
    xcb_window_t window = 0;
    double msMapped = -1, msPainted = -1;
};

// Starts the program and follows it to its painted keyboard.
Start StartOnce(Display& display, const std::string& program, const Variant& v,
                const SilentService* service = nullptr)
{
    Start s;
    display.Drain();
    Clock::time_point t0 = Clock::now();
    s.pid = Spawn(v.program.empty() ? program : v.program, v, service);
    if (s.pid < 0)
        return s;
    s.window = display.WaitForMappedWindow(s.pid, 30000);
    if (!s.window)
        return s;
    s.msMapped = MsBetween(t0, Clock::now());
    int width = 0, height = 0;
    display.Size(s.window, &width, &height);
    for (auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline;) {
        if (display.ShowsKeyboard(s.window, width, height)) {
            s.msPainted = MsBetween(t0, Clock::now());
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup PROGRAM [--starts N] [--idle SECONDS] [--soundfont PATH] "
                             "[--compare OTHER] [--summary]\n");
        return 2;
    }
    std::string program = argv[1];
    int cStarts = 7;
    double sIdle = 10;
    std::vector<Variant> variants(std::begin(aVariants), std::end(aVariants));
    std::string compared;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--starts") == 0)
            cStarts = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--idle") == 0)
            sIdle = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--soundfont") == 0)
            variants.push_back({"built-in synthesizer, audio to a file, SoundFont given", pszBigSoundFontKey, "synth",
                                "file:/dev/null", argv[i + 1], false});
        else if (std::strcmp(argv[i], "--compare") == 0)
            compared = argv[i + 1];
    }
    // The JACK variant plays to jack_midi_dump's port, when a server runs.
    std::unique_ptr<testsupport::Process> jackPeer;
    if (std::system("jack_lsp >/dev/null 2>&1") == 0) {
        jackPeer = std::make_unique<testsupport::Process>(std::vector<std::string>{"jack_midi_dump", pszJackPeer});
        std::string probe = std::string("jack_lsp | grep -q '^") + pszJackPeer + ":'";
        for (int i = 0; i < 200 && std::system(probe.c_str()) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    } else {
        std::printf("no JACK server: the JACK output's end is left out\n");
        std::erase_if(variants, [](const Variant& v) { return v.meets == Meets::JackPeer; });
    }
    std::unique_ptr<SilentService> silent = std::make_unique<SilentService>();
    if (!silent->ready) {
        std::printf("no session bus or dunst: the end with a silent notification service is left out\n");
        std::erase_if(variants, [](const Variant& v) { return v.meets == Meets::SilentNotifications; });
    }
    // The other build's ends, in turn with this one's.
    size_t cOwn = variants.size();
    for (size_t iv = 0; !compared.empty() && iv < cOwn; iv++) {
        Variant other = variants[iv];
        other.program = compared;
        other.fStartUp = other.fIdle = false;
        variants.push_back(other);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "bench_startup: no display\n");
        return 1;
    }

    using benchsummary::Percentile;
    int rc = 0;
    // The variants take turns, start by start, so that a slow spell of the
    // machine weighs on all of them alike and their ratios stay fair.
    struct Starts {
        std::vector<double> mapped, painted;
        std::vector<double> gone, toExit;
        std::string closes;
        bool fCloseRepeated = false;
        bool fFailed = false;
    };
    std::vector<Starts> starts(variants.size());
    for (int i = 0; i < cStarts; i++) {
        for (size_t iv = 0; iv < variants.size(); iv++) {
            const Variant& v = variants[iv];
            Starts& st = starts[iv];
            if (st.fFailed)
                continue;
            const SilentService* service = v.meets == Meets::SilentNotifications ? silent.get() : nullptr;
            Start s = StartOnce(display, program, v, service);
            // The notification is on its way to the service by now.
            if (service && s.msPainted >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (s.pid > 0) {
                Ending e = End(display, s.pid, s.window, v.pszName);
                st.closes += " " + std::to_string(e.cCloses);
                st.fCloseRepeated = st.fCloseRepeated || e.cCloses != 1;
                if (e.msToExit >= 0) {
                    st.gone.push_back(e.msGone);
                    st.toExit.push_back(e.msToExit);
                }
            }
            if (s.msPainted < 0) {
                std::fprintf(stderr, "bench_startup: %s: %s\n", v.pszName,
                             s.pid < 0 ? "the program did not start"
                             : s.window ? "the keyboard was never painted"
                                        : "no window was mapped");
                st.fFailed = true;
                rc = 1;
                continue;
            }
            st.mapped.push_back(s.msMapped);
            st.painted.push_back(s.msPainted);
        }
    }
    std::vector<double> paintedMedians;
    for (size_t iv = 0; iv < variants.size(); iv++) {
        const Variant& v = variants[iv];
        const Starts& st = starts[iv];
        if (!v.fStartUp)
            continue;
        paintedMedians.push_back(-1);
        std::printf("start-up, %s (ms from exec):", v.pszName);
        for (size_t i = 0; i < st.painted.size(); i++)
            std::printf(" %.1f/%.1f", st.mapped[i], st.painted[i]);
        std::printf("  (mapped/painted)\n");
        if (st.fCloseRepeated)
            std::printf("  closes of the window it took to end each start:%s\n", st.closes.c_str());
        if (st.painted.empty())
            continue;
        std::printf("  window mapped     median %7.1f ms  min %7.1f  max %7.1f\n", Percentile(st.mapped, 50),
                    Percentile(st.mapped, 0), Percentile(st.mapped, 100));
        std::printf("  keyboard painted  median %7.1f ms  min %7.1f  max %7.1f\n", Percentile(st.painted, 50),
                    Percentile(st.painted, 0), Percentile(st.painted, 100));
        std::string name = std::string("start-up to painted window, ") + v.pszKey + ", median";
        benchsummary::Figure(name.c_str(), Percentile(st.painted, 50), "ms");
        paintedMedians.back() = Percentile(st.painted, 50);
    }
    // The big SoundFont against no output at all.
    if (paintedMedians.size() > 3 && paintedMedians[0] > 0 && paintedMedians[3] > 0) {
        double ratio = paintedMedians[3] / paintedMedians[0];
        std::printf("start-up, %s / no output: %.3f\n", pszBigSoundFontKey, ratio);
        benchsummary::Figure((std::string("start-up, ") + pszBigSoundFontKey + " / no output").c_str(), ratio,
                             "ratio", "< 1.1");
    }

    // The end: the window gone, then the process. Another build's beside.
    for (size_t iv = 0; iv < cOwn; iv++) {
        const Variant& v = variants[iv];
        const Starts& st = starts[iv];
        std::printf("end, %s (ms):", v.pszName);
        for (size_t i = 0; i < st.toExit.size(); i++)
            std::printf(" %.1f/%.1f", st.gone[i], st.toExit[i]);
        std::printf("  (close to window gone/window gone to process ended)\n");
        if (st.toExit.empty())
            continue;
        double median = Percentile(st.toExit, 50);
        std::printf("  window gone to process ended  median %7.1f ms  max %7.1f\n", median,
                    Percentile(st.toExit, 100));
        benchsummary::Figure((std::string("window gone to process ended, ") + v.pszKey + ", median").c_str(), median,
                             "ms", "< 100");
        size_t io = iv + cOwn;
        if (io < variants.size() && !starts[io].toExit.empty()) {
            double before = Percentile(starts[io].toExit, 50);
            std::printf("  the build compared:            median %7.1f ms  max %7.1f  (this build / it: %.3f)\n",
                        before, Percentile(starts[io].toExit, 100), before > 0 ? median / before : 0.0);
        }
    }

    for (const Variant& v : variants) {
        if (!v.fIdle)
            continue;
        Start s = StartOnce(display, program, v);
        if (s.msPainted < 0) {
            std::fprintf(stderr, "bench_startup: idle run of %s did not start\n", v.pszName);
            if (s.pid > 0)
                End(display, s.pid, s.window, v.pszName);
            rc = 1;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto before = bench::SampleThreads(s.pid);
        Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(sIdle));
        auto after = bench::SampleThreads(s.pid);
        double wall = MsBetween(t0, Clock::now()) / 1000;
        End(display, s.pid, s.window, v.pszName);
        bench::IdleFigures idle = bench::Compare(s.pid, before, after, wall);
        std::printf("idle, %s, over %.2f s:\n", v.pszName, wall);
        bench::PrintIdle(idle);
        if (int cEnded = bench::Ended(before, after))
            std::printf("  (%d threads ended in the span; their share is missing)\n", cEnded);
        // Nothing sounds and nothing is due: the process, synthesizer
        // included, has nothing to do.
        // An open JACK input wakes with the JACK server's periods: its row
        // has no aim.
        bool fQuiet = v.pszInput != nullptr;
        std::string key = std::string(", window open, ") + v.pszKey;
        benchsummary::Figure(("idle wakeups/s" + key).c_str(), idle.wakeupsPerS, "per s", fQuiet ? "< 5" : "");
        // Threads that wake at least once in ten seconds, by name.
        for (const auto& g : idle.groups)
            if (g.wakeupsPerS >= 0.1)
                benchsummary::Figure(("idle wakeups/s" + key + ", thread " + g.label).c_str(), g.wakeupsPerS,
                                     "per s");
        benchsummary::Figure(("idle CPU" + key).c_str(), idle.cpuShare * 100, "% of a core", fQuiet ? "< 0.1" : "");
    }
    return rc;
}
