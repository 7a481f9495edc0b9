#pragma once

#include "platform/Platform.h"

#include <xcb/xcb.h>

class X11Connection;
class X11Keymap;
class X11Workspace;

// Key events through XTest, as if typed on the keyboard.
class X11KeyEvents final : public KeyEvents {
public:
    X11KeyEvents(X11Connection& x11, X11Workspace& workspace);
    ~X11KeyEvents() override;

    // Ctrl+V, or Ctrl+Shift+V when the active window belongs to a terminal emulator.
    bool postPasteChord() override;
    // X11 has no repeat mark on an event: a repeated key-down is a plain key-down.
    bool postSpace(bool down, bool autoRepeat = false) override;

    // WM_CLASS names (instance or class, lower case) of terminal emulators, which paste on Ctrl+Shift+V.
    static bool isTerminal(const QString& wmClass);

private:
    bool available();
    void releaseHeldModifiers();
    void waitForActivation();
    void fakeKey(uint8_t type, xcb_keycode_t code);

    X11Connection& x11;
    X11Workspace& workspace;
    X11Keymap* keymap = nullptr;
    int xtest = -1; // -1 unknown, 0 absent, 1 present
};
