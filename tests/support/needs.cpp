/*
 * Each check returns an empty string when its need is met, else the sentence that QUORVEL_NEED
 * prints as it skips or fails the test.
 */
#include "needs.h"

#include "childprocess.h"
#include "jackpeer.h"

#include <cstdlib>
#include <cstring>

namespace testsupport {

bool UnderCi()
{
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; CI=1 is treated as a developer's machine.
    return ci && std::strcmp(ci, "true") == 0;
}

std::string MissingDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // Looks at the variable only; no connection to the display is tried.
    if (!display || !*display)
        return "no DISPLAY: run the tests through scripts/test-env.sh";
    return {};
}

std::string MissingTools(const std::vector<std::string>& tools)
{
    for (const std::string& tool : tools)
        if (RunTool({"sh", "-c", "command -v " + tool}) != 0)
            return "the tool " + tool + " is missing: scripts/install-deps.sh --test installs it";
    return {};
}

std::string MissingJackServer()
{
    if (!JackServerRunning())
        return "no JACK server runs: scripts/test-env.sh starts one with the dummy driver";
    return {};
}

std::string MissingXcb(const std::string& platformName)
{
    if (platformName == "xcb")
        return {};
    return "real keys need Qt's xcb platform on the X display, not " + platformName;
}

} // namespace testsupport
