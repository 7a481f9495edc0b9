#include "platform/x11/X11KeyEvents.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keymap.h"
#include "platform/x11/X11Workspace.h"

#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>

namespace {

// Re-activation and the paste are asked for back to back; give the window manager this long to
// make the target active before the chord goes to whatever has the focus.
constexpr int activationWaitMs = 300;
constexpr int activationRecentMs = 1000;

} // namespace

X11KeyEvents::X11KeyEvents(X11Connection& connection, X11Workspace& ws) : x11(connection), workspace(ws)
{
}

X11KeyEvents::~X11KeyEvents()
{
    delete keymap;
}

bool X11KeyEvents::isTerminal(const QString& wmClass)
{
    static const QStringList terminals = {"xterm",    "gnome-terminal", "gnome-terminal-server", "konsole",
                                          "xfce4-terminal", "alacritty", "kitty", "terminator", "tilix",
                                          "urxvt",    "rxvt",           "st",  "st-256color", "wezterm",
                                          "org.wezfurlong.wezterm", "foot"};
    return terminals.contains(wmClass.toLower());
}

bool X11KeyEvents::available()
{
    if (!x11.connection())
        return false;
    if (xtest < 0)
        xtest = x11.hasExtension("XTEST") ? 1 : 0;
    if (xtest == 1 && !keymap)
        keymap = new X11Keymap(x11.connection());
    return xtest == 1 && keymap->isValid();
}

void X11KeyEvents::fakeKey(uint8_t type, xcb_keycode_t code)
{
    xcb_test_fake_input(x11.connection(), type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void X11KeyEvents::releaseHeldModifiers()
{
    xcb_connection_t* c = x11.connection();
    auto* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!keys)
        return;
    for (xcb_keycode_t code : keymap->modifierKeycodes) {
        if (keys->keys[code / 8] & (1 << (code % 8)))
            fakeKey(XCB_KEY_RELEASE, code);
    }
    std::free(keys);
}

void X11KeyEvents::waitForActivation()
{
    const xcb_window_t target = workspace.pendingActivation(activationRecentMs);
    if (target == XCB_NONE)
        return;
    QDeadlineTimer deadline(activationWaitMs);
    while (x11.activeWindow() != target && !deadline.hasExpired())
        QThread::msleep(10);
}

bool X11KeyEvents::postPasteChord()
{
    if (!available())
        return false;
    const xcb_keycode_t control = keymap->keycodeForKeysym(XKB_KEY_Control_L);
    const xcb_keycode_t shift = keymap->keycodeForKeysym(XKB_KEY_Shift_L);
    // By symbol, as applications read it; a layout without a Latin v falls back to its position.
    xcb_keycode_t v = keymap->keycodeForKeysym(XKB_KEY_v);
    if (v == 0)
        v = keymap->keycodeForName("AB04");
    if (control == 0 || v == 0)
        return false;

    waitForActivation();
    bool terminal = false;
    if (const auto app = workspace.applicationForWindow(x11.activeWindow())) {
        const auto wmClass = x11.property(app->window, XCB_ATOM_WM_CLASS);
        if (wmClass) {
            for (const QByteArray& part : wmClass->data.split('\0'))
                terminal = terminal || (!part.isEmpty() && isTerminal(QString::fromLocal8Bit(part)));
        }
    }
    terminal = terminal && shift != 0;

    // Super, Shift or Alt still held from the hot key would turn Ctrl+V into another chord.
    releaseHeldModifiers();
    fakeKey(XCB_KEY_PRESS, control);
    if (terminal)
        fakeKey(XCB_KEY_PRESS, shift);
    fakeKey(XCB_KEY_PRESS, v);
    fakeKey(XCB_KEY_RELEASE, v);
    if (terminal)
        fakeKey(XCB_KEY_RELEASE, shift);
    fakeKey(XCB_KEY_RELEASE, control);
    xcb_flush(x11.connection());
    return true;
}

bool X11KeyEvents::postSpace(bool down, bool)
{
    if (!available())
        return false;
    const xcb_keycode_t space = keymap->keycodeForKeysym(XKB_KEY_space);
    if (space == 0)
        return false;
    fakeKey(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, space);
    xcb_flush(x11.connection());
    return true;
}
