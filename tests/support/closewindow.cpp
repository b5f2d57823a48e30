/*
 * Sends one WM_DELETE_WINDOW message over a short-lived X connection of its own. The window's
 * program decides what to do with it, so true does not mean that the window has closed.
 */
#include "closewindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

bool SendDeleteWindow(unsigned long windowId, const char* pszDisplay)
{
    xcb_connection_t* c = xcb_connect(pszDisplay, nullptr);
    if (xcb_connection_has_error(c)) {
        // Even a failed connection is an object that has to be released.
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        // The 0 has the server create the atom if it does not exist yet; the reply is allocated
        // for the caller, who frees it.
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t ev;
    memset(&ev, 0, sizeof(ev));
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(windowId);
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    // A round trip before leaving: requests still unread when a client
    // disconnects may never be carried out.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}

} // namespace testsupport
