// Classes, instances and links of the MIDI service, and its entry points.
//
// All state lives in one Service behind one lock. Routing is decided when a
// message is delivered, under that lock, so a message still waiting for its
// time is dropped if its route was removed in the meantime.
#include "service.h"

#include "gate.h"
#include "input.h"
#include "midisettings.h"

#include <notify.h>
#include <startup.h>

#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace midi {

namespace {

constexpr ULONG kVersion = 0x0100;
// One less than the field, which leaves room for the terminating zero that CopyName relies on.
constexpr size_t kMaxInstanceName = MIDI_NAME_LENGTH - 1;

// Zeroing the whole field first terminates the name and leaves none of the caller's old bytes
// behind a short one.
void CopyName(CHAR (&dest)[MIDI_NAME_LENGTH], const std::string& name)
{
    std::memset(dest, 0, sizeof dest);
    std::memcpy(dest, name.data(), std::min(name.size(), kMaxInstanceName));
}

bool SameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

// May be called again and again, as setEnabled does on each enable: the backend is opened once.
// After close() it stays shut, so an enable that loses a race with closing opens nothing.
void Output::open()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open && !m_closed) {
        m_backend->open();
        m_open = true;
    }
}

// A message for an output not yet opened, or already closed, is dropped silently. The service
// calls this with its own lock held, so the order is service lock first, then the output's; taking
// them the other way round could deadlock.
void Output::deliver(const Delivery& delivery)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_open && !m_closed)
        m_backend->deliver(delivery);
}

// The closed mark is set even when the backend was never opened, which keeps a later open() from
// starting it. A second call does nothing more.
void Output::close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_open && !m_closed)
        m_backend->close();
    m_closed = true;
}

// An output that was never opened counts as ready, since there is nothing to wait for; otherwise a
// wait over the whole layout would fail on outputs nobody has enabled.
bool Output::waitReady(int timeoutMs)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_open || m_closed)
            return true;
    }
    // Without the lock: a slow open must not hold up deliveries.
    return m_backend->waitReady(timeoutMs);
}

bool Output::channelState(int channel, midiseam::ChannelState* state)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_open && !m_closed && m_backend->channelState(channel, state);
}

Service& Service::get()
{
    // Never destroyed: threads of the program may still call in while the
    // process exits. The exit handler stops the threads and closes the
    // outputs (so a rendered WAV file gets its header) and refuses later use.
    static Service* service = [] {
        auto* created = new Service();
        // Registered after the object is made; by the time the handler runs, the static is set and
        // get() merely returns it.
        std::atexit([] { Service::get().shutdown(); });
        return created;
    }();
    return *service;
}

// The scheduler shares the service's own mutex and calls back with it held, so deliver() must not
// lock it again.
Service::Service() : m_scheduler(m_mutex, m_clock, [this](const Pending& pending) { deliver(pending); }) {}

// The way in for nearly every call. After shutdown it returns a lock that owns nothing, which
// callers must test before they touch any state. The first call, and the first after a reset,
// reads the environment here, so a program needs no separate start-up call. The scheduler is
// started on every entry, so its start must bear being repeated.
std::unique_lock<std::mutex> Service::lockReady()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_shutDown)
        return {};
    if (!m_configured)
        loadEnvironment();
    m_scheduler.start();
    return lock;
}

void Service::loadEnvironment()
{
    // libjack would otherwise try to start a server, which stalls for seconds.
    setenv("JACK_NO_START_SERVER", "1", 0);
    // Class numbers run on from earlier layouts instead of starting over, so a number kept from
    // before a reset matches no class now.
    m_classes = {{m_nextClass, "Application"}, {m_nextClass + 1, "Hardware"}};
    m_nextClass += 2;
    LoadSettings();
    OutputListing listing = ListOutputs(Setting("MIDI_OUTPUT").c_str());
    for (auto& backend : listing.outputs) {
        // Taken before the call below, because the move there empties the pointer and the order in
        // which arguments are evaluated is not fixed.
        std::string name = backend->name();
        addInstance(m_classes[1].number, MIDI_INST_ATTR_CAN_RECV, name, std::make_shared<Output>(std::move(backend)));
    }
    m_fromEnvironment = true;
    m_configured = true;
    // Comes last, when the classes and the outputs found at once are in place. The caller still
    // holds the lock, so what the thread finds can be added no earlier than the end of this call.
    if (listing.later)
        discoverApart(std::move(listing.later));
}

