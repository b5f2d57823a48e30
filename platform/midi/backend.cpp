// The table of output kinds, and the order in which the hardware instances
// are listed: the output MIDI_OUTPUT names first, then every other output
// that exists, in table order, those of kinds slow to list last.
#include "backend.h"

#include <notify.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace midi {

namespace {

// Row order is listing order, so when MIDI_OUTPUT names a port that is not found, the synth row
// being first puts the synthesizer at the head of the list. The dump row has every flag false and
// is therefore listed only when MIDI_OUTPUT names it. A null last column means the kind has no
// MIDI input, and PlanInputs skips it.
const BackendKind kKinds[] = {
    {"synth", true, false, false, ListSynth, nullptr},
    {"alsa", true, true, false, ListAlsaPorts, OpenAlsaInput},
    {"jack", true, true, true, ListJackPorts, OpenJackInput},
    {"dump", false, false, false, ListDump, nullptr},
};

// The match is exact and case-sensitive. The result points into kKinds, and callers compare it by
// address with the rows they loop over, so it must never point to a copy.
const BackendKind* FindKind(const std::string& name)
{
    for (const auto& kind : kKinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

// The command that lists a system's ports: its sources, or its outputs'
// targets.
const char* ListingCommand(const std::string& kind, bool sources)
{
    if (kind == "jack")
        return "jack_lsp -t";
    return sources ? "aconnect -i" : "aconnect -o";
}

// MIDI_OUTPUT named a port that is not there: the built-in synthesizer
// plays instead, which the user may not expect.
void SayPortNotFound(const std::string& kind, const std::string& argument)
{
    std::string setting = "MIDI_OUTPUT=" + kind + ":" + argument;
    std::string text = kind + ": no port whose name contains \"" + argument + "\"";
    std::string remedy = "Start the program that has the port, or set MIDI_OUTPUT to a port that exists (" +
                         std::string(ListingCommand(kind, false)) + " lists them).";
    if (kind == "jack" && !JackServerRunning()) {
        text = "jack: no JACK server is running, so no port \"" + argument + "\"";
        remedy = "Start the JACK server (for example with qjackctl) and the program that has the port, or change "
                 "MIDI_OUTPUT.";
    }
    WarnUser("output:" + setting, "MIDI port not found", text + "; playing on the built-in synthesizer", remedy);
}

} // namespace

// The length includes the status byte: 0xC5 (program change) gives 2, 0x93 (note on) gives 3.
// Statuses from 0xF0 up also give 3, so IsChannelMessage rules them out before it calls this.
size_t ChannelMessageLength(BYTE status)
{
    BYTE kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

bool IsChannelMessage(ULONG message)
{
    BYTE status = static_cast<BYTE>(message);
    if (status < 0x80 || status > 0xEF)
        return false;
    // Data bytes must have bit 7 clear. For 0x00403C90 the status is 0x90, and 0x3C and 0x40 both
    // pass. Bytes beyond the message's length are not looked at, so a two-byte message may carry
    // anything above its second byte.
    for (size_t i = 1; i < ChannelMessageLength(status); ++i)
        if ((message >> (8 * i)) & 0x80)
            return false;
    return true;
}

bool SayOnce(const std::string& key, const std::string& text)
{
    // Never destroyed: outputs closing at exit may still have something to say.
    static auto* mutex = new std::mutex;
    static auto* said = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(*mutex);
    // Only the key decides: a second text under a key already used is dropped.
    if (!said->insert(key).second)
        return false;
    std::fprintf(stderr, "midi: %s\n", text.c_str());
    return true;
}

void WarnUser(const std::string& key, const std::string& summary, const std::string& text, const std::string& remedy)
{
    // The notification follows SayOnce's result, so it too appears once per key, and it is posted
    // after the lock is released. The remedy goes only into the notification, not to stderr.
    if (SayOnce(key, text))
        notify::Post(summary, text + "\n" + remedy);
}

void SaySourceNotFound(const std::string& kind, const std::string& name, bool systemMissing)
{
    std::string what = "no MIDI source whose name contains \"" + name + "\"";
    std::string text = kind + ": " + what;
    std::string remedy = "Connect the instrument or start the program that has the port, or set MIDI_INPUT to a "
                         "source that exists (" + std::string(ListingCommand(kind, true)) + " lists them).";
    if (systemMissing && kind == "jack") {
        text = "jack: no JACK server is running, so " + what;
        remedy = "Start the JACK server (for example with qjackctl), or change MIDI_INPUT.";
    } else if (systemMissing) {
        text = kind + ": no sequencer, so " + what;
        remedy = "Load the ALSA sequencer (modprobe snd-seq), or change MIDI_INPUT.";
    }
    // The key leaves out systemMissing, so for one kind and name only the first of the two
    // explanations is ever shown.
    WarnUser("input:" + kind + ":" + name, "MIDI source not found", text + "; the MIDI input stays unconnected",
             remedy);
}

void SayNoHardwareSource()
{
    WarnUser("input:all", "No MIDI instrument found",
             "input: MIDI_INPUT=all found no MIDI hardware source; the MIDI input stays unconnected",
             "Connect the instrument and start the program again, or connect it with a patchbay (aconnect, "
             "jack_connect, qjackctl).");
}

// Gives one plan for each kind that can open an input, chosen or not; kinds not chosen get a
// default InputChoice. An empty or unknown value thus still yields plans, while "none" yields no
// plan at all.
std::vector<InputPlan> PlanInputs(const std::string& value)
{
    if (value == "none")
        return {};
    size_t colon = value.find(':');
    std::string kindName = value.substr(0, colon);
    InputChoice wanted;
    const BackendKind* named = nullptr;
    if (value == "all") {
        wanted.connect = InputChoice::Connect::Hardware;
    } else if (!value.empty()) {
        named = FindKind(kindName);
        // Refuses a missing colon, a kind without input such as "synth:x", and an empty name:
        // "alsa:" has size 5 and its colon at 4.
        if (colon == std::string::npos || !named || !named->openInput || value.size() == colon + 1) {
            SayOnce("input:" + value, "unknown MIDI_INPUT \"" + value +
                                          "\" (known: jack:NAME, alsa:NAME, all, none); nothing is connected");
            named = nullptr;
        } else {
            wanted = {InputChoice::Connect::Named, value.substr(colon + 1)};
        }
    }
    std::vector<InputPlan> plans;
    for (const auto& kind : kKinds) {
        if (!kind.openInput)
            continue;
        bool chosen = wanted.connect == InputChoice::Connect::Hardware || &kind == named;
        plans.push_back({&kind, chosen ? wanted : InputChoice{}});
    }
    return plans;
}

OutputListing ListOutputs(const char* setting)
{
    std::string value = setting && *setting ? setting : "synth";
    if (value == "none")
        return {};
    size_t colon = value.find(':');
    std::string kindName = value.substr(0, colon);
    std::string argument = colon == std::string::npos ? "" : value.substr(colon + 1);
    const BackendKind* chosen = FindKind(kindName);
    if (!chosen) {
        SayOnce("output:" + value, "unknown MIDI_OUTPUT \"" + value +
                                       "\" (known: synth, alsa:NAME, jack:NAME, dump:FILE, none); using synth");
        // The argument belonged to the unknown kind, so it must not reach the synthesizer's list
        // function.
        chosen = FindKind("synth");
        argument.clear();
    }

    BackendList outputs;
    BackendList ofChosen = chosen->list(argument);
    // Moves the first match to the front; an empty argument matches the first port. The erase
    // invalidates the iterator, so the loop has to stop right there.
    for (auto it = ofChosen.begin(); it != ofChosen.end(); ++it)
        if (!chosen->selectsByName || (*it)->name().find(argument) != std::string::npos) {
            outputs.push_back(std::move(*it));
            ofChosen.erase(it);
            break;
        }
    if (outputs.empty() && chosen->selectsByName)
        SayPortNotFound(chosen->name, argument);

    std::vector<const BackendKind*> slow;
    for (const auto& kind : kKinds) {
        // The chosen kind's remaining outputs keep their table position: with ports A, B, C and
        // "alsa:B" the order is B, the synthesizer, A, C. Testing this first also keeps a chosen
        // slow kind out of the later listing, where it would appear twice.
        if (&kind == chosen) {
            for (auto& rest : ofChosen)
                outputs.push_back(std::move(rest));
        } else if (kind.listedUnasked && kind.slowToList) {
            slow.push_back(&kind);
        } else if (kind.listedUnasked) {
            for (auto& found : kind.list(""))
                outputs.push_back(std::move(found));
        }
    }
    OutputListing listing{std::move(outputs), {}};
    // The lambda runs after this function has returned, so it copies the vector; the pointers in
    // it stay valid because kKinds is static. With no slow kind left, later stays empty and must
    // not be called.
    if (!slow.empty())
        listing.later = [slow] {
            BackendList found;
            for (const BackendKind* kind : slow)
                for (auto& output : kind->list(""))
                    found.push_back(std::move(output));
            return found;
        };
    return listing;
}

} // namespace midi
