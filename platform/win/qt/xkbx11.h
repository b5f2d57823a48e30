// XKB requests that have no C++ binding (<xcb/xkb.h> does not compile as
// C++), for the Qt glue.
#pragma once

#include <xcb/xcb.h>

#ifdef __cplusplus
extern "C" {
#endif

// Asks the X server to report a held key as repeated presses only, without
// a synthetic release before each ("detectable auto-repeat"), for every
// window of this connection. Nonzero when the server agreed; zero when it
// lacks XKB or the flag, and nothing was sent that could break the
// connection.
int pmwin_EnableDetectableAutoRepeat(xcb_connection_t* conn);

// Asks the X server for its notifications of a new keymap and of a change
// of group, besides what the connection has asked for already. Nonzero
// when the server agreed.
int pmwin_SelectLayoutEvents(xcb_connection_t* conn);
// Nonzero for one of those notifications: the key labels may be out of
// date.
int pmwin_IsLayoutEvent(xcb_connection_t* conn, const xcb_generic_event_t* event);

#ifdef __cplusplus
}
#endif
