#pragma once

#include <QList>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

// The server's keyboard as xkbcommon sees it: key codes by XKB key name (a physical position) or by
// keysym (a symbol of the first layout), and the real modifier bits that Super, Alt and NumLock use.
class X11Keymap {
public:
    explicit X11Keymap(xcb_connection_t* connection);
    ~X11Keymap();
    X11Keymap(const X11Keymap&) = delete;
    X11Keymap& operator=(const X11Keymap&) = delete;

    bool isValid() const { return keymap != nullptr; }
    // 0 when the keyboard has no such key.
    xcb_keycode_t keycodeForName(const char* keyName) const;
    xcb_keycode_t keycodeForKeysym(xkb_keysym_t keysym) const;

    uint16_t superMask = XCB_MOD_MASK_4;
    uint16_t altMask = XCB_MOD_MASK_1;
    uint16_t numLockMask = XCB_MOD_MASK_2;
    // The key codes of the lock modifiers (Caps Lock, Num Lock): a press of one toggles a state.
    QList<xcb_keycode_t> lockKeycodes;

private:
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
};