// The test seam's gate in front of listing outputs apart.
Gate& DiscoveryGate()
{
    // Not destroyed either, since the detached thread may still be at the gate while the process
    // exits.
    static auto* gate = new Gate;
    return *gate;
}

void HoldPortDiscovery(bool hold)
{
    DiscoveryGate().hold(hold);
}

// The thread is detached: nothing waits for it at the end of the process,
// where libjack may take its time. It touches the Service (never
// destroyed) only under the lock.
void Service::discoverApart(std::function<BackendList()> list)
{
    m_discovering = true;
    ++m_listings;
    // The layout number is copied at the start and compared at the end. If a listing begins in
    // layout 3 and a reset makes it 4, what it finds is thrown away rather than added to the new
    // lists.
    std::thread([this, layout = m_layout, list = std::move(list)] {
        pthread_setname_np(pthread_self(), "midi ports");
        DiscoveryGate().pass(m_stopping);
        // Listed without the lock, so a slow system does not hold up the program's calls. Once the
        // service is stopping, the listing is skipped altogether.
        BackendList found = m_stopping ? BackendList{} : list();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (layout == m_layout && !m_shutDown) {
                for (auto& backend : found)
                    addLateHardware(std::move(backend));
                // Cleared only for the layout that started it: a newer layout may have a listing
                // of its own under way. The count below goes down in either case, as it covers
                // abandoned listings too.
                m_discovering = false;
            }
            --m_listings;
        }
        m_discovered.notify_all();
    }).detach();
}

// Call without the lock, which the listing thread needs to finish. It waits for abandoned listings
// as well as the present one, and goes on after five seconds even if one is still running.
void Service::waitForListings()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_discovered.wait_for(lock, std::chrono::seconds(5), [this] { return m_listings == 0; });
}

void Service::addLateHardware(std::unique_ptr<Backend> backend)
{
    std::string name = backend->name().substr(0, kMaxInstanceName);
    // Late outputs go in front of the first instance the program created, so hardware stays
    // together at the head of the list: H1, A1 becomes H1, H2, A1. Handles therefore need not rise
    // along the list, and the insertion can move the records, so no Instance pointer may be kept
    // across it.
    auto at = std::find_if(m_instances.begin(), m_instances.end(), [](const Instance& i) { return i.created; });
    m_instances.insert(at, Instance{m_nextHandle++, m_classes[1].number, MIDI_INST_ATTR_CAN_RECV, name,
                                    /*enabled*/ false, /*created*/ false, {}, std::make_shared<Output>(std::move(backend))});
}

// Empties the layout with the lock held and hands the outputs back, for the caller to close once
// it has let go of the lock. Waiting messages are discarded, not delivered. Handles are not reset,
// so one from the old layout finds nothing in the next.
std::vector<std::shared_ptr<Output>> Service::clearLocked()
{
    m_clock.stop();
    m_scheduler.clear();
    std::vector<std::shared_ptr<Output>> outputs;
    for (auto& instance : m_instances)
        if (instance.output)
            outputs.push_back(std::move(instance.output));
    m_instances.clear();
    m_classes.clear();
    m_configured = false;
    m_fromEnvironment = false;
    m_seamInputPorts = false;
    // Disowns a listing still running: its thread finds another number and adds nothing.
    ++m_layout;
    m_discovering = false;
    // Wakes waitOutputsReady, whose condition has just been met by the line above.
    m_discovered.notify_all();
    return outputs;
}

