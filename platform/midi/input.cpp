#include "input.h"

#include "clock.h"
#include "service.h"
#include "midisettings.h"

#include <pthread.h>

#include <thread>

namespace midi {

namespace {

constexpr BYTE kNoteOff = 0x80;
constexpr BYTE kNoteOn = 0x90;
constexpr BYTE kControl = 0xB0;
constexpr BYTE kSustain = 64;
constexpr BYTE kAllSoundOff = 120;
constexpr BYTE kResetControllers = 121;
constexpr BYTE kAllNotesOff = 123;
constexpr BYTE kReleaseVelocity = 64;

// A channel voice message, complete, with data bytes below 0x80, packed
// as the service packs messages; 0 for anything else (system messages,
// stray data bytes, a message cut short).
ULONG ChannelVoice(const unsigned char* bytes, size_t size)
{
    if (size == 0)
        return 0;
    size_t length = ChannelMessageLength(bytes[0]);
    if (size < length)
        return 0;
    ULONG packed = 0;
    for (size_t i = 0; i < length; ++i)
        packed |= ULONG(bytes[i]) << (8 * i);
    return IsChannelMessage(packed) ? packed : 0;
}

ULONG Packed(BYTE status, BYTE data1, BYTE data2)
{
    return ULONG(status) | ULONG(data1) << 8 | ULONG(data2) << 16;
}

} // namespace

Input& Input::get()
{
    // Never destroyed: the ports' threads may still call in at the end of
    // the process; the service closes the input as it shuts down.
    static auto* input = new Input;
    return *input;
}

ULONG Input::open(const MIDIINPUTSETUP& setup)
{
    if (setup.ulStructLength != sizeof(MIDIINPUTSETUP) || setup.ulChannel > 15)
        return MIDIERR_INVALID_PARAMETER;
    std::vector<InputPlan> plans;
    if (Service::get().realInputPorts())
        plans = PlanInputs(Setting("MIDI_INPUT"));
    std::string owner = Service::get().instanceName(setup.minstSource);
    if (owner.empty())
        return MIDIERR_INVALID_INSTANCE;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_open)
            return MIDIERR_NOT_ALLOWED;
        m_open = true;
        generation = ++m_generation;
        m_source = setup.minstSource;
        m_channel = static_cast<BYTE>(setup.ulChannel);
        m_heldNotes.reset();
        m_sustain = false;
        m_notify = setup.pfnNotify;
        m_notifyData = setup.pvNotifyData;
    }
    if (plans.empty())
        return MIDI_SUCCESS;
    // Detached: nothing waits for a JACK client being opened. It touches the
    // Input (never destroyed) only under the lock.
    std::thread([this, generation, owner, plans = std::move(plans)] {
        pthread_setname_np(pthread_self(), "midi input");
        size_t hardware = 0;
        bool wantedHardware = false;
        for (const InputPlan& plan : plans) {
            InputOpening opening = plan.kind->openInput(*this, owner, plan.choice);
            if (plan.choice.connect == InputChoice::Connect::Named && opening.connected == 0)
                SaySourceNotFound(plan.kind->name, plan.choice.name, !opening.port);
            if (plan.choice.connect == InputChoice::Connect::Hardware) {
                wantedHardware = true;
                hardware += opening.connected;
            }
            if (!opening.port)
                continue;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_open && m_generation == generation) {
                m_ports.push_back(std::move(opening.port));
                continue;
            }
            lock.unlock();
            opening.port->close();
            return;
        }
        if (wantedHardware && hardware == 0)
            SayNoHardwareSource();
    }).detach();
    return MIDI_SUCCESS;
}

ULONG Input::setChannel(ULONG channel)
{
    if (channel > 15)
        return MIDIERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open)
        return MIDIERR_NOT_ALLOWED;
    if (channel == m_channel)
        return MIDI_SUCCESS;
    // What the instrument holds was turned on on the old channel: its later
    // Note Offs, sent on the new one, would not end it there.
    endNotesLocked();
    m_channel = static_cast<BYTE>(channel);
    return MIDI_SUCCESS;
}

ULONG Input::endNotes()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open)
        return MIDIERR_NOT_ALLOWED;
    endNotesLocked();
    return MIDI_SUCCESS;
}

ULONG Input::read(PMESSAGE messages, ULONG max, PULONG read)
{
    if (!read || (!messages && max))
        return MIDIERR_INVALID_PARAMETER;
    size_t got = m_queue.pop(messages, max);
    if (got < max) {
        // Cleared before looking again: a message pushed after this look
        // finds the flag clear and announces itself.
        m_announced.exchange(false, std::memory_order_acq_rel);
        got += m_queue.pop(messages + got, max - got);
    }
    *read = static_cast<ULONG>(got);
    return MIDI_SUCCESS;
}

