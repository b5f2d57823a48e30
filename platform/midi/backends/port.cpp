// Ports of other programs and of MIDI hardware, through RtMidi: every input
// port on the ALSA sequencer and every JACK MIDI input port is an output of
// ours. Also the application instances' own ports on the ALSA sequencer.
//
// RtMidi prints to standard error and throws when its system is missing, so
// each system is probed first, quietly, with its own library: the ALSA
// sequencer with snd_seq_open, a JACK server with jack_client_open (never
// starting one). The JACK client of the probe also lists the ports.
#include "../backend.h"
#include "jackclient.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <mutex>

namespace midi {

namespace {

const char* const kClientName = "Quorvel";

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

const char* ApiName(RtMidi::Api api)
{
    return api == RtMidi::UNIX_JACK ? "jack" : "alsa";
}

void Report(RtMidi::Api api, const std::string& text)
{
    SayOnce(std::string(ApiName(api)) + ":" + text, std::string(ApiName(api)) + ": " + text);
}

void ReportRtMidi(RtMidiError::Type type, const std::string& text, void* data)
{
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        Report(static_cast<RtMidi::Api>(reinterpret_cast<intptr_t>(data)), text);
}

std::unique_ptr<RtMidiOut> MakeOut(RtMidi::Api api, const std::string& client)
{
    try {
        auto out = std::make_unique<RtMidiOut>(api, client);
        out->setErrorCallback(ReportRtMidi, reinterpret_cast<void*>(static_cast<intptr_t>(api)));
        return out;
    } catch (const RtMidiError& error) {
        Report(api, error.getMessage());
        return nullptr;
    }
}

// Sends channel messages to one RtMidi output: a port of another program
// (connected on open) or a port of our own that others connect to.
class PortBackend final : public Backend {
public:
    PortBackend(RtMidi::Api api, std::string portName, bool virtualPort)
        : m_api(api), m_portName(std::move(portName)), m_virtual(virtualPort)
    {
    }
    ~PortBackend() override { close(); }

    std::string name() const override { return m_portName; }

    void open() override
    {
        JackCallScope scope(m_api == RtMidi::UNIX_JACK);
        m_out = MakeOut(m_api, m_virtual ? m_portName : kClientName);
        if (!m_out)
            return;
        try {
            if (m_virtual) {
                m_out->openVirtualPort(m_portName);
                return;
            }
            // Ports come and go: find it again by name.
            for (unsigned i = 0, n = m_out->getPortCount(); i < n; ++i)
                if (m_out->getPortName(i) == m_portName) {
                    m_out->openPort(i, kClientName);
                    return;
                }
            Report(m_api, "port " + m_portName + " is gone");
        } catch (const RtMidiError& error) {
            Report(m_api, error.getMessage());
        }
        close();
    }

    void deliver(const Delivery& d) override
    {
        if (!m_out)
            return;
        unsigned char bytes[3] = {static_cast<unsigned char>(d.message), static_cast<unsigned char>(d.message >> 8),
                                  static_cast<unsigned char>(d.message >> 16)};
        JackCallScope scope(m_api == RtMidi::UNIX_JACK);
        try {
            m_out->sendMessage(bytes, ChannelMessageLength(bytes[0]));
        } catch (const RtMidiError&) {
            // Reported through the error callback already.
        }
    }

    void close() override
    {
        if (m_out && m_api == RtMidi::UNIX_JACK)
            CloseJackClient([out = std::shared_ptr<RtMidiOut>(std::move(m_out))]() mutable { out.reset(); });
        m_out.reset();
    }

private:
    RtMidi::Api m_api;
    std::string m_portName;
    bool m_virtual;
    std::unique_ptr<RtMidiOut> m_out;
};

BackendList PortsOf(RtMidi::Api api, const std::vector<std::string>& names)
{
    BackendList list;
    for (const auto& name : names)
        list.push_back(std::make_unique<PortBackend>(api, name, false));
    return list;
}

// The JACK client that lists the ports: opened on first use (on the thread
// that lists the ports apart, unless MIDI_OUTPUT names a JACK port) and kept
// until the service shuts down, so a process opens and closes one, not one per
// listing (each close risks the hang above). A client whose server went
// away is abandoned, and a new one opened next time.
class JackLister {
public:
    static JackLister& get()
    {
        static auto* lister = new JackLister;
        return *lister;
    }

    std::vector<std::string> ports()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> names;
        if (!connect())
            return names;
        if (const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
            for (const char** port = ports; *port; ++port)
                names.push_back(*port);
            jack_free(ports);
        }
        return names;
    }

    bool serverRunning()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return connect();
    }

    // For good: the service is shutting down, and a listing still under
    // way on another thread must not open a client after this one closed.
    void close()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_client && !m_serverGone.load())
            CloseJackClient([client = m_client] { jack_client_close(client); });
        m_client = nullptr;
        m_closed = true;
    }

private:
    // Under m_mutex: the client, opened again if the server went away.
    bool connect()
    {
        if (m_closed)
            return false;
        if (m_client && m_serverGone.load())
            m_client = nullptr;
        if (!m_client) {
            jack_status_t status{};
            m_client = jack_client_open("Quorvel ports", JackNoStartServer, &status);
            if (!m_client)
                return false;
            m_serverGone = false;
            jack_on_shutdown(m_client, ServerGone, this);
        }
        return true;
    }

    // Called on a libjack thread.
    static void ServerGone(void* self) { static_cast<JackLister*>(self)->m_serverGone = true; }

    std::mutex m_mutex;
    jack_client_t* m_client = nullptr;
    bool m_closed = false; // under m_mutex
    std::atomic<bool> m_serverGone{false};
};

} // namespace

bool HaveSequencer()
{
    QuietSoundLibraries();
    snd_seq_t* seq = nullptr;
    int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (rc < 0) {
        SayOnce("alsa:none", std::string("alsa: no sequencer (") + snd_strerror(rc) + "); no ALSA ports");
        return false;
    }
    snd_seq_close(seq);
    return true;
}

bool IsOwnJackPort(const std::string& portName)
{
    // JACK tells clients of one name apart as "Quorvel-01", "Quorvel-02".
    std::string client = portName.substr(0, portName.find(':'));
    std::string ours = kClientName;
    return client == ours || client.rfind(ours + "-", 0) == 0;
}

void QuietSoundLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(QuietAlsa);
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
    });
}

bool JackServerRunning()
{
    QuietSoundLibraries();
    return JackLister::get().serverRunning();
}

BackendList ListAlsaPorts(const std::string&)
{
    if (!HaveSequencer())
        return {};
    std::vector<std::string> names;
    if (auto out = MakeOut(RtMidi::LINUX_ALSA, kClientName)) {
        try {
            for (unsigned i = 0, n = out->getPortCount(); i < n; ++i)
                names.push_back(out->getPortName(i));
        } catch (const RtMidiError&) {
        }
    }
    return PortsOf(RtMidi::LINUX_ALSA, names);
}

BackendList ListJackPorts(const std::string&)
{
    QuietSoundLibraries();
    // No server is the usual case on a desktop without JACK: not worth a
    // word unless JACK was asked for, and then the service says so.
    return PortsOf(RtMidi::UNIX_JACK, JackLister::get().ports());
}

std::unique_ptr<Backend> OpenVirtualPort(const std::string& name)
{
    // The probe has said why once already when there is no sequencer.
    if (!HaveSequencer())
        return nullptr;
    return std::make_unique<PortBackend>(RtMidi::LINUX_ALSA, name, true);
}

void ReleaseJack()
{
    JackLister::get().close();
}

} // namespace midi
