// The X display as the in-process window tests meet it through Qt's own
// connection (Qt's xcb platform): waits for the display to have done what
// was asked of it, instead of pauses that pass or fail by the machine's
// speed. Call on the window thread, with the window system up.
#pragma once

namespace testsupport {

// Flushes the window system's queue, then sends a marker event to a window
// of this process's own through the X server and handles events until it
// comes back, and flushes again. Every request this process made before
// has been carried out by the server then (a property set, seen by other
// clients), and every event the server had queued for this process (the
// keys a finished xdotool typed, the focus it moved) has been handled.
// False when the marker did not come back in timeoutMs.
bool FlushDisplay(int timeoutMs = 10000);

// Whether the display's keyboard focus is on the X window or a child of
// it, as the server has it now.
bool DisplayFocusIn(unsigned long window);

} // namespace testsupport
