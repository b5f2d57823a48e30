// Note latency of the keyboard window: the program's main window (the real
// dialog IDD_MAIN with MainWndProc and the keyboard window) in this process,
// on the display, with the MIDI service's capture output as its hardware.
// Every interval ends when the capture output got the Note On or Note Off.
// Three runs, each of presses and their releases:
//   window     from just before the key event is handed to the window that
//              has the focus, as the window system's Qt host receives it
//              from the display (a QKeyEvent with the scan code): Qt's key
//              dispatch, the translation to WM_CHAR, MidiWndProc and note
//              input, MIDISendMessages with the service's routing, up to the
//              output's deliver;
//   recording  the window run while a recording runs and is kept for
//              recovery, its writer thread writing the take meanwhile;
//   display    from just before a key is pressed or released on the X
//              server (XTEST, as a keyboard would), while the window thread
//              runs the main dialog's modal loop as the program does: also
//              the X server, Qt's reading of its connection and the wake-up
//              of the window thread.
// The capture output stamps deliveries in microseconds of the service
// clock; that clock's start is found on the steady clock by bracketing
// messages sent due now (delivered before the send returns).
//
// Usage: bench_latency [presses] [--summary]   (default 400 presses per run)
#include "mainwindow.h"
#include "midiwin.h"
#include "recovery.h"
#include "summary.h"

#include <testing/base_seam.h>
#include <testing/midi_seam.h>
#include <testing/ui_seam.h>
#include <testing/win_seam.h>

#include "wmprotocols.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double UsOf(Clock::time_point t)
{
    return std::chrono::duration<double, std::micro>(t.time_since_epoch()).count();
}

// The service clock's start on the steady clock, in microseconds: every
// bracketed send narrows the range it lies in; *pusWidth is what is left.
double ServiceClockStartUs(PMIDIPARAMS pmidi, int cSends, double* pusWidth)
{
    double lo = -1e300, hi = 1e300;
    MESSAGE m;
    memset(&m, 0, sizeof(m));
    m.ulSourceInstance = pmidi->minstApplication;
    m.msg.ulMessage = 0x007BBF; // All Notes Off on channel 15: harmless anywhere
    for (int i = 0; i < cSends; i++) {
        m.ulTime = MIDIReadTime(pmidi->pulMidiTime);
        double before = UsOf(Clock::now());
        MIDISendMessages(&m, 1, 0);
        double after = UsOf(Clock::now());
        std::vector<midiseam::Delivery> d = midiseam::TakeDelivered();
        if (d.size() != 1)
            continue;
        // The stamp is whole microseconds, cut down.
        double us = double(d[0].usDelivered);
        lo = std::max(lo, before - us - 1);
        hi = std::min(hi, after - us);
    }
    *pusWidth = hi - lo;
    return (lo + hi) / 2;
}

struct Key {
    ULONG scan;
    const char* text;
    BYTE bNote;
};
// The white keys of the bottom letter row of a US keyboard.
const Key aKeys[] = {{0x2C, "z", 48}, {0x2D, "x", 50}, {0x2E, "c", 52}, {0x2F, "v", 53},
                     {0x30, "b", 55}, {0x31, "n", 57}, {0x32, "m", 59}};
constexpr size_t kKeys = sizeof(aKeys) / sizeof(aKeys[0]);

// One key event of a run: when it began, and the message it must give
// (attack and release velocities as set up: 64).
struct Sent {
    double usStart;
    ULONG ulMessage;
};
Sent Expect(Clock::time_point t0, const Key& k, bool fRelease)
{
    return {UsOf(t0), (fRelease ? 0x80u : 0x90u) | ULONG(k.bNote) << 8 | 64u << 16};
}

