// The registry of the program's embedded resources and the table lookups
// (WinLoadString, WinLoadMessage), which need nothing but the script.
#include "registry.h"

#include <pmwin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace pmres {
namespace {

// Written once by the generated registrar during static initialisation,
// read afterwards from any thread.
struct Embedded {
    // Both members are views into the registered arrays, not copies, so those arrays must stay in
    // place as long as resources are read.
    std::string_view script;
    std::map<std::string, std::string_view> files;
};

// A function-local static is built on the first call, so the registrar can use it whatever order
// the static initialisers run in.
Embedded& Resources()
{
    static Embedded embedded;
    return embedded;
}

LONG CopyEntry(const std::map<ULONG, std::string>& table, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer)
{
    // These cases leave the buffer untouched; an unknown id below empties it instead.
    if (hmod != NULLHANDLE || !pchBuffer || cchMax <= 0)
        return 0;
    auto it = table.find(id);
    if (it == table.end()) {
        pchBuffer[0] = '\0';
        return 0;
    }
    // One place is kept for the terminator, which the result does not count: "abcdefgh" with
    // cchMax 5 copies "abcd" and returns 4.
    size_t n = std::min(it->second.size(), static_cast<size_t>(cchMax - 1));
    memcpy(pchBuffer, it->second.data(), n);
    pchBuffer[n] = '\0';
    return static_cast<LONG>(n);
}

} // namespace

const Script& ProgramScript()
{
    static std::once_flag once;
    static Script script;
    // A failed parse is reported once; ParseScript has then emptied the script, so every lookup
    // finds nothing.
    std::call_once(once, [] {
        ParseError error;
        if (!Resources().script.empty() && !ParseScript(Resources().script, script, error))
            fprintf(stderr, "pm_win: the program's resources do not parse: %s\n", FormatError(error).c_str());
    });
    return script;
}

std::string_view FileData(const std::string& name)
{
    auto& files = Resources().files;
    auto it = files.find(name);
    return it == files.end() ? std::string_view() : it->second;
}

} // namespace pmres

extern "C" void pm_register_resources(const char* script, unsigned long cbScript, unsigned long cFiles,
                                      const char* const* names, const unsigned char* const* data,
                                      const unsigned long* sizes)
{
    auto& r = pmres::Resources();
    // A later registration replaces the earlier one whole, and a file name given twice keeps its
    // last data. It must come before the first ProgramScript call, which parses only once.
    r.script = std::string_view(script, cbScript);
    r.files.clear();
    for (unsigned long i = 0; i < cFiles; ++i)
        r.files[names[i]] = std::string_view(reinterpret_cast<const char*>(data[i]), sizes[i]);
}

using namespace pmres;

LONG WinLoadString(HAB, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer)
{
    return CopyEntry(ProgramScript().strings, hmod, id, cchMax, pchBuffer);
}

LONG WinLoadMessage(HAB, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer)
{
    return CopyEntry(ProgramScript().messages, hmod, id, cchMax, pchBuffer);
}
