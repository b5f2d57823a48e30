/*
 * Tells from jack_lsp's exit code whether a JACK server answers, and splits jack_midi_dump's text
 * lines into frame time and bytes.
 */
#include "jackpeer.h"

#include "childprocess.h"

#include <cctype>
#include <sstream>

namespace testsupport {

bool JackServerRunning()
{
    return RunTool({"env", "JACK_NO_START_SERVER=1", "timeout", "10", "jack_lsp"}) == 0;
}

std::optional<JackDumpEvent> ParseJackDumpLine(const std::string& line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    JackDumpEvent e;
    std::istringstream frame(line.substr(0, colon));
    if (!(frame >> e.frame))
        return std::nullopt;
    std::istringstream in(line.substr(colon + 1));
    // Stops at the first word that is not two hex digits: "90 30 40 note on" gives 0x90, 0x30 and
    // 0x40.
    for (std::string word; in >> word && word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]);)
        e.bytes.push_back(unsigned(std::stoul(word, nullptr, 16)));
    if (e.bytes.empty())
        return std::nullopt;
    return e;
}

} // namespace testsupport