// Latencies of a run from what the capture output got; empty, with a
// message, when the messages are not the ones the keys give. *pLagUs gets,
// for each message, how far its stamp (the time note input read, which a
// recording stores) lies behind its delivery: under a millisecond plus the
// path from the reading to the output when the clock reads exactly.
std::vector<double> Latencies(const char* pszRun, const std::vector<Sent>& sent,
                              const std::vector<midiseam::Delivery>& delivered, double usClockStart,
                              std::vector<double>* pLagUs)
{
    std::vector<double> us;
    if (delivered.size() != sent.size()) {
        std::fprintf(stderr, "bench_latency: %s: %zu messages delivered for %zu key events\n", pszRun,
                     delivered.size(), sent.size());
        return us;
    }
    for (size_t i = 0; i < sent.size(); i++) {
        if (delivered[i].ulMessage != sent[i].ulMessage) {
            std::fprintf(stderr, "bench_latency: %s: event %zu gave %06x, not %06x\n", pszRun, i,
                         delivered[i].ulMessage, sent[i].ulMessage);
            return {};
        }
        us.push_back(usClockStart + double(delivered[i].usDelivered) - sent[i].usStart);
        pLagUs->push_back(double(delivered[i].usDelivered) - double(delivered[i].ulStamp) * 1000);
    }
    return us;
}

void Report(const char* pszRun, const char* pszWhat, const std::vector<double>& us)
{
    using benchsummary::Percentile;
    std::printf("  %-8s %-40s median %7.1f us  p99 %7.1f us  max %7.1f us  min %7.1f us\n", pszRun, pszWhat,
                Percentile(us, 50), Percentile(us, 99), Percentile(us, 100), Percentile(us, 0));
}

// A stamp a whole millisecond or more behind its delivery is a stale
// reading of the clock (or a slow path to the output): the maximum shows it.
void ReportStampLag(const char* pszRun, const std::vector<double>& lagUs)
{
    Report("", "stamp (recorded time) behind delivery", lagUs);
    std::string name = std::string("recorded time behind delivery, ") + pszRun;
    benchsummary::Figure((name + ", median").c_str(), benchsummary::Percentile(lagUs, 50), "us");
    benchsummary::Figure((name + ", max").c_str(), benchsummary::Percentile(lagUs, 100), "us");
}

