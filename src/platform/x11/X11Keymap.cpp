/*
 * Loads the core keyboard's keymap from the X server once, in the constructor, and answers lookups
 * from that copy without asking the server again. The constructor also walks the core modifier map
 * to set the Super, Alt and NumLock masks and to collect the lock keys. Setup stops at the first
 * step that fails: without a keymap both lookups return 0, and without the modifier map the masks
 * keep their defaults while lookups still work.
 */
#include "platform/x11/X11Keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

X11Keymap::X11Keymap(xcb_connection_t* connection)
{
    if (!connection)
        return;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint8_t base = 0;
    uint8_t errorBase = 0;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &base, &errorBase))
        return;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context || device < 0)
        return;
    keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return;

    // Which real modifier (Mod1..Mod5) carries Super, Alt and NumLock follows from the core
    // modifier map: the keys in each slot and the symbols on those keys.
    auto* reply = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!reply)
        return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    bool superFound = false;
    bool altFound = false;
    bool numLockFound = false;
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < perModifier; ++i) {
            // The reply is one flat array with perModifier codes per slot, padded with 0: with 4
            // per slot, slot 6 (Mod4) starts at index 24 and its bit is 1 << 6 = 0x40.
            const xcb_keycode_t code = codes[mod * perModifier + i];
            if (code == 0)
                continue;
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
            bool isLock = mod == 1; // the Lock slot
            for (int s = 0; s < count; ++s) {
                const uint16_t bit = uint16_t(1u << mod);
                // Slots 0 to 2 are Shift, Lock and Control, so Super or Alt is taken only from
                // Mod1 to Mod5. The first slot found wins.
                if (mod >= 3 && (syms[s] == XKB_KEY_Super_L || syms[s] == XKB_KEY_Super_R) && !superFound) {
                    superMask = bit;
                    superFound = true;
                } else if (mod >= 3 && (syms[s] == XKB_KEY_Alt_L || syms[s] == XKB_KEY_Alt_R) && !altFound) {
                    altMask = bit;
                    altFound = true;
                } else if (syms[s] == XKB_KEY_Num_Lock && !numLockFound) {
                    numLockMask = bit;
                    numLockFound = true;
                }
                isLock = isLock || syms[s] == XKB_KEY_Num_Lock;
            }
            if (isLock && !lockKeycodes.contains(code))
                lockKeycodes.append(code);
        }
    }
    std::free(reply);
}

X11Keymap::~X11Keymap()
{
    if (keymap)
        xkb_keymap_unref(keymap);
    if (context)
        xkb_context_unref(context);
}

xcb_keycode_t X11Keymap::keycodeForName(const char* keyName) const
{
    if (!keymap)
        return 0;
    const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, keyName);
    // Core key codes have 8 bits; without the range check the cast would turn 300 into 44, another
    // key.
    return code == XKB_KEYCODE_INVALID || code > 255 ? 0 : xcb_keycode_t(code);
}

xcb_keycode_t X11Keymap::keycodeForKeysym(xkb_keysym_t keysym) const
{
    if (!keymap)
        return 0;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    // The lowest matching code wins. Only the unshifted level of the first layout is searched, so
    // a symbol that needs Shift is not found.
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last && code <= 255; ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        for (int s = 0; s < count; ++s) {
            if (syms[s] == keysym)
                return xcb_keycode_t(code);
        }
    }
    return 0;
}
