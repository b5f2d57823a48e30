/* A keyboard for the tests on a Wayland compositor: a virtual keyboard
 * (zwp_virtual_keyboard_v1) that uploads a real xkb keymap, compiled by
 * xkbcommon from rules evdev, model pc105 and the layouts asked for, and
 * sends kernel (evdev) key codes, so a test presses a key by its place as
 * a user does. It reads one command a line from the file named on its
 * command line (a FIFO the test writes), and answers each on standard
 * output once the compositor has handled it ("ok", or "error: ..."):
 *
 *   keymap LAYOUTS [VARIANTS]   a new keymap ("us", "de", "us,de")
 *   down CODE | up CODE         a key pressed or let go (evdev code)
 *   group N                     the keyboard switches to group N
 *
 * It ends at the end of the commands, releasing the keys still down. */
#define _GNU_SOURCE
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

struct client {
    struct wl_seat* seat;
    struct zwp_virtual_keyboard_manager_v1* manager;
    struct zwp_virtual_keyboard_v1* keyboard;
    struct xkb_context* xkb;
    int have_keymap;
    unsigned char down[256];
};

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version)
{
    struct client* c = data;
    (void)version;
    if (!c->seat && strcmp(interface, wl_seat_interface.name) == 0)
        c->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!c->manager && strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        c->manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

/* The keymap goes to the compositor as a file holding its text. */
static const char* send_keymap(struct client* c, const char* layouts, const char* variants)
{
    struct xkb_rule_names names = {"evdev", "pc105", layouts, variants, NULL};
    struct xkb_keymap* keymap = xkb_keymap_new_from_names(c->xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return "xkbcommon cannot compile that layout";
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    xkb_keymap_unref(keymap);
    if (!text)
        return "xkbcommon cannot write the keymap";
    size_t size = strlen(text) + 1;
    int fd = memfd_create("virtual-keyboard-keymap", MFD_CLOEXEC);
    const char* error = NULL;
    if (fd < 0 || write(fd, text, size) != (ssize_t)size)
        error = "cannot write the keymap to a file";
    else
        zwp_virtual_keyboard_v1_keymap(c->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    if (fd >= 0)
        close(fd);
    free(text);
    if (!error)
        c->have_keymap = 1;
    return error;
}

static const char* send_key(struct client* c, const char* code, int pressed)
{
    char* end = NULL;
    unsigned long key = code ? strtoul(code, &end, 10) : 0;
    if (!code || *end || key == 0 || key > 255)
        return "a key code from 1 to 255 is wanted";
    if (!c->have_keymap)
        return "no keymap yet";
    c->down[key] = (unsigned char)pressed;
    zwp_virtual_keyboard_v1_key(c->keyboard, now_ms(), (uint32_t)key,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    return NULL;
}

static const char* send_group(struct client* c, const char* group)
{
    char* end = NULL;
    unsigned long n = group ? strtoul(group, &end, 10) : 99;
    if (!group || *end || n > 3)
        return "a group from 0 to 3 is wanted";
    if (!c->have_keymap)
        return "no keymap yet";
    zwp_virtual_keyboard_v1_modifiers(c->keyboard, 0, 0, 0, (uint32_t)n);
    return NULL;
}

static const char* run(struct client* c, char* line)
{
    char* save = NULL;
    const char* verb = strtok_r(line, " \t\n", &save);
    const char* first = strtok_r(NULL, " \t\n", &save);
    const char* second = strtok_r(NULL, " \t\n", &save);
    if (!verb)
        return "an empty command";
    if (strcmp(verb, "keymap") == 0)
        return first ? send_keymap(c, first, second ? second : "") : "which layouts?";
    if (strcmp(verb, "down") == 0 || strcmp(verb, "up") == 0)
        return send_key(c, first, verb[0] == 'd');
    if (strcmp(verb, "group") == 0)
        return send_group(c, first);
    return "unknown command";
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s COMMAND-FILE\n", argv[0]);
        return 2;
    }
    struct client c = {0};
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtualkeyboard: no Wayland display (%s)\n", strerror(errno));
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &c);
    wl_display_roundtrip(display);
    if (!c.seat || !c.manager) {
        fprintf(stderr, "virtualkeyboard: the compositor has no %s\n", c.seat ? "virtual keyboards" : "seat");
        return 1;
    }
    c.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.manager, c.seat);
    c.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    FILE* commands = fopen(argv[1], "r");
    if (!c.xkb || !commands) {
        fprintf(stderr, "virtualkeyboard: cannot read %s\n", argv[1]);
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    char line[256];
    while (fgets(line, sizeof line, commands)) {
        const char* error = run(&c, line);
        /* Handled by the compositor once it has answered what follows. */
        if (wl_display_roundtrip(display) < 0) {
            printf("error: the compositor closed the connection\n");
            return 1;
        }
        if (error)
            printf("error: %s\n", error);
        else
            printf("ok\n");
    }
    for (uint32_t key = 0; key < 256; ++key)
        if (c.down[key])
            zwp_virtual_keyboard_v1_key(c.keyboard, now_ms(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_destroy(c.keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
