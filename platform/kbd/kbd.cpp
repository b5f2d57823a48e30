// The keyboard device "KBD$": translates a scan code to the character the
// key types with no Shift, Ctrl, Alt or Caps Lock, in the user's layout
// and the requested code page. The layout is, at DosOpen, the keymap the
// Wayland compositor gave the seat's keyboard, else the X display's (read
// through xkbcommon-x11), else the system's configured layout
// (/etc/default/keyboard, rules evdev, model pc105). DosOpen fails when
// none gives a keymap, as for a missing device.
#include "kbd.h"

#include <os2.h>

#include <codepage.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace pmkbd {
namespace {

struct Keymap {
    xkb_keymap* keymap = nullptr;
    xkb_layout_index_t layout = 0;
};

// Open devices; DosOpen may be called from any thread.
std::mutex g_lock;
std::map<HFILE, Keymap> g_devices;
HFILE g_nextHandle = 0x4B00;
std::optional<std::string> g_configOverride;
// The Wayland seat's keyboard (a reference of its own), under g_lock.
bool g_fSeat = false;
Keymap g_seat;

xkb_context* Context()
{
    // One context for the process; xkbcommon contexts are reference
    // counted and read-only once made, so keymaps from it can be used
    // from any thread.
    static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    return context;
}

std::optional<Keymap> KeymapFromDisplay()
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return std::nullopt;
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    std::optional<Keymap> result;
    if (conn && xcb_connection_has_error(conn) == 0 &&
        xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
        xkb_keymap* keymap = device >= 0 ? xkb_x11_keymap_new_from_device(Context(), conn, device,
                                                                           XKB_KEYMAP_COMPILE_NO_FLAGS)
                                         : nullptr;
        if (keymap) {
            Keymap km{keymap, 0};
            // The group the keyboard is in now (a second layout may be active).
            if (xkb_state* state = xkb_x11_state_new_from_device(keymap, conn, device)) {
                km.layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
                xkb_state_unref(state);
            }
            result = km;
        }
    }
    if (conn)
        xcb_disconnect(conn);
    return result;
}

// KEY="value" lines of a shell-style configuration file.
std::map<std::string, std::string> ReadConfig(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#')
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        while (!value.empty() && isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        values[key] = value;
    }
    return values;
}

std::optional<Keymap> KeymapFromConfig(const std::string& path)
{
    std::ifstream probe(path);
    if (!probe)
        return std::nullopt;
    auto config = ReadConfig(path);
    std::string layout = config["XKBLAYOUT"];
    std::string variant = config["XKBVARIANT"];
    std::string options = config["XKBOPTIONS"];
    if (layout.empty())
        return std::nullopt;
    // Only the first of several configured layouts is the one in use.
    layout = layout.substr(0, layout.find(','));
    variant = variant.substr(0, variant.find(','));
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout.c_str();
    names.variant = variant.c_str();
    names.options = options.c_str();
    xkb_keymap* keymap = xkb_keymap_new_from_names(Context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return std::nullopt;
    return Keymap{keymap, 0};
}

// Keymaps are compiled one at a time: an xkbcommon context is not to be
// used by two threads at once.
std::mutex g_compileLock;

std::optional<Keymap> LoadKeymap()
{
    std::lock_guard compiling(g_compileLock);
    if (!Context())
        return std::nullopt;
    std::optional<std::string> path;
    bool fSeat;
    {
        std::lock_guard lock(g_lock);
        path = g_configOverride;
        if (!path && g_seat.keymap)
            return Keymap{xkb_keymap_ref(g_seat.keymap), g_seat.layout};
        fSeat = g_fSeat;
    }
    if (path)
        return KeymapFromConfig(*path);
    if (!fSeat)
        if (auto km = KeymapFromDisplay())
            return km;
    return KeymapFromConfig("/etc/default/keyboard");
}

// Dead keys type nothing by themselves; their label is the accent.
char32_t DeadKeyAccent(xkb_keysym_t sym)
{
    switch (sym) {
    case XKB_KEY_dead_grave:
        return U'`';
    case XKB_KEY_dead_acute:
        return U'\u00B4';
    case XKB_KEY_dead_circumflex:
        return U'^';
    case XKB_KEY_dead_tilde:
        return U'~';
    case XKB_KEY_dead_macron:
        return U'\u00AF';
    case XKB_KEY_dead_breve:
        return U'\u02D8';
    case XKB_KEY_dead_abovedot:
        return U'\u02D9';
    case XKB_KEY_dead_diaeresis:
        return U'\u00A8';
    case XKB_KEY_dead_abovering:
        return U'\u02DA';
    case XKB_KEY_dead_doubleacute:
        return U'\u02DD';
    case XKB_KEY_dead_caron:
        return U'\u02C7';
    case XKB_KEY_dead_cedilla:
        return U'\u00B8';
    case XKB_KEY_dead_ogonek:
        return U'\u02DB';
    default:
        return 0;
    }
}

constexpr xkb_keycode_t kKeycodeOffset = 8;

// The level-one character of the key with this PC scan code (keycode
// scan + 8), dead keys as their accent; 0 when there is none.
char32_t KeyCharacter(xkb_keymap* keymap, xkb_layout_index_t layout, unsigned scan)
{
    if (!keymap || scan == 0 || scan > 0xFF)
        return 0;
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap, scan + kKeycodeOffset, layout, 0, &syms);
    if (n <= 0)
        return 0;
    char32_t ch = xkb_keysym_to_utf32(syms[0]);
    return ch ? ch : DeadKeyAccent(syms[0]);
}

} // namespace

