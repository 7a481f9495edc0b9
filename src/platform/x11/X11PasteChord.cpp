#include "platform/x11/X11PasteChord.h"

#include <array>

namespace {

constexpr X11PasteChord controlShiftV{.control = true, .shift = true};
constexpr X11PasteChord primaryShiftInsert{
    .control = false, .shift = true, .key = XKB_KEY_Insert, .selection = X11PasteChord::Selection::Primary};

struct Terminal {
    const char* name; // a WM_CLASS instance or class name, lower case
    X11PasteChord chord;
};

// Each binding was checked by running the Debian 12 package under Xvfb with openbox, with different
// text on CLIPBOARD and PRIMARY, and typing the keys into a `cat` in the terminal.
constexpr std::array terminals{
    // xterm 379: Ctrl+Shift+V types ^V into the program and no default key reads the CLIPBOARD;
    // Shift+Insert inserts PRIMARY. uxterm's instance name is xterm too.
    Terminal{"xterm", primaryShiftInsert},
    // rxvt-unicode 9.30: Ctrl+Shift+V types ^V; Shift+Insert inserts PRIMARY. Its CLIPBOARD key,
    // Ctrl+Alt+V, is Pebbler's own hot key for the paste queue, grabbed on the root window, so the
    // terminal would never see it. Started as rxvt it keeps the class URxvt.
    Terminal{"urxvt", primaryShiftInsert},
    // stterm 0.9: Ctrl+Shift+V pastes the CLIPBOARD. Both of its names are its TERM name, st-256color
    // in Debian's build and st in a build that keeps that name.
    Terminal{"st-256color", controlShiftV},
    Terminal{"st", controlShiftV},
    // alacritty 0.11.0: Ctrl+Shift+V pastes the CLIPBOARD.
    Terminal{"alacritty", controlShiftV},
    // kitty 0.26.5: Ctrl+Shift+V pastes the CLIPBOARD.
    Terminal{"kitty", controlShiftV},
    // xfce4-terminal 1.0.4: Ctrl+Shift+V pastes the CLIPBOARD.
    Terminal{"xfce4-terminal", controlShiftV},
    // terminator 2.1.2: Ctrl+Shift+V pastes the CLIPBOARD.
    Terminal{"terminator", controlShiftV},
    // tilix 1.9.5: Ctrl+Shift+V pastes the CLIPBOARD.
    Terminal{"tilix", controlShiftV},
    // gnome-terminal 3.46.8: Ctrl+Shift+V pastes the CLIPBOARD. Its windows belong to the server
    // process, instance gnome-terminal-server, class Gnome-terminal.
    Terminal{"gnome-terminal-server", controlShiftV},
    Terminal{"gnome-terminal", controlShiftV},
    // konsole 22.12.3: Ctrl+Shift+V pastes the CLIPBOARD (so does its Shift+Insert).
    Terminal{"konsole", controlShiftV},
    // WezTerm is not packaged for Debian 12, so its binding is unchecked here; it keeps the
    // Ctrl+Shift+V it always had.
    Terminal{"org.wezfurlong.wezterm", controlShiftV},
    Terminal{"wezterm", controlShiftV},
};

} // namespace

X11PasteChord X11PasteChord::forWindowClass(const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        const QByteArray lower = name.toLower();
        for (const Terminal& terminal : terminals) {
            if (lower == terminal.name)
                return terminal.chord;
        }
    }
    return {};
}
