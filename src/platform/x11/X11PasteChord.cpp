#include "platform/x11/X11PasteChord.h"

#include "platform/xdg/XdgApplications.h"

#include <array>

namespace {

constexpr X11PasteChord controlShiftV{.control = true, .shift = true};
constexpr X11PasteChord shiftInsert{.control = false, .shift = true, .key = XKB_KEY_Insert};
constexpr X11PasteChord primaryShiftInsert{
    .control = false, .shift = true, .key = XKB_KEY_Insert, .selection = X11PasteChord::Selection::Primary};

struct Exception {
    const char* name; // a WM_CLASS instance or class name, lower case
    X11PasteChord chord;
};

// The programs the desktop-entry rule gets wrong or cannot find. Each binding was checked by running
// the Debian 12 package under Xvfb with openbox, with different text on CLIPBOARD and PRIMARY.
constexpr std::array exceptions{
    // xterm 379: Ctrl+Shift+V types ^V into the program and no default key reads the CLIPBOARD;
    // Shift+Insert inserts PRIMARY. Its entries say TerminalEmulator. uxterm's instance is xterm too.
    Exception{"xterm", primaryShiftInsert},
    // rxvt-unicode 9.30: Ctrl+Shift+V types ^V; Shift+Insert inserts PRIMARY. Its CLIPBOARD key,
    // Ctrl+Alt+V, is Pebbler's own hot key for the paste queue, grabbed on the root window, so the
    // terminal would never see it. Started as rxvt it keeps the class URxvt.
    Exception{"urxvt", primaryShiftInsert},
    // mlterm 3.9.0 has no desktop entry; its window instance is xterm and its class mlterm.
    // Ctrl+Shift+V types ^V; Shift+Insert inserts PRIMARY.
    Exception{"mlterm", primaryShiftInsert},
    // stterm 0.9: Ctrl+Shift+V pastes the CLIPBOARD. Its entry is st.desktop, but its windows are
    // named after its TERM, st-256color in Debian's build.
    Exception{"st-256color", controlShiftV},
    // terminology 1.13.0: Ctrl+Shift+V pastes the CLIPBOARD. Its window instance is `main`, which
    // names no application, so its class carries it.
    Exception{"terminology", controlShiftV},
    // emacs-gtk 28.2: Ctrl+V scrolls a page; Shift+Insert yanks, from the CLIPBOARD. Its entry says
    // TextEditor, which would give it Ctrl+V.
    Exception{"emacs", shiftInsert},
    // gvim 9.0 (vim-gtk3), in insert mode: Ctrl+V inserts the next key literally; Shift+Insert inserts
    // PRIMARY.
    Exception{"gvim", primaryShiftInsert},
    // xedit (x11-apps 7.7): Ctrl+V turns the page; Shift+Insert inserts PRIMARY.
    Exception{"xedit", primaryShiftInsert},
};

} // namespace

X11PasteChord X11PasteChord::forWindowClass(const QList<QByteArray>& names, const XdgApplications* applications)
{
    for (const QByteArray& name : names) {
        const QByteArray lower = name.toLower();
        for (const Exception& exception : exceptions) {
            if (lower == exception.name)
                return exception.chord;
        }
    }
    if (applications && applications->isTerminalEmulator(names))
        return controlShiftV;
    return {};
}
