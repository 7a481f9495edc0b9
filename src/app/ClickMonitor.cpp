/*
 * The constructor opens a private X connection, agrees on an XInput version and selects raw button
 * presses; from then on a socket notifier calls drain() when data arrives. drain() empties the
 * event queue and emits mouseDown() at most once per call. pointerIsOverOwnWindow() queries the
 * server over the same connection, which stays null after either early return of the constructor.
 */
#include "ClickMonitor.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

ClickMonitor::ClickMonitor(QObject* parent) : QObject(parent)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    // This reply belongs to the connection's cache and must not be freed, unlike the version reply
    // below.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    xcb_input_xi_query_version_reply_t* version
        = ext && ext->present ? xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr)
                              : nullptr;
    // Raw events reach a root-window listener even while another client holds a grab from 2.1 on.
    const bool usable = version && (version->major_version > 2 || version->minor_version >= 1);
    std::free(version);
    if (!usable) {
        xcb_disconnect(c);
        return;
    }
    connection = c;
    xinputOpcode = ext->major_opcode;
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // The request reads the mask words directly after the header, so both share one struct; the 1
    // counts 32-bit mask words.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_input_xi_select_events(c, root, 1, &selection.head);
    xcb_flush(c);

    notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ClickMonitor::drain);
}

ClickMonitor::~ClickMonitor()
{
    if (connection)
        xcb_disconnect(connection);
}

void ClickMonitor::drain()
{
    bool pressed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The top bit only marks events sent by another client, so it is masked off.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (ge->extension == xinputOpcode && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const uint32_t button = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event)->detail;
                pressed = pressed || button == 1 || button == 3;
            }
        }
        std::free(event);
    }
    // A broken connection also ends the loop with null. Its socket can stay readable, so the
    // notifier is disabled or it would keep firing.
    if (xcb_connection_has_error(connection)) {
        notifier->setEnabled(false);
        return;
    }
    // One report per batch: the handler only looks at where the pointer is now.
    if (pressed)
        emit mouseDown();
}

bool ClickMonitor::pointerIsOverOwnWindow(const QList<quintptr>& ownWindows) const
{
    if (!connection)
        return false;
    xcb_window_t window = root;
    // Descend through the stack of windows under the pointer, whichever client owns them.
    for (int depth = 0; depth < 64; ++depth) {
        // Each reply names only the direct child under the pointer: with root, frame, own window,
        // the first query gives the frame and the second finds the match.
        xcb_query_pointer_reply_t* reply
            = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, window), nullptr);
        xcb_window_t child = XCB_WINDOW_NONE;
        if (reply)
            child = reply->child;
        std::free(reply);
        if (child == XCB_WINDOW_NONE)
            return false;
        if (ownWindows.contains(child))
            return true;
        window = child;
    }
    return false;
}
