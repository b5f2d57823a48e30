#include "wmprotocols.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// A connection of its own to the display, ended with the object.
class Connection {
public:
    explicit Connection(const char* pszDisplay) : m_c(xcb_connect(pszDisplay, nullptr)) {}
    ~Connection()
    {
        // A round trip before leaving: requests still unread when a client
        // disconnects may never be carried out.
        if (Ok())
            free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        xcb_disconnect(m_c);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Ok() const { return !xcb_connection_has_error(m_c); }
    xcb_connection_t* get() const { return m_c; }

    xcb_atom_t Atom(const char* name) const
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }

    // WM_PROTOCOLS with the protocol and the data that follow it.
    void SendProtocol(xcb_window_t window, const char* protocol, uint32_t data1, uint32_t data2)
    {
        xcb_client_message_event_t ev;
        memset(&ev, 0, sizeof(ev));
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = Atom("WM_PROTOCOLS");
        ev.data.data32[0] = Atom(protocol);
        ev.data.data32[1] = data1;
        ev.data.data32[2] = data2;
        xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(m_c);
    }

private:
    xcb_connection_t* m_c;
};

} // namespace

bool SendDeleteWindow(unsigned long windowId, const char* pszDisplay)
{
    Connection c(pszDisplay);
    if (!c.Ok())
        return false;
    c.SendProtocol(static_cast<xcb_window_t>(windowId), "WM_DELETE_WINDOW", XCB_CURRENT_TIME, 0);
    return true;
}

bool PingWindow(unsigned long windowId, int timeoutMs, const char* pszDisplay)
{
    Connection c(pszDisplay);
    if (!c.Ok())
        return false;
    // The answer goes to the root window, for the window manager, sent to
    // the clients that select its structure or its substructure there:
    // listen as one (without taking the window manager's redirection).
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    free(xcb_request_check(c.get(), xcb_change_window_attributes_checked(c.get(), root, XCB_CW_EVENT_MASK, &mask)));
    const xcb_atom_t ping = c.Atom("_NET_WM_PING");
    // The token a window manager would give as the time: this ping's own.
    static uint32_t s_token = 1;
    const uint32_t token = s_token++;
    c.SendProtocol(static_cast<xcb_window_t>(windowId), "_NET_WM_PING", token, static_cast<uint32_t>(windowId));

    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
            bool fAnswer = false;
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                fAnswer = m->window == root && m->data.data32[0] == ping && m->data.data32[1] == token;
            }
            free(event);
            if (fAnswer)
                return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !c.Ok())
            return false;
        pollfd pfd = {xcb_get_file_descriptor(c.get()), POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(left.count()));
    }
}

} // namespace testsupport
