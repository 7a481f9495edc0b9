/*
 * Turns questions about permission into checks of which extensions the X server supports.
 */
#include "platform/x11/X11Permissions.h"

#include "platform/x11/X11Connection.h"

#include <xcb/xinput.h>

#include <cstdlib>

bool X11Permissions::isAccessibilityTrusted()
{
    return x11.hasExtension("XTEST");
}

bool X11Permissions::preflightListenEventAccess()
{
    xcb_connection_t* c = x11.connection();
    if (!c || !x11.hasExtension("XInputExtension"))
        return false;
    // XInput2 expects a client to announce its version first; a failed request gives a null reply
    // and counts as absent.
    auto* reply = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr);
    const bool present = reply && reply->major_version >= 2;
    std::free(reply);
    return present;
}