void Service::shutdown()
{
    // First, while the outputs still take them: the input's last Note Offs.
    Input::get().close();
    std::vector<std::shared_ptr<Output>> outputs;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_shutDown)
            return;
        m_shutDown = true;
        // Set before the gate is woken, so that a thread held there finds it set and lists
        // nothing.
        m_stopping = true;
        outputs = clearLocked();
    }
    DiscoveryGate().wakeAll();
    // Needs the lock released, because the scheduler's thread must take it to end. It comes before
    // the outputs close, so that thread is gone by then.
    m_scheduler.shutdown();
    for (auto& output : outputs)
        output->close();
    // After the outputs are closed, as some of them may be JACK's.
    ReleaseJack();
    // A notification of a failure just before the end still reaches the
    // desktop; a bus that does not answer holds the exit up no longer than
    // the end allows.
    notify::Flush(int(startup::TimeLeftToEnd(std::chrono::milliseconds(2000)).count()));
}

// The pointer holds only while the lock is held and the list is unchanged; adding or erasing an
// instance may move the records. Null means the handle is unknown or its instance has been
// deleted, which is how callers check handles.
Instance* Service::find(MINSTANCE handle)
{
    for (auto& instance : m_instances)
        if (instance.handle == handle)
            return &instance;
    return nullptr;
}

const ClassEntry* Service::findClass(ULONG number) const
{
    for (const auto& entry : m_classes)
        if (entry.number == number)
            return &entry;
    return nullptr;
}

// Records start disabled and not created by the program; createInstance sets the second mark
// itself afterwards.
MINSTANCE Service::addInstance(ULONG classNumber, ULONG attributes, const std::string& name, std::shared_ptr<Output> output)
{
    MINSTANCE handle = m_nextHandle++;
    m_instances.push_back(Instance{handle, classNumber, attributes, name.substr(0, kMaxInstanceName),
                                   /*enabled*/ false, /*created*/ false, {}, std::move(output)});
    return handle;
}

namespace {

// One of two overloads, chosen by the type of record, which lets queryList fill both kinds of
// list. The single slot reported here matches changeLink, which takes slot 0 alone.
void Describe(MIDICLASSINFO& info, const ClassEntry& entry)
{
    info.ulStructLength = sizeof(MIDICLASSINFO);
    info.ulClassNumber = entry.number;
    info.ulNumSlots = 1;
    info.ulAttributes = 0;
    CopyName(info.szmClassName, entry.name);
}

void Describe(MIDIINSTANCEINFO& info, const Instance& instance)
{
    info.ulStructLength = sizeof(MIDIINSTANCEINFO);
    info.minstance = instance.handle;
    info.ulClassNumber = instance.classNumber;
    info.ulNumLinks = static_cast<ULONG>(instance.links.size());
    info.ulAttributes = instance.attributes;
    CopyName(info.szmInstanceName, instance.name);
}

} // namespace

// The list is named by a member pointer and read after lockReady, which may have only just filled
// it; so the very first count already includes the outputs found at once.
template <typename Entry>
ULONG Service::queryCount(PULONG count, const std::vector<Entry> Service::*entries)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    if (!count)
        return MIDIERR_INVALID_PARAMETER;
    *count = static_cast<ULONG>((this->*entries).size());
    return MIDI_SUCCESS;
}

// Fills as many records as asked for and listed; the rest stay as they were.
template <typename Info, typename Entry>
ULONG Service::queryList(ULONG count, Info* list, const std::vector<Entry> Service::*entries)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    if (!list && count)
        return MIDIERR_INVALID_PARAMETER;
    const std::vector<Entry>& listed = this->*entries;
    // The list may have grown since the caller counted it, as outputs found late join it. Asked
    // for 2 of 3, it fills the first 2; asked for 5 of 3, it fills 3 and still reports success.
    for (ULONG i = 0; i < count && i < listed.size(); ++i)
        Describe(list[i], listed[i]);
    return MIDI_SUCCESS;
}

