/*
 * Opens a short-lived connection, records what the server offers in three flags and disconnects,
 * so the answers stay as they were at construction.
 */
#include "DisplayPermissions.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>

DisplayPermissions::DisplayPermissions()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connected = true;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    hasXTest = xtest && xtest->present;
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (xinput && xinput->present) {
        xcb_input_xi_query_version_reply_t* version
            = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
        // A failed query gives a null reply and leaves the flag false. Version 2.0 is enough here,
        // while ClickMonitor needs 2.1.
        hasXInput2 = version && version->major_version >= 2;
        std::free(version);
    }
    xcb_disconnect(c);
}
