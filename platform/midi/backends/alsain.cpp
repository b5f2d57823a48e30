// The ALSA sequencer input, through RtMidi: a port that other programs and
// patchbays (aconnect) can write to, named after the program's application
// instance ("Quorvel_Midi") on a client of that name (RtMidi keeps its
// input and output clients apart, so the output port of the same name is
// another client's). MIDI_INPUT=alsa:NAME connects
// every readable port whose name contains NAME, and MIDI_INPUT=all every
// hardware one, each through an RtMidi input of its own.
//
// RtMidi's ALSA thread calls back as each event comes; its arrival is the
// moment of the call. RtMidi does not pass on a subscription's end, so a
// source disconnected here ends its notes only at the next Stop, channel
// change or exit.
#include "../backend.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <chrono>
#include <memory>
#include <set>
#include <vector>

namespace midi {

namespace {

// RtMidi's own queue is not used (messages come by callback), but it
// refuses a size of 0.
constexpr unsigned kQueueSize = 1;

void Received(double, std::vector<unsigned char>* message, void* data)
{
    if (!message || message->empty())
        return;
    Arrival arrival{message->data(), message->size(), std::chrono::steady_clock::now()};
    static_cast<InputSink*>(data)->arrive(&arrival, 1);
}

void ReportRtMidi(RtMidiError::Type type, const std::string& text, void*)
{
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        SayOnce("alsa:" + text, "alsa: " + text);
}

std::unique_ptr<RtMidiIn> MakeIn(InputSink& sink, const std::string& owner)
{
    auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, owner, kQueueSize);
    in->setErrorCallback(ReportRtMidi, nullptr);
    // SysEx, clock and active sensing are not wanted at all.
    in->ignoreTypes(true, true, true);
    in->setCallback(Received, &sink);
    return in;
}

// "client:port" of every hardware port that others can read from, as
// RtMidi ends its port names with them.
std::set<std::string> HardwareAddresses()
{
    std::set<std::string> found;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
        return found;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            unsigned caps = snd_seq_port_info_get_capability(port);
            unsigned need = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((caps & need) == need && (snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_HARDWARE))
                found.insert(std::to_string(snd_seq_port_info_get_client(port)) + ":" +
                             std::to_string(snd_seq_port_info_get_port(port)));
        }
    }
    snd_seq_close(seq);
    return found;
}

bool IsChosen(const std::string& portName, const std::string& owner, const InputChoice& choice,
              const std::set<std::string>& hardware)
{
    if (portName.find(owner) == 0)
        return false; // our own ports: everything would play twice
    if (choice.connect == InputChoice::Connect::Named)
        return portName.find(choice.name) != std::string::npos;
    size_t space = portName.rfind(' ');
    return space != std::string::npos && hardware.count(portName.substr(space + 1)) > 0;
}

class AlsaInput final : public InputPort {
public:
    explicit AlsaInput(std::vector<std::unique_ptr<RtMidiIn>> ins) : m_ins(std::move(ins)) {}
    ~AlsaInput() override { close(); }

    // Closing joins RtMidi's thread: no callback comes after it.
    void close() override
    {
        for (auto& in : m_ins) {
            try {
                in->cancelCallback();
                in->closePort();
            } catch (const RtMidiError&) {
                // Reported through the error callback already.
            }
        }
        m_ins.clear();
    }

private:
    std::vector<std::unique_ptr<RtMidiIn>> m_ins;
};

} // namespace

InputOpening OpenAlsaInput(InputSink& sink, const std::string& owner, const InputChoice& choice)
{
    // The probe says once why there is no sequencer.
    if (!HaveSequencer())
        return {};
    std::vector<std::unique_ptr<RtMidiIn>> ins;
    size_t connected = 0;
    try {
        ins.push_back(MakeIn(sink, owner));
        ins.back()->openVirtualPort(owner);
        if (choice.connect != InputChoice::Connect::Nothing) {
            std::set<std::string> hardware;
            if (choice.connect == InputChoice::Connect::Hardware)
                hardware = HardwareAddresses();
            // The virtual port's client lists the others' ports.
            RtMidiIn& lister = *ins.front();
            for (unsigned i = 0, n = lister.getPortCount(); i < n; ++i) {
                std::string name = lister.getPortName(i);
                if (!IsChosen(name, owner, choice, hardware))
                    continue;
                auto in = MakeIn(sink, owner);
                in->openPort(i, owner);
                ins.push_back(std::move(in));
                ++connected;
            }
        }
    } catch (const RtMidiError& error) {
        SayOnce("alsa:input", "alsa: MIDI input: " + error.getMessage());
        if (ins.empty())
            return {};
    }
    InputOpening opening;
    opening.port = std::make_unique<AlsaInput>(std::move(ins));
    opening.connected = connected;
    return opening;
}

} // namespace midi
