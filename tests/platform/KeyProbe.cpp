// A stand-in for "another application" in the X11 tests: one top-level window with the given
// WM_CLASS and title that reports, one line each, when it is mapped, when it gets the focus and
// every key press and release it receives (keysym name and modifier state).
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Waits for a round trip to the server. The 0 lets the server create a name it does not know yet;
// without a reply the result is XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    // The caller owns the reply, and free accepts null.
    std::free(r);
    return atom;
}

void say(const std::string& line)
{
    // Output to a file or pipe is fully buffered, so without the flush a waiting reader would see
    // the line only much later.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string wmClass = "PebblerProbe";
    std::string title = "Probe";
    // Options are read in pairs. The bound i + 1 < argc ignores a last option that has no value,
    // and an unknown pair is skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--class") == 0)
            wmClass = argv[i + 1];
        else if (std::strcmp(argv[i], "--title") == 0)
            title = argv[i + 1];
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect does not return null on failure; the error shows only through this check.
    if (xcb_connection_has_error(c))
        return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // The extension must be set up on this connection before the keyboard's device id and keymap
    // can be requested.
    xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(context, c, xkb_x11_get_core_keyboard_device_id(c), XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return 3;

    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, back pixel before event mask. The
    // structure events bring the map notice.
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE
                                                        | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 300, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    // WM_CLASS is two null-terminated strings, instance then class: "A" becomes the four bytes A,
    // 0, A, 0. The size passed below includes both nulls.
    const std::string classValue = wmClass + '\0' + wmClass + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(classValue.size()), classValue.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_NAME"), intern(c, "UTF8_STRING"), 8,
                        uint32_t(title.size()), title.data());
    const uint32_t pid = uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0}; // InputHint: takes the focus
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_map_window(c, window);
    // Requests wait in a local buffer, and the loop below waits for events that the map request
    // must first cause.
    xcb_flush(c);

    // A null event means the connection is gone, which ends the program. Each event is freed after
    // the switch, so a case must leave with break.
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The top bit marks events sent by another client; masking it handles them like the
        // server's own.
        switch (e->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            say("mapped " + std::to_string(window));
            // Ask for the focus as a pager would: a window manager still starting up may not give it.
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = intern(c, "_NET_ACTIVE_WINDOW");
            message.data.data32[0] = 2;
            // Sent to the root window with the substructure masks, which is how the window manager
            // gets requests about other clients' windows.
            xcb_send_event(c, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(c);
            break;
        }
        case XCB_FOCUS_IN:
            say("focus");
            break;
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            // Press and release events have the same layout, so one cast serves both.
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(e);
            const xkb_keysym_t* syms = nullptr;
            char name[64] = "none";
            // Takes the symbol of the first layout and level whatever modifiers are held: Shift+V
            // gives "press v 1", not a capital V. A key without symbols is reported as "none".
            if (xkb_keymap_key_get_syms_by_level(keymap, key->detail, 0, 0, &syms) > 0)
                xkb_keysym_get_name(syms[0], name, sizeof name);
            const bool press = (e->response_type & 0x7f) == XCB_KEY_PRESS;
            // The state is the one just before the event, so Shift alone gives 0 on its press and
            // 1 on its release.
            say(std::string(press ? "press " : "release ") + name + " " + std::to_string(key->state));
            break;
        }
        default:
            break;
        }
        std::free(e);
    }
    return 0;
}