ULONG Service::queryNumClasses(PULONG count)
{
    return queryCount(count, &Service::m_classes);
}

ULONG Service::queryClassList(ULONG count, PMIDICLASSINFO list)
{
    return queryList(count, list, &Service::m_classes);
}

ULONG Service::queryNumInstances(PULONG count)
{
    return queryCount(count, &Service::m_instances);
}

ULONG Service::queryInstanceList(ULONG count, PMIDIINSTANCEINFO list)
{
    return queryList(count, list, &Service::m_instances);
}

// Makes an instance that can send but not receive: with attributes of 0 it can be neither enabled
// nor the target of a link. It is made even when no port of its own could be had, and then plays
// through its links alone.
ULONG Service::createInstance(ULONG classNumber, PMINSTANCE instance, PCSZ name)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    if (!instance || !name)
        return MIDIERR_INVALID_PARAMETER;
    const ClassEntry* entry = findClass(classNumber);
    if (!entry)
        return MIDIERR_INVALID_CLASS;
    // Hardware instances are the outputs the service found; none can be made.
    if (SameName(entry->name, "Hardware"))
        return MIDIERR_NOT_ALLOWED;
    // Bounded, so a name without a terminator is read no further than the field's length;
    // addInstance then cuts it to what a record can hold.
    std::string text(name, strnlen(name, MIDI_NAME_LENGTH));
    std::shared_ptr<Output> port;
    // In a layout made by the test seam no port is opened, so tests leave no trace in the system's
    // sequencer.
    if (m_fromEnvironment)
        if (auto backend = OpenVirtualPort(text)) {
            port = std::make_shared<Output>(std::move(backend));
            // Opened at once, unlike hardware outputs, because an instance that cannot be enabled
            // would otherwise never get its port opened.
            port->open();
        }
    *instance = addInstance(classNumber, 0, text, std::move(port));
    // addInstance appends, so the last record is the new one. The mark permits deletion, lets
    // instanceName give the name, and keeps late hardware in front.
    m_instances.back().created = true;
    return MIDI_SUCCESS;
}

ULONG Service::deleteInstance(MINSTANCE handle)
{
    std::shared_ptr<Output> port;
    {
        auto lock = lockReady();
        if (!lock)
            return MIDIERR_NOT_ALLOWED;
        Instance* instance = find(handle);
        if (!instance)
            return MIDIERR_INVALID_INSTANCE;
        if (!instance->created)
            return MIDIERR_NOT_ALLOWED;
        // Moved out before the record is erased, so the port outlives it and can be closed after
        // the lock is released. Messages of this source that still wait are dropped when they fall
        // due, as find() no longer knows it.
        port = std::move(instance->output);
        std::erase_if(m_instances, [handle](const Instance& i) { return i.handle == handle; });
        for (auto& other : m_instances)
            std::erase(other.links, handle);
    }
    // Closing a sequencer port may take a moment; nothing routes to it now.
    if (port)
        port->close();
    return MIDI_SUCCESS;
}

ULONG Service::setEnabled(MINSTANCE handle, bool enabled)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    Instance* instance = find(handle);
    if (!instance)
        return MIDIERR_INVALID_INSTANCE;
    if (!(instance->attributes & MIDI_INST_ATTR_CAN_RECV))
        return MIDIERR_NOT_ALLOWED;
    // Disabling changes just this flag. The output stays open, so enabling it again costs nothing,
    // and messages are dropped on the way while it is off.
    instance->enabled = enabled;
    // Outputs are opened on first enable, so nothing is connected (no port
    // of another program, no audio device) that nobody will play to.
    if (enabled && instance->output)
        instance->output->open();
    return MIDI_SUCCESS;
}

