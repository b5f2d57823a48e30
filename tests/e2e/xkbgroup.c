/*
 * Asks the server for XKB on this connection, then sends the group lock as a checked request, so
 * the return value tells whether the server carried it out or refused it.
 */
#include "xkbgroup.h"

#include <xcb/xkb.h>

#include <stdlib.h>

int e2e_LockXkbGroup(xcb_connection_t* conn, unsigned group)
{
    xcb_xkb_use_extension_reply_t* use =
        xcb_xkb_use_extension_reply(conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                    NULL);
    int supported = use && use->supported;
    free(use);
    if (!supported)
        return 0;
    xcb_generic_error_t* error = xcb_request_check(
        conn, xcb_xkb_latch_lock_state_checked(conn, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, (uint8_t)group, 0, 0, 0));
    free(error);
    return error == NULL;
}
