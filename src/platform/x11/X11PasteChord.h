#pragma once

#include <QByteArray>
#include <QList>

#include <xkbcommon/xkbcommon.h>

class XdgApplications;

// The keys that make a window paste, and the selection those keys paste from. Most programs paste
// the CLIPBOARD on Ctrl+V; terminal emulators keep Ctrl+V for the program inside them and paste on
// Ctrl+Shift+V, and a few programs paste on other keys, some of which read only PRIMARY.
struct X11PasteChord {
    enum class Selection { Clipboard, Primary };

    bool control = true;
    bool shift = false;
    xkb_keysym_t key = XKB_KEY_v;
    Selection selection = Selection::Clipboard;

    // The chord for a window whose WM_CLASS holds these names (instance and class, any case): the
    // table's entry for the first name it knows; else Ctrl+Shift+V when the application's desktop
    // entry says it is a terminal emulator; else Ctrl+V.
    static X11PasteChord forWindowClass(const QList<QByteArray>& names, const XdgApplications* applications);

    friend bool operator==(const X11PasteChord&, const X11PasteChord&) = default;
};