// Adds or removes one link, with the checks on handles and slot shared by both. A disabled target
// may be linked, since deliver() looks at the flag for each message. Links are followed one step,
// so two instances linked to each other make no loop.
ULONG Service::changeLink(MINSTANCE source, MINSTANCE target, ULONG slot, bool add)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    Instance* from = find(source);
    Instance* to = find(target);
    if (!from || !to)
        return MIDIERR_INVALID_INSTANCE;
    // Every instance has the one slot 0.
    if (slot != 0)
        return MIDIERR_INVALID_PARAMETER;
    bool linked = std::find(from->links.begin(), from->links.end(), target) != from->links.end();
    if (!add) {
        if (!linked)
            return MIDIERR_NO_SUCH_LINK;
        std::erase(from->links, target);
        return MIDI_SUCCESS;
    }
    if (!(to->attributes & MIDI_INST_ATTR_CAN_RECV) || source == target)
        return MIDIERR_NOT_ALLOWED;
    if (linked)
        return MIDIERR_DUPLICATE_LINK;
    from->links.push_back(target);
    return MIDI_SUCCESS;
}

ULONG Service::setup(PMIDISETUP setup)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    if (!setup || (setup->ulStructLength != 28 && setup->ulStructLength != sizeof(MIDISETUP)))
        return MIDIERR_INVALID_PARAMETER;
    // Only channel messages are passed on: no SysEx at all.
    if (setup->pulMaxRTSysexLength)
        *setup->pulMaxRTSysexLength = 0;
    // Hands out the address of the service's own counter; MIDIReadTime recognises that address and
    // reads the clock for it.
    if (setup->ppulMIDICurrentTime)
        *setup->ppulMIDICurrentTime = Clock::counter();
    return MIDI_SUCCESS;
}

ULONG Service::timer(ULONG action)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    switch (action) {
    case MIDI_START_TIMER:
        m_clock.start();
        break;
    case MIDI_STOP_TIMER:
        // Checked first, so stopping a stopped clock reports an error and leaves the queue alone.
        if (!m_clock.running())
            return MIDIERR_TIMER_NOT_RUNNING;
        m_clock.stop();
        // Their clock has stopped, so every waiting message is due now.
        m_scheduler.deliverDue();
        break;
    default:
        return MIDIERR_INVALID_PARAMETER;
    }
    // The scheduler's thread may be asleep until a deadline worked out from the old state of the
    // clock; it has to wake and work it out again.
    m_scheduler.clockChanged();
    return MIDI_SUCCESS;
}

// A bad message is skipped and the rest still go out; the result is that of the last bad one. Of a
// good one, one that is no channel message, one with an unknown source and another good one, the
// first and fourth are sent and MIDIERR_INVALID_INSTANCE is returned. The lock is held for the
// whole batch, so no other thread's batch comes in between.
ULONG Service::send(const MESSAGE* messages, ULONG count)
{
    auto lock = lockReady();
    if (!lock)
        return MIDIERR_NOT_ALLOWED;
    if (!messages && count)
        return MIDIERR_INVALID_PARAMETER;
    ULONG result = MIDI_SUCCESS;
    for (ULONG i = 0; i < count; ++i) {
        const MESSAGE& message = messages[i];
        if (!IsChannelMessage(message.msg.ulMessage)) {
            result = MIDIERR_INVALID_PARAMETER;
            continue;
        }
        if (!find(message.ulSourceInstance)) {
            result = MIDIERR_INVALID_INSTANCE;
            continue;
        }
        // Keeps the source's handle, not a pointer to it, because the instance may be gone when
        // the message falls due. The sequence number orders messages with equal stamps.
        Pending pending{message.ulTime, m_nextSequence++, message.ulSourceInstance, message.msg.ulMessage};
        if (m_clock.isDue(message.ulTime)) {
            // Anything queued that is due by now was stamped no later and
            // sent earlier: it goes first, so order holds across threads.
            m_scheduler.deliverDue();
            deliver(pending);
        } else {
            m_scheduler.push(pending);
        }
    }
    return result;
}