void UseSeatKeymaps()
{
    std::lock_guard lock(g_lock);
    g_fSeat = true;
}

bool SetSeatKeymap(const char* text, size_t length)
{
    xkb_keymap* keymap = nullptr;
    {
        std::lock_guard compiling(g_compileLock);
        if (Context())
            keymap = xkb_keymap_new_from_buffer(Context(), text, length, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    if (!keymap)
        return false;
    xkb_keymap* old;
    {
        std::lock_guard lock(g_lock);
        old = std::exchange(g_seat.keymap, keymap);
        // A new keymap starts in its first group until the seat says more.
        g_seat.layout = 0;
    }
    xkb_keymap_unref(old);
    return true;
}

void SetSeatLayout(xkb_layout_index_t layout)
{
    std::lock_guard lock(g_lock);
    g_seat.layout = layout;
}

void ForgetSeatKeymaps()
{
    xkb_keymap* old;
    {
        std::lock_guard lock(g_lock);
        g_fSeat = false;
        old = std::exchange(g_seat.keymap, nullptr);
        g_seat.layout = 0;
    }
    xkb_keymap_unref(old);
}

void SetConfigOverride(const char* path)
{
    std::lock_guard lock(g_lock);
    if (path)
        g_configOverride = path;
    else
        g_configOverride.reset();
}

} // namespace pmkbd

using namespace pmkbd;

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG, ULONG, ULONG fsOpenFlags, ULONG, PVOID)
{
    if (!pszFileName || !phf)
        return ERROR_INVALID_PARAMETER;
    if (strcasecmp(pszFileName, "KBD$") != 0 || !(fsOpenFlags & OPEN_ACTION_OPEN_IF_EXISTS))
        return ERROR_OPEN_FAILED;
    std::optional<Keymap> keymap = LoadKeymap();
    if (!keymap)
        return ERROR_OPEN_FAILED;
    std::lock_guard lock(g_lock);
    HFILE hf = g_nextHandle++;
    g_devices.emplace(hf, *keymap);
    *phf = hf;
    if (pulAction)
        *pulAction = 1; // the device existed
    return NO_ERROR;
}

APIRET DosDevIOCtl(HFILE hDevice, ULONG category, ULONG function, PVOID pParams, ULONG cbParmLenMax,
                   PULONG pcbParmLen, PVOID pData, ULONG cbDataLenMax, PULONG pcbDataLen)
{
    xkb_keymap* keymap;
    xkb_layout_index_t layout;
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find(hDevice);
        if (it == g_devices.end())
            return ERROR_INVALID_HANDLE;
        keymap = it->second.keymap;
        layout = it->second.layout;
    }
    if (category != IOCTL_KEYBOARD || function != KBD_XLATESCAN)
        return ERROR_INVALID_PARAMETER;
    if (!pParams || cbParmLenMax < sizeof(CPID) || !pData || cbDataLenMax < sizeof(KBDXLATSTRUCT))
        return ERROR_INVALID_PARAMETER;
    auto* cpid = static_cast<PCPID>(pParams);
    auto* xlat = static_cast<PKBDXLATSTRUCT>(pData);
    char32_t ch = KeyCharacter(keymap, layout, xlat->kbdkeyInfo.chScan);
    xlat->kbdkeyInfo.chChar = base::ToCodePageChar(ch, cpid->idCodePage);
    if (pcbParmLen)
        *pcbParmLen = sizeof(CPID);
    if (pcbDataLen)
        *pcbDataLen = sizeof(KBDXLATSTRUCT);
    return NO_ERROR;
}

APIRET DosClose(HFILE hFile)
{
    xkb_keymap* keymap = nullptr;
    {
        std::lock_guard lock(g_lock);
        auto it = g_devices.find(hFile);
        if (it == g_devices.end())
            return ERROR_INVALID_HANDLE;
        keymap = it->second.keymap;
        g_devices.erase(it);
    }
    xkb_keymap_unref(keymap);
    return NO_ERROR;
}
