/*
 * Lets a test wait until Qt has handled what the X server sent it before a certain point.
 * FlushDisplay sends a numbered message to a hidden window over Qt's own connection and pumps
 * events until the filter sees it come back; a connection's events arrive in order, so earlier
 * ones have been read by then. DisplayFocusIn asks the server itself where the focus is. Both give
 * false when Qt has no X connection.
 */
#include "displaysync.h"

#include "pump.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace testsupport {

namespace {

xcb_connection_t* QtConnection()
{
    // Null without an application object, and also when Qt runs on a platform other than X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// An unmapped window of this process's own, whose client messages come
// back to this connection alone, and the markers seen on it. Qt's reader
// thread queues the events; the filter runs on the window thread.
class Markers : public QAbstractNativeEventFilter {
public:
    explicit Markers(xcb_connection_t* c) : m_connection(c)
    {
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        m_window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        static const char kName[] = "QUORVEL_TEST_MARKER";
        // Waits for the server's answer; the length leaves out the terminating zero.
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
        m_atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        qGuiApp->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The server sets the top bit on events made with xcb_send_event: a client message, 33,
        // arrives as 161, and the mask brings it back to 33.
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (client->window != m_window || client->type != m_atom)
            return false;
        m_seen = client->data.data32[0];
        // Ends the event here, so Qt does not process it.
        return true;
    }

    uint32_t Send()
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = m_atom;
        // Numbers start at 1, so a fresh m_seen of 0 matches no marker.
        event.data.data32[0] = ++m_sent;
        // With an empty event mask the server delivers to the client that created the window,
        // which is this connection.
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
        return m_sent;
    }

    // A late marker 2, left from a wait that timed out, does not satisfy a wait for 3.
    bool Seen(uint32_t marker) const { return m_seen >= marker; }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
    xcb_atom_t m_atom = XCB_ATOM_NONE;
    uint32_t m_sent = 0;
    uint32_t m_seen = 0;
};

Markers* TheMarkers()
{
    static std::unique_ptr<Markers> markers;
    // Tried again on later calls as long as there is no connection.
    if (!markers) {
        if (xcb_connection_t* c = QtConnection())
            markers = std::make_unique<Markers>(c);
    }
    return markers.get();
}

} // namespace

bool FlushDisplay(int timeoutMs)
{
    Markers* markers = TheMarkers();
    if (!markers || !Flush())
        return false;
    uint32_t marker = markers->Send();
    return PumpUntil([&] { return markers->Seen(marker); }, timeoutMs) && Flush();
}

bool DisplayFocusIn(unsigned long window)
{
    xcb_connection_t* c = QtConnection();
    if (!c || !window)
        return false;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus)
        return false;
    xcb_window_t w = focus->focus;
    std::free(focus);
    // Walk up from the focus window: Qt may give the focus to a child.
    while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT) {
        if (w == window)
            return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree)
            return false;
        xcb_window_t parent = tree->parent;
        // The root ends the walk: a focus in a child of the window matches one step up, a focus
        // elsewhere arrives here.
        bool fRoot = parent == tree->root || parent == XCB_NONE;
        std::free(tree);
        if (fRoot)
            return false;
        w = parent;
    }
    return false;
}

} // namespace testsupport
