// The MIDI service's state: classes, instances and links, the clock and the
// scheduler. One process-wide Service; every entry point of midisvc.h and of
// the test seam takes its lock.
#pragma once

#include "backend.h"
#include "clock.h"
#include "scheduler.h"

#include <testing/midi_seam.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace midi {

// A backend and the lock that keeps concurrent calls out of it.
class Output {
public:
    explicit Output(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}
    void open();
    void deliver(const Delivery& delivery);
    void close();
    // True at once for an output that was never opened.
    bool waitReady(int timeoutMs);
    bool channelState(int channel, midiseam::ChannelState* state);

private:
    std::mutex m_mutex;
    std::unique_ptr<Backend> m_backend;
    bool m_open = false;
    bool m_closed = false;
};

struct ClassEntry {
    ULONG number;
    std::string name;
};

struct Instance {
    MINSTANCE handle;
    ULONG classNumber;
    ULONG attributes;
    std::string name;
    bool enabled;
    bool created; // made by MIDICreateInstance, so it may be deleted
    std::vector<MINSTANCE> links;
    // Hardware: the real output. Application: its own sequencer port, if any.
    std::shared_ptr<Output> output;
};

// The test seam's hold on listing outputs apart (see midi_seam.h).
void HoldPortDiscovery(bool hold);

class Service {
public:
    static Service& get();

    ULONG queryNumClasses(PULONG count);
    ULONG queryClassList(ULONG count, PMIDICLASSINFO list);
    ULONG queryNumInstances(PULONG count);
    ULONG queryInstanceList(ULONG count, PMIDIINSTANCEINFO list);
    ULONG createInstance(ULONG classNumber, PMINSTANCE instance, PCSZ name);
    ULONG deleteInstance(MINSTANCE instance);
    ULONG setEnabled(MINSTANCE instance, bool enabled);
    ULONG changeLink(MINSTANCE source, MINSTANCE target, ULONG slot, bool add);
    ULONG setup(PMIDISETUP setup);
    ULONG timer(ULONG action);
    ULONG send(const MESSAGE* messages, ULONG count);
    // The name of an application instance; empty when there is none.
    std::string instanceName(MINSTANCE instance);
    // Whether the input opens its real ports: always with the lists read
    // from the environment, with the seam's only when a test asks.
    bool realInputPorts();

    // Test seam.
    void configure(const std::vector<std::string>& classNames, const std::vector<midiseam::InstanceSpec>& specs);
    void reset();
    void useRealInputPorts(bool use);
    size_t pendingCount();
    bool waitOutputsReady(int timeoutMs);
    bool channelState(int channel, midiseam::ChannelState* state);

private:
    Service();
    // Takes the lock and, on first use after start or reset, reads the
    // environment and lists the outputs.
    std::unique_lock<std::mutex> lockReady();
    void loadEnvironment();
    // Lists outputs on a thread of its own and adds them to the hardware
    // instances when found, unless the lists were laid out anew meanwhile.
    void discoverApart(std::function<BackendList()> list);
    // For the test seam, which may change the environment next: waits (at
    // most 5 s) until no listing apart is under way, since libjack reads
    // the environment while it opens a client.
    void waitForListings();
    // The outputs of the listed instances, to use once unlocked.
    std::vector<std::shared_ptr<Output>> outputsLocked() const;
    // Empties every list; returns the outputs to close once unlocked.
    std::vector<std::shared_ptr<Output>> clearLocked();
    void shutdown();

    template <typename Entry>
    ULONG queryCount(PULONG count, const std::vector<Entry> Service::*entries);
    template <typename Info, typename Entry>
    ULONG queryList(ULONG count, Info* list, const std::vector<Entry> Service::*entries);
    Instance* find(MINSTANCE handle);
    const ClassEntry* findClass(ULONG number) const;
    MINSTANCE addInstance(ULONG classNumber, ULONG attributes, const std::string& name, std::shared_ptr<Output> output);
    // A hardware instance found late: after the others, before the
    // application instances made meanwhile.
    void addLateHardware(std::unique_ptr<Backend> backend);
    void deliver(const Pending& pending);

    std::mutex m_mutex;
    bool m_configured = false; // lists built (from the environment or the seam)
    bool m_fromEnvironment = false;
    bool m_seamInputPorts = false; // the test seam asked for real input ports
    bool m_shutDown = false;
    std::atomic<bool> m_stopping{false}; // m_shutDown, for threads that do not take the lock
    // Each layout of the lists (from the environment or the seam) has a
    // number of its own, so a listing begun for an earlier one adds
    // nothing to this one.
    uint64_t m_layout = 0;
    bool m_discovering = false; // a listing apart for this layout is under way
    int m_listings = 0;         // listing threads not yet ended, of any layout
    std::condition_variable m_discovered; // either of the two above changed
    std::vector<ClassEntry> m_classes;
    std::vector<Instance> m_instances;
    MINSTANCE m_nextHandle = 0x1001; // never reused, so stale handles fail
    ULONG m_nextClass = 1;
    uint64_t m_nextSequence = 0;
    Clock m_clock;
    Scheduler m_scheduler;
};

} // namespace midi
