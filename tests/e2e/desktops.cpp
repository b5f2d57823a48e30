/*
 * One table holds what sets the test desktops apart, and every function here answers from its
 * rows, so a new desktop takes a DesktopKind value and a row.
 */
#include "desktops.h"

namespace e2e {

namespace {

struct DesktopEntry {
    DesktopKind kind;
    const char* name;
    std::vector<std::string> tools;
    std::unique_ptr<TestDesktop> (*make)();
};

const std::vector<DesktopEntry>& Table()
{
    static const std::vector<DesktopEntry> table = {
        {DesktopKind::X11, "X11", {"Xvfb", "icewm", "xmessage", "xdotool", "xprop", "xset", "setxkbmap", "import"},
         MakeX11Desktop},
        {DesktopKind::Wayland, "Wayland", {"sway", "swaymsg", "grim", "setpriv", "unshare"}, MakeWaylandDesktop},
    };
    return table;
}

const DesktopEntry& Entry(DesktopKind kind)
{
    for (const DesktopEntry& e : Table())
        if (e.kind == kind)
            return e;
    // A kind without a row gets the first one, X11, instead of an error.
    return Table().front();
}

} // namespace

std::vector<DesktopKind> AllDesktops()
{
    // The table's order is kept, and the parameterized tests get one instance for each row.
    std::vector<DesktopKind> kinds;
    for (const DesktopEntry& e : Table())
        kinds.push_back(e.kind);
    return kinds;
}

std::string DesktopName(DesktopKind kind)
{
    return Entry(kind).name;
}

std::string MissingForDesktop(DesktopKind kind)
{
    return testsupport::MissingTools(Entry(kind).tools);
}

std::unique_ptr<TestDesktop> MakeDesktop(DesktopKind kind)
{
    return Entry(kind).make();
}

} // namespace e2e