// Empty for hardware instances, unknown handles and after shutdown, so an empty answer does not
// tell these apart.
std::string Service::instanceName(MINSTANCE handle)
{
    auto lock = lockReady();
    Instance* instance = lock ? find(handle) : nullptr;
    return instance && instance->created ? instance->name : "";
}

bool Service::realInputPorts()
{
    auto lock = lockReady();
    return lock && (m_fromEnvironment || m_seamInputPorts);
}

// Locks directly, so setting the flag does not load the environment. A new layout clears it, so a
// test must set it after configuring.
void Service::useRealInputPorts(bool use)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_seamInputPorts = use;
}

// Runs with the service lock held, from send() or from the scheduler. The route is read now: a
// source deleted, or a target unlinked or disabled, since the message was sent means it is not
// played there.
void Service::deliver(const Pending& pending)
{
    Instance* source = find(pending.source);
    if (!source)
        return;
    // The clock is read once, so all targets get the same time. The target starts as the source
    // itself, for its own port, and is replaced for each link.
    Delivery delivery{pending.message, pending.stamp, m_clock.elapsedUs(), pending.source, pending.source};
    // An application instance's own output is its sequencer port.
    if (source->output && !(source->attributes & MIDI_INST_ATTR_CAN_RECV))
        source->output->deliver(delivery);
    for (MINSTANCE handle : source->links) {
        Instance* target = find(handle);
        if (target && target->enabled && target->output) {
            delivery.target = handle;
            target->output->deliver(delivery);
        }
    }
}

void Service::configure(const std::vector<std::string>& classNames, const std::vector<midiseam::InstanceSpec>& specs)
{
    std::vector<std::shared_ptr<Output>> outputs;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_shutDown)
            return;
        outputs = clearLocked();
        for (const auto& name : classNames)
            m_classes.push_back({m_nextClass++, name});
        for (const auto& spec : specs) {
            // An index beyond the classes gives class number 0: with two classes, index 2 does.
            ULONG classNumber = spec.classIndex < m_classes.size() ? m_classes[spec.classIndex].number : 0;
            addInstance(classNumber, spec.ulAttributes, spec.name, std::make_shared<Output>(MakeCapture(spec.name)));
        }
        // Keeps lockReady from loading the environment over this layout. The mark for an
        // environment layout stays off, so instances made here get no virtual port.
        m_configured = true;
    }
    for (auto& output : outputs)
        output->close();
    waitForListings();
}

// Leaves the service unconfigured, so the next call that passes lockReady reads the environment
// afresh. The input is closed first, without the lock and while the old outputs still stand.
void Service::reset()
{
    Input::get().close();
    std::vector<std::shared_ptr<Output>> outputs;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_shutDown)
            return;
        outputs = clearLocked();
    }
    for (auto& output : outputs)
        output->close();
    waitForListings();
}

// Does not go through lockReady, so asking for the number does not set up a layout.
size_t Service::pendingCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_scheduler.size();
}

// Copies the shared pointers, so the outputs stay alive for a caller that uses them without the
// lock, even if their instances are deleted meanwhile.
std::vector<std::shared_ptr<Output>> Service::outputsLocked() const
{
    std::vector<std::shared_ptr<Output>> outputs;
    for (const auto& instance : m_instances)
        if (instance.output)
            outputs.push_back(instance.output);
    return outputs;
}

bool Service::waitOutputsReady(int timeoutMs)
{
    std::vector<std::shared_ptr<Output>> outputs;
    {
        auto lock = lockReady();
        if (!lock)
            return false;
        // Waits for the listing first, as it may still add outputs; the wait gives up the lock so
        // that its thread can do so. Each later wait is given timeoutMs anew, so the whole call
        // can take longer than that.
        if (!m_discovered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_discovering; }))
            return false;
        outputs = outputsLocked();
    }
    bool ready = true;
    // The wait stands before the &&, so the remaining outputs are still waited for after one has
    // failed.
    for (auto& output : outputs)
        ready = output->waitReady(timeoutMs) && ready;
    return ready;
}

