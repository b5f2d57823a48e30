// The test desktops a desktop test runs on, one instance of it each.
#pragma once

#include "session.h"
#include "testdesktop.h"
#include "needs.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

enum class DesktopKind { X11, Wayland };

std::vector<DesktopKind> AllDesktops();
std::string DesktopName(DesktopKind kind);
inline void PrintTo(DesktopKind kind, std::ostream* os)
{
    *os << DesktopName(kind);
}
std::unique_ptr<TestDesktop> MakeDesktop(DesktopKind kind);

// What the desktop needs that is not installed ("the tool sway is
// missing ..."); empty when everything is there.
std::string MissingForDesktop(DesktopKind kind);

// A desktop that cannot come up for want of a tool fails the test under
// CI and skips it elsewhere; one whose tools are there must come up.
#define E2E_START_DESKTOP(desktop, kind)                                 \
    do {                                                                 \
        QUORVEL_NEED(e2e::MissingForDesktop(kind));                      \
        (desktop) = e2e::MakeDesktop(kind);                              \
        std::string why_;                                                \
        ASSERT_TRUE((desktop)->Ready(&why_)) << why_;                    \
    } while (0)

} // namespace e2e
