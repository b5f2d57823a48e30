// The test seam: lays out the service's lists with capture outputs and lets
// tests take what was delivered.
#include "backends/capture.h"
#include "input.h"
#include "service.h"

namespace midiseam {

using midi::CaptureLog;
using midi::Service;

// Configuring closes the earlier layout's outputs and waits for listings still under way, so the
// log is emptied last and a test starts without deliveries from the layout before.
void Configure(const std::vector<std::string>& classNames, const std::vector<InstanceSpec>& instances)
{
    Service::get().configure(classNames, instances);
    CaptureLog::get().clear();
}

void UseCaptureOutput()
{
    // Class index 1 makes the one instance a Hardware one; it still has to be enabled and linked
    // before anything is captured.
    Configure({"Application", "Hardware"}, {{"Capture", 1, MIDI_INST_ATTR_CAN_RECV}});
}

void Reset()
{
    Service::get().reset();
    CaptureLog::get().clear();
}

std::vector<Delivery> TakeDelivered()
{
    return CaptureLog::get().take();
}

bool WaitForDeliveries(size_t count, int timeoutMs)
{
    return CaptureLog::get().waitFor(count, timeoutMs);
}

size_t PendingCount()
{
    return Service::get().pendingCount();
}

bool WaitForOutputsReady(int timeoutMs)
{
    return Service::get().waitOutputsReady(timeoutMs);
}

void HoldSynthLoading(bool hold)
{
    // The qualifier matters: unqualified, the name would find this very function and recurse.
    midi::HoldSynthLoading(hold);
}

void HoldPortDiscovery(bool hold)
{
    midi::HoldPortDiscovery(hold);
}

bool QueryChannelState(int channel, ChannelState* state)
{
    return Service::get().channelState(channel, state);
}

void UseRealInputPorts(bool use)
{
    Service::get().useRealInputPorts(use);
}

// Takes the place of a port's thread: one arrival, stamped now, handled on the calling thread.
void ArriveAtInput(const unsigned char* bytes, size_t size)
{
    midi::Arrival arrival{bytes, size, std::chrono::steady_clock::now()};
    midi::Input::get().arrive(&arrival, 1);
}

} // namespace midiseam