// The first output in list order that can answer decides; outputs not open, or closed, are passed
// over.
bool Service::channelState(int channel, midiseam::ChannelState* state)
{
    std::vector<std::shared_ptr<Output>> outputs;
    {
        auto lock = lockReady();
        if (!lock)
            return false;
        outputs = outputsLocked();
    }
    for (auto& output : outputs)
        if (output->channelState(channel, state))
            return true;
    return false;
}

} // namespace midi

using midi::Service;

// Does not touch the service, so it loads nothing and still answers after shutdown.
ULONG MIDIQueryVersion(PULONG pulVersion)
{
    if (!pulVersion)
        return MIDIERR_INVALID_PARAMETER;
    *pulVersion = midi::kVersion;
    return MIDI_SUCCESS;
}

// Flags are accepted and ignored throughout: no call here has options.
ULONG MIDIQueryNumClasses(PULONG pulNumClasses, ULONG)
{
    return Service::get().queryNumClasses(pulNumClasses);
}

ULONG MIDIQueryClassList(ULONG ulNumClasses, PMIDICLASSINFO paClassInfo, ULONG)
{
    return Service::get().queryClassList(ulNumClasses, paClassInfo);
}

ULONG MIDIQueryNumInstances(PULONG pulNumInstances, ULONG)
{
    return Service::get().queryNumInstances(pulNumInstances);
}

ULONG MIDIQueryInstanceList(ULONG ulNumInstances, PMIDIINSTANCEINFO paInstanceInfo, ULONG)
{
    return Service::get().queryInstanceList(ulNumInstances, paInstanceInfo);
}

ULONG MIDICreateInstance(ULONG ulClassNumber, PMINSTANCE pminstance, PCSZ pszName, ULONG)
{
    return Service::get().createInstance(ulClassNumber, pminstance, pszName);
}

ULONG MIDIDeleteInstance(MINSTANCE minstance, ULONG)
{
    return Service::get().deleteInstance(minstance);
}

ULONG MIDIEnableInstance(MINSTANCE minstance, ULONG)
{
    return Service::get().setEnabled(minstance, true);
}

ULONG MIDIDisableInstance(MINSTANCE minstance, ULONG)
{
    return Service::get().setEnabled(minstance, false);
}

ULONG MIDIAddLink(MINSTANCE minstanceSource, MINSTANCE minstanceTarget, ULONG ulSlotNumber, ULONG)
{
    return Service::get().changeLink(minstanceSource, minstanceTarget, ulSlotNumber, true);
}

ULONG MIDIRemoveLink(MINSTANCE minstanceSource, MINSTANCE minstanceTarget, ULONG ulSlotNumber, ULONG)
{
    return Service::get().changeLink(minstanceSource, minstanceTarget, ulSlotNumber, false);
}

ULONG MIDISetup(PMIDISETUP pMidiSetup, ULONG)
{
    return Service::get().setup(pMidiSetup);
}

ULONG MIDITimer(ULONG ulAction, ULONG)
{
    return Service::get().timer(ulAction);
}

ULONG MIDISendMessages(PMESSAGE paMessages, ULONG ulNumMessages, ULONG)
{
    return Service::get().send(paMessages, ulNumMessages);
}

ULONG MIDIReadTime(const ULONG* pulTime)
{
    // The address given out by MIDIQuery's sibling MIDISetup is answered from the clock itself;
    // another address is simply read as a number, and null gives 0.
    if (pulTime == midi::Clock::counter())
        return midi::ReadClock();
    return pulTime ? __atomic_load_n(pulTime, __ATOMIC_ACQUIRE) : 0;
}

ULONG TimerSleep(ULONG ulDuration, ULONG)
{
    // Sleeps without the service lock, so deliveries and other threads' calls go on meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(ulDuration));
    return MIDI_SUCCESS;
}
