// Switching the X keyboard's group as a desktop's layout switcher does
// (<xcb/xkb.h> does not compile as C++).
#pragma once

#include <xcb/xcb.h>

#ifdef __cplusplus
extern "C" {
#endif

// Locks the core keyboard in this group; nonzero once the server has done
// it.
int e2e_LockXkbGroup(xcb_connection_t* conn, unsigned group);

#ifdef __cplusplus
}
#endif