// Presses and releases through the window system's seam, the loop run in
// between as between keystrokes; false when no window has the focus.
bool WindowRun(int cPresses, bool fKeep, std::vector<Sent>* pSent, std::vector<double>* pCallUs)
{
    for (int i = 0; i < cPresses; i++) {
        const Key& k = aKeys[size_t(i) % kKeys];
        winseam::Key key;
        key.scan = k.scan;
        key.text = k.text;
        for (bool fRelease : {false, true}) {
            Clock::time_point t0 = Clock::now();
            bool fOK = fRelease ? winseam::ReleaseKey(key) : winseam::PressKey(key);
            Clock::time_point t1 = Clock::now();
            if (!fOK)
                return false;
            if (fKeep) {
                pSent->push_back(Expect(t0, k, fRelease));
                pCallUs->push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            winseam::ProcessEvents(1);
        }
    }
    return true;
}

// The window run again while a recording runs and its song is kept for
// recovery (in a state folder of the run's own): every key event also
// hands its message to the recovery writer, which writes the take while
// the keys go on. Ends with New answered No, which leaves nothing kept.
bool RecordingRun(PMAINWNDPARAMS pThis, int cPresses, double usClockStart)
{
    char szState[] = "/tmp/bench-latency-state-XXXXXX";
    if (!mkdtemp(szState) || setenv("XDG_STATE_HOME", szState, 1) != 0 || !RecoveryStart()) {
        std::fprintf(stderr, "bench_latency: recording: no state folder to keep the take in\n");
        return false;
    }
    WinSendMsg(hwndMain, WM_COMMAND, MPFROMSHORT(ID_RECORD), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    winseam::ProcessEvents(50);
    midiseam::TakeDelivered();
    std::vector<Sent> sent;
    std::vector<double> callUs, lagUs;
    bool fFocus = pThis->fRecording && WindowRun(cPresses, true, &sent, &callUs);
    midiseam::WaitForDeliveries(sent.size(), 10000);
    std::vector<double> us = fFocus ? Latencies("recording", sent, midiseam::TakeDelivered(), usClockStart, &lagUs)
                                    : std::vector<double>();
    WinSendMsg(hwndMain, WM_COMMAND, MPFROMSHORT(ID_STOP), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    uiseam::Reset(); // boxes answered from here on, not shown
    uiseam::AnswerMessageBox(MBID_NO);
    WinSendMsg(hwndMain, WM_COMMAND, MPFROMSHORT(IDM_NEW), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    winseam::ProcessEvents(50);
    midiseam::TakeDelivered();
    RecoveryStop();
    rmdir((std::string(szState) + "/quorvel").c_str());
    rmdir(szState);
    if (us.empty()) {
        std::fprintf(stderr, "bench_latency: recording: the keys did not all give their messages\n");
        return false;
    }
    Report("recording", "handed to the window -> delivered, kept", us);
    benchsummary::Figure("note latency, window, recording kept, median", benchsummary::Percentile(us, 50), "us");
    benchsummary::Figure("note latency, window, recording kept, p99", benchsummary::Percentile(us, 99), "us");
    return true;
}

// Runs on a thread of its own with a display connection of its own while
// the window thread is in the dialog's loop: each key event waits for the
// message of the one before. Closes the window at the end as a window
// manager would, which ends the loop.
class DisplayRun {
public:
    DisplayRun(unsigned long window, int cPresses) : m_window(window), m_cPresses(cPresses) {}

    // Connects and gives the window the display's keyboard input.
    bool Connect()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            return false;
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, xcb_window_t(m_window), XCB_CURRENT_TIME);
        xcb_flush(m_c);
        return true;
    }
    ~DisplayRun()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }

    void operator()()
    {
        const int cWarmUp = 20;
        for (int i = 0; i < cWarmUp + m_cPresses && m_fOK; i++) {
            const Key& k = aKeys[size_t(i) % kKeys];
            for (bool fRelease : {false, true}) {
                Clock::time_point t0 = Clock::now();
                xcb_test_fake_input(m_c, fRelease ? XCB_KEY_RELEASE : XCB_KEY_PRESS, uint8_t(k.scan + 8),
                                    XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_flush(m_c);
                if (i >= cWarmUp)
                    m_sent.push_back(Expect(t0, k, fRelease));
                // The log holds this run's messages from the first kept one on.
                int iEvent = 2 * (i >= cWarmUp ? i - cWarmUp : i) + fRelease;
                m_fOK = midiseam::WaitForDeliveries(size_t(iEvent + 1), 10000);
                if (!m_fOK) {
                    std::fprintf(stderr, "bench_latency: display: no message for key event %d\n", iEvent);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (i == cWarmUp - 1)
                m_warmUp = midiseam::TakeDelivered().size();
        }
        // Taken before the close, whose ending of every channel's notes
        // is none of the keys' messages.
        m_delivered = midiseam::TakeDelivered();
        testsupport::SendDeleteWindow(m_window);
    }

    bool ok() const { return m_fOK && m_warmUp == 40; }
    const std::vector<Sent>& sent() const { return m_sent; }
    const std::vector<midiseam::Delivery>& delivered() const { return m_delivered; }

private:
    xcb_connection_t* m_c = nullptr;
    unsigned long m_window;
    int m_cPresses;
    bool m_fOK = true;
    size_t m_warmUp = 0;
    std::vector<Sent> m_sent;
    std::vector<midiseam::Delivery> m_delivered;
};

} // namespace

int main(int argc, char** argv)
{
    benchsummary::TakeFlag(argc, argv);
    int cPresses = argc > 1 ? std::atoi(argv[1]) : 400;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    baseseam::SetBeepsInstant(true);
    midiseam::UseCaptureOutput();
    hab = WinInitialize(0);
    if (hab == NULLHANDLE) {
        std::fprintf(stderr, "bench_latency: no display\n");
        return 1;
    }
    hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "MidiWin", MidiWndProc, 0, 4);
    hwndMain = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, MainWndProc, NULLHANDLE, IDD_MAIN, NULL);
    if (hwndMain == NULLHANDLE) {
        std::fprintf(stderr, "bench_latency: the main window did not load\n");
        return 1;
    }
    WinShowWindow(hwndMain, TRUE);
    winseam::ProcessEvents(300);
    auto* pThis = static_cast<PMAINWNDPARAMS>(WinQueryWindowPtr(hwndMain, QWL_USER));
    if (!pThis || !pThis->pmidi || !pThis->pmidi->minstHardware) {
        std::fprintf(stderr, "bench_latency: the main window has no MIDI connection\n");
        return 1;
    }
    midiseam::TakeDelivered(); // start-up's program and volume

    double usBracket = 0;
    double usClockStart = ServiceClockStartUs(pThis->pmidi, 500, &usBracket);
    std::printf("note latency, key event -> message delivered at the output; %d presses and their releases per run;"
                " service clock placed to within %.2f us\n",
                cPresses, usBracket);

    int rc = 0;
    std::vector<Sent> sent;
    std::vector<double> callUs;
    bool fFocus = WindowRun(20, false, &sent, &callUs);
    midiseam::WaitForDeliveries(40, 10000);
    midiseam::TakeDelivered();
    fFocus = fFocus && WindowRun(cPresses, true, &sent, &callUs);
    midiseam::WaitForDeliveries(sent.size(), 10000);
    std::vector<double> windowLagUs;
    std::vector<double> windowUs = fFocus ? Latencies("window", sent, midiseam::TakeDelivered(), usClockStart,
                                                      &windowLagUs)
                                          : std::vector<double>();
    if (!fFocus)
        std::fprintf(stderr, "bench_latency: no window has the focus\n");
    if (windowUs.empty()) {
        rc = 1;
    } else {
        Report("window", "handed to the window -> delivered", windowUs);
        Report("", "the key event call alone (cross-check)", callUs);
        ReportStampLag("window", windowLagUs);
        benchsummary::Figure("note latency, window, median", benchsummary::Percentile(windowUs, 50), "us");
        benchsummary::Figure("note latency, window, p99", benchsummary::Percentile(windowUs, 99), "us");
    }

    if (!RecordingRun(pThis, cPresses, usClockStart))
        rc = 1;

    winseam::ActivateWindow(hwndMain);
    if (!winseam::ProcessEventsUntil([] { return winseam::IsWindowActive(hwndMain); }, 10000)) {
        std::fprintf(stderr, "bench_latency: the main window did not become active on the display\n");
        rc = 1;
    } else {
        DisplayRun run(winseam::NativeWindowId(hwndMain), cPresses);
        if (!run.Connect()) {
            std::fprintf(stderr, "bench_latency: no display connection for XTEST\n");
            rc = 1;
        } else {
            std::thread keys(std::ref(run));
            WinProcessDlg(hwndMain); // until the thread closes the window
            keys.join();
            std::vector<double> displayLagUs;
            std::vector<double> displayUs = run.ok()
                                                     ? Latencies("display", run.sent(), run.delivered(),
                                                                 usClockStart, &displayLagUs)
                                                     : std::vector<double>();
            if (displayUs.empty()) {
                std::fprintf(stderr, "bench_latency: display: the keys did not all give their messages\n");
                rc = 1;
            } else {
                Report("display", "pressed on the X server -> delivered", displayUs);
                ReportStampLag("display", displayLagUs);
                benchsummary::Figure("note latency, display, median", benchsummary::Percentile(displayUs, 50),
                                     "us");
                benchsummary::Figure("note latency, display, p99", benchsummary::Percentile(displayUs, 99), "us");
            }
        }
    }

    WinSendMsg(hwndMain, WM_CLOSE, MPVOID, MPVOID);
    WinDestroyWindow(hwndMain);
    baseseam::WaitForAllThreads(20000);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return rc;
}
