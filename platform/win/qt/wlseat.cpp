// A wl_keyboard of our own on Qt's Wayland connection. The compositor sends
// every keyboard of a client the seat's keymap (a file descriptor holding
// its xkb text) when the keyboard is made and whenever it changes, and the
// group with the modifiers while the client has the keyboard focus; that
// is all the key labels need. Start-up waits for the first keymap on a
// queue of its own, so the first window is drawn with its labels; then the
// objects move to the default queue, which Qt dispatches on the window
// thread, so every callback here runs there.
#include "wlseat.h"

#include <kbd.h>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace pmwin {
namespace {

// wl_seat 5 has release; the keyboard events used are all there by then.
constexpr uint32_t kSeatVersion = 5;

struct SeatKeyboard {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    uint32_t group = 0;
    std::function<void()> changed;
    bool fStarted = false; // past start-up: changes are news
};

SeatKeyboard* g_seat = nullptr;

void Changed(SeatKeyboard& s)
{
    if (s.fStarted && s.changed)
        s.changed();
}

void OnKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size)
{
    auto& s = *static_cast<SeatKeyboard*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            // The text ends with a zero byte inside the size given.
            const char* chars = static_cast<const char*>(text);
            bool fNew = pmkbd::SetSeatKeymap(chars, strnlen(chars, size));
            munmap(text, size);
            if (fNew) {
                s.group = 0;
                Changed(s);
            }
        }
    }
    close(fd);
}

void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

void OnModifiers(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group)
{
    auto& s = *static_cast<SeatKeyboard*>(data);
    if (group == s.group)
        return;
    s.group = group;
    pmkbd::SetSeatLayout(group);
    Changed(s);
}

const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter, OnLeave, OnKey, OnModifiers, OnRepeatInfo};

void ReleaseKeyboard(SeatKeyboard& s)
{
    if (!s.keyboard)
        return;
    if (wl_keyboard_get_version(s.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(s.keyboard);
    else
        wl_keyboard_destroy(s.keyboard);
    s.keyboard = nullptr;
}

void OnCapabilities(void* data, wl_seat* seat, uint32_t caps)
{
    auto& s = *static_cast<SeatKeyboard*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s.keyboard) {
        s.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s.keyboard, &kKeyboardListener, &s);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD)) {
        ReleaseKeyboard(s);
    }
}

void OnSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

// The first seat is the one Qt takes its keys from too.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto& s = *static_cast<SeatKeyboard*>(data);
    if (s.seat || strcmp(interface, wl_seat_interface.name) != 0)
        return;
    s.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion)));
    wl_seat_add_listener(s.seat, &kSeatListener, &s);
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void ToDefaultQueue(void* proxy)
{
    if (proxy)
        wl_proxy_set_queue(static_cast<wl_proxy*>(proxy), nullptr);
}

} // namespace

void StartSeatKeyboard(wl_display* display, std::function<void()> changed)
{
    if (g_seat || !display)
        return;
    pmkbd::UseSeatKeymaps();
    g_seat = new SeatKeyboard;
    SeatKeyboard& s = *g_seat;
    s.display = display;
    s.changed = std::move(changed);
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    s.registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(s.registry, &kRegistryListener, &s);
    // The globals, then the seat's capabilities, then the keymap.
    for (int i = 0; i < 3; ++i)
        if (wl_display_roundtrip_queue(display, queue) < 0)
            break;
    // Events from now on go where Qt dispatches; any already queued here
    // are handled first.
    ToDefaultQueue(s.registry);
    ToDefaultQueue(s.seat);
    ToDefaultQueue(s.keyboard);
    wl_display_dispatch_queue_pending(display, queue);
    wl_event_queue_destroy(queue);
    s.fStarted = true;
}

void StopSeatKeyboard()
{
    if (!g_seat)
        return;
    SeatKeyboard& s = *g_seat;
    ReleaseKeyboard(s);
    if (s.seat) {
        if (wl_seat_get_version(s.seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release(s.seat);
        else
            wl_seat_destroy(s.seat);
    }
    if (s.registry)
        wl_registry_destroy(s.registry);
    wl_display_flush(s.display);
    delete std::exchange(g_seat, nullptr);
    pmkbd::ForgetSeatKeymaps();
}

} // namespace pmwin
