/*
 * Speaks XKB to the X server on the toolkit's own connection: turns on detectable auto-repeat,
 * selects keymap and group notifications, and recognises these among incoming events. Both
 * requesting functions first check that the extension is present, then block until the server
 * answers. The recogniser only reads the event, which stays the caller's.
 */
#include "xkbx11.h"

#include <xcb/xkb.h>

#include <stdlib.h>

// A request of an extension the server lacks closes the connection.
static int XkbPresent(xcb_connection_t* conn)
{
    if (!conn || xcb_connection_has_error(conn))
        return 0;
    // The reply belongs to xcb's cache for the connection and must not be freed, unlike the
    // replies below.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xkb_id);
    return ext && ext->present;
}

int pmwin_EnableDetectableAutoRepeat(xcb_connection_t* conn)
{
    if (!XkbPresent(conn))
        return 0;
    // The version must be negotiated before other XKB requests. A failure leaves a null reply,
    // which counts as unsupported.
    xcb_xkb_use_extension_reply_t* use =
        xcb_xkb_use_extension_reply(conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                    NULL);
    int supported = use && use->supported;
    free(use);
    if (!supported)
        return 0;
    // Only this flag changes: the toolkit's own per-client flags stay.
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcb_xkb_per_client_flags_reply_t* reply = xcb_xkb_per_client_flags_reply(
        conn, xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), NULL);
    int on = reply && (reply->value & flag);
    free(reply);
    return on;
}

static const uint16_t kLayoutEvents =
    XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;

int pmwin_SelectLayoutEvents(xcb_connection_t* conn)
{
    if (!XkbPresent(conn))
        return 0;
    // Of the state, only the group; the details the toolkit chose for
    // itself stay chosen.
    xcb_xkb_select_events_details_t details = {0};
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    const uint16_t maps = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS;
    // State notifications are left out of the select-all mask, so that the details limit them to
    // the group. The checked form returns an error here instead of putting it in the toolkit's
    // event queue.
    xcb_generic_error_t* error = xcb_request_check(
        conn, xcb_xkb_select_events_aux_checked(conn, XCB_XKB_ID_USE_CORE_KBD, kLayoutEvents, 0,
                                                XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY,
                                                maps, maps, &details));
    int ok = error == NULL;
    free(error);
    return ok;
}

int pmwin_IsLayoutEvent(xcb_connection_t* conn, const xcb_generic_event_t* event)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xkb_id);
    // The mask drops the bit marking events sent by another client: 0xD5 and 0x55 both compare as
    // 0x55.
    if (!ext || !ext->present || (event->response_type & 0x7F) != ext->first_event)
        return 0;
    // Every XKB event has its own kind in the byte after the type.
    uint8_t kind = ((const uint8_t*)event)[1];
    if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY)
        return 1;
    // The toolkit may have selected other state changes, so a mere Shift press yields 0 here.
    if (kind == XCB_XKB_STATE_NOTIFY)
        return (((const xcb_xkb_state_notify_event_t*)event)->changed & XCB_XKB_STATE_PART_GROUP_STATE) != 0;
    return 0;
}
