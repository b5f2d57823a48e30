// Test seam of the window system. The program never includes this header.
// Everything here runs on the window thread, after WinInitialize.
#pragma once

#include <os2def.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace winseam {

// A window's picture; pixels 0xRRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rows; // row 0 at the top, width * height pixels

    bool empty() const { return width == 0 || height == 0; }
    // PM coordinates: (0, 0) is the lower-left pixel. 0xFF000000 outside.
    uint32_t Pixel(int x, int y) const;
    bool SavePng(const char* path) const;
};

// The backing image of a window of a program class, after any WM_PAINT it
// has pending has run. Empty for unknown windows and Qt controls.
Image WindowImage(HWND hwnd);
// What any window (controls and frames included) shows, rendered by Qt.
Image GrabWindow(HWND hwnd);

// A key as the keyboard would deliver it to the window that has Qt's
// keyboard focus (else the window system's focus window): PC scan code,
// VK_* or 0, modifiers KC_SHIFT | KC_CTRL | KC_ALT, UTF-8 text.
struct Key {
    ULONG scan = 0;
    ULONG vk = 0;
    ULONG modifiers = 0;
    const char* text = nullptr;
    bool autoRepeat = false;
};
// Press or release; false when no window has the focus.
bool PressKey(const Key& key);
bool ReleaseKey(const Key& key);

// A click of button 1 at (x, y) of the window, PM coordinates: a press and
// a release delivered to its host as the mouse would.
bool ClickWindow(HWND hwnd, int x, int y);

// The native window id of the window's top-level host (the X window id
// under X11), for xdotool; 0 for an unknown window.
unsigned long NativeWindowId(HWND hwnd);
// Raises and activates the window's top-level host, so that the display's
// keyboard input goes to it.
bool ActivateWindow(HWND hwnd);
// Whether the window's top-level host is the active window (under X11:
// has the display's keyboard input).
bool IsWindowActive(HWND hwnd);

// Runs the event loop for ms milliseconds.
void ProcessEvents(int ms);
// Runs the event loop until done() is true or timeoutMs have passed;
// returns done().
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs);

// Runs a command (argv[0] looked up in PATH) to its end while the event loop
// runs, so that the windows keep answering the display (xdotool, setxkbmap).
// Its exit code, or -1 when it could not start, died of a signal, or was
// killed after timeoutMs.
int RunCommand(const std::vector<std::string>& argv, int timeoutMs = 60000);

// The keyboard device reads its layout from this file (lines such as
// XKBLAYOUT="de") instead of the display; null returns to normal.
void SetKeyboardConfig(const char* path);

} // namespace winseam
