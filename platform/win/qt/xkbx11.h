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

#ifdef __cplusplus
}
#endif
