#pragma once

#include "platform/Platform.h"

#include <xcb/xcb.h>

class X11Connection;
class X11Keymap;
class X11Workspace;
class XdgApplications;
struct X11PasteChord;

// Key events through XTest, as if typed on the keyboard.
class X11KeyEvents final : public KeyEvents {
public:
    // The pasteboard is read for what a paste from PRIMARY is to insert, the applications for which
    // windows are terminals.
    X11KeyEvents(X11Connection& x11, X11Workspace& workspace, Pasteboard& pasteboard,
                 const XdgApplications* applications = nullptr);
    ~X11KeyEvents() override;

    // The active window's paste chord (X11PasteChord): Ctrl+V, a terminal's Ctrl+Shift+V, or a
    // program's own keys. For a
    // terminal whose keys paste PRIMARY, the clipboard's text (a file's path) is first put on PRIMARY;
    // with nothing there it can take (an image) no key is sent and false is returned.
    // Keys go to the application the user came from also while Pebbler's own window is active (it is
    // re-activated first), and every key still held from the hot key is let go before the chord.
    bool postPasteChord() override;
    // X11 has no repeat mark on an event: a repeated key-down is a plain key-down.
    bool postSpace(bool down, bool autoRepeat = false) override;

private:
    bool available();
    void releaseHeldKeys(xcb_keycode_t except = 0);
    void waitForActivation();
    X11PasteChord activeWindowChord();
    bool putClipboardOnPrimary();
    void fakeKey(uint8_t type, xcb_keycode_t code);

    X11Connection& x11;
    X11Workspace& workspace;
    Pasteboard& pasteboard;
    const XdgApplications* applications;
    X11Keymap* keymap = nullptr;
    int xtest = -1; // -1 unknown, 0 absent, 1 present
};