ULONG Input::close()
{
    std::vector<std::unique_ptr<InputPort>> ports;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_open)
            return MIDIERR_NOT_ALLOWED;
        endNotesLocked();
        m_open = false;
        m_notify = nullptr;
        ports = std::move(m_ports);
        m_ports.clear();
    }
    // Without the lock: a JACK client's close waits for its process
    // callback, which may be waiting for the lock.
    for (auto& port : ports)
        port->close();
    discardUnread();
    return MIDI_SUCCESS;
}

void Input::discardUnread()
{
    MESSAGE dropped[64];
    while (m_queue.pop(dropped, 64) > 0) {
    }
    m_announced.store(false, std::memory_order_release);
}

void Input::arrive(const Arrival* arrivals, size_t count)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open)
        return;
    for (size_t i = 0; i < count; ++i) {
        ULONG message = ChannelVoice(arrivals[i].bytes, arrivals[i].size);
        if (message == 0)
            continue;
        // The channel the panel shows, whatever the instrument sends on.
        message = (message & ~ULONG(0x0F)) | m_channel;
        keepHeldLocked(message);
        gatherLocked(message, ReadClockAt(arrivals[i].when));
    }
    flushLocked();
}

void Input::sourceLost()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_open)
        endNotesLocked();
}

void Input::keepHeldLocked(ULONG message)
{
    BYTE kind = message & 0xF0;
    BYTE data1 = (message >> 8) & 0x7F;
    BYTE data2 = (message >> 16) & 0x7F;
    if (kind == kNoteOn && data2 > 0)
        m_heldNotes.set(data1);
    else if (kind == kNoteOff || kind == kNoteOn)
        m_heldNotes.reset(data1);
    else if (kind == kControl && data1 == kSustain)
        m_sustain = data2 >= 64;
    else if (kind == kControl && (data1 == kAllNotesOff || data1 == kAllSoundOff))
        m_heldNotes.reset();
    else if (kind == kControl && data1 == kResetControllers)
        m_sustain = false;
}

void Input::endNotesLocked()
{
    ULONG now = ReadClock();
    for (BYTE note = 0; note < 128; ++note)
        if (m_heldNotes.test(note))
            gatherLocked(Packed(kNoteOff | m_channel, note, kReleaseVelocity), now);
    if (m_sustain)
        gatherLocked(Packed(kControl | m_channel, kSustain, 0), now);
    m_heldNotes.reset();
    m_sustain = false;
    flushLocked();
}

void Input::gatherLocked(ULONG message, ULONG arrived)
{
    MESSAGE record{};
    record.ulSourceInstance = m_source;
    record.ulTime = arrived;
    record.msg.ulMessage = message;
    m_outgoing.push_back(record);
}

void Input::flushLocked()
{
    if (m_outgoing.empty())
        return;
    // Sent due now, whenever they arrived: the output plays them at once.
    // Both lists keep their room from batch to batch, so a steady stream
    // allocates nothing on the port's thread.
    ULONG sentAt = ReadClock();
    m_sending.assign(m_outgoing.begin(), m_outgoing.end());
    for (MESSAGE& message : m_sending)
        message.ulTime = sentAt;
    Service::get().send(m_sending.data(), static_cast<ULONG>(m_sending.size()));
    bool pushedAll = true;
    for (const MESSAGE& message : m_outgoing)
        pushedAll = m_queue.push(message) && pushedAll;
    m_outgoing.clear();
    if (!pushedAll)
        SayOnce("input:memory", "input: out of memory; messages that came in were played but not kept");
    if (m_notify && !m_announced.exchange(true, std::memory_order_acq_rel))
        m_notify(m_notifyData);
}

} // namespace midi

using midi::Input;

ULONG MIDIOpenInput(PMIDIINPUTSETUP pSetup, ULONG)
{
    if (!pSetup)
        return MIDIERR_INVALID_PARAMETER;
    return Input::get().open(*pSetup);
}

ULONG MIDISetInputChannel(ULONG ulChannel, ULONG)
{
    return Input::get().setChannel(ulChannel);
}

ULONG MIDIEndInputNotes(ULONG)
{
    return Input::get().endNotes();
}

ULONG MIDIReadInput(PMESSAGE paMessages, ULONG ulMax, PULONG pulRead, ULONG)
{
    return Input::get().read(paMessages, ulMax, pulRead);
}

ULONG MIDICloseInput(ULONG)
{
    return Input::get().close();
}
