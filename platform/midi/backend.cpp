// The table of output kinds, and the order in which the hardware instances
// are listed: the output MIDI_OUTPUT names first, then every other output
// that exists, in table order.
#include "backend.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace midi {

namespace {

const BackendKind kKinds[] = {
    {"synth", true, false, ListSynth},
    {"alsa", true, true, ListAlsaPorts},
    {"jack", true, true, ListJackPorts},
    {"dump", false, false, ListDump},
};

const BackendKind* FindKind(const std::string& name)
{
    for (const auto& kind : kKinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

} // namespace

size_t ChannelMessageLength(BYTE status)
{
    BYTE kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

void SayOnce(const std::string& key, const std::string& text)
{
    // Never destroyed: outputs closing at exit may still have something to say.
    static auto* mutex = new std::mutex;
    static auto* said = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(*mutex);
    if (said->insert(key).second)
        std::fprintf(stderr, "midi: %s\n", text.c_str());
}

BackendList ListOutputs(const char* setting)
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
        chosen = FindKind("synth");
        argument.clear();
    }

    BackendList outputs;
    BackendList ofChosen = chosen->list(argument);
    for (auto it = ofChosen.begin(); it != ofChosen.end(); ++it)
        if (!chosen->selectsByName || (*it)->name().find(argument) != std::string::npos) {
            outputs.push_back(std::move(*it));
            ofChosen.erase(it);
            break;
        }
    if (outputs.empty() && chosen->selectsByName)
        SayOnce("output:" + value, std::string(chosen->name) + ": no port whose name contains \"" + argument + "\"");

    for (const auto& kind : kKinds) {
        if (&kind == chosen) {
            for (auto& rest : ofChosen)
                outputs.push_back(std::move(rest));
        } else if (kind.listedUnasked) {
            for (auto& found : kind.list(""))
                outputs.push_back(std::move(found));
        }
    }
    return outputs;
}

} // namespace midi
