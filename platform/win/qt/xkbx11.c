#include "xkbrepeat.h"

#include <xcb/xkb.h>

#include <stdlib.h>

int pmwin_EnableDetectableAutoRepeat(xcb_connection_t* conn)
{
    if (!conn || xcb_connection_has_error(conn))
        return 0;
    // A request of an extension the server lacks closes the connection.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xkb_id);
    if (!ext || !ext->present)
        return 0;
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
