#include "platform/x11/X11KeyEvents.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keymap.h"
#include "platform/x11/X11PasteChord.h"
#include "platform/x11/X11Workspace.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <memory>

namespace {

// Re-activation and the paste are asked for back to back; give the window manager this long to
// make the target active before the chord goes to whatever has the focus.
constexpr int activationWaitMs = 300;

bool isDown(const xcb_query_keymap_reply_t& keys, xcb_keycode_t code)
{
    return keys.keys[code / 8] & (1 << (code % 8));
}

} // namespace

X11KeyEvents::X11KeyEvents(X11Connection& connection, X11Workspace& ws, Pasteboard& board,
                           const XdgApplications* apps)
    : x11(connection), workspace(ws), pasteboard(board), applications(apps)
{
}

X11KeyEvents::~X11KeyEvents()
{
    delete keymap;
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

// The server delivers no press of a key that is already down, and a modifier still down turns the
// chord into another one: every key the user still holds from the hot key (its modifiers and the key
// itself) is let go first. A key this program's XTest device holds goes up with an XTest release.
// One held on another device (a real keyboard) is not released by that: the device that sends a
// release must hold the key. An XTest press of it, which the core keyboard drops since the key is
// down there already, and then its release let it go. Either way the core keyboard has the key up,
// so the user's own release later finds it up and reaches no window. Lock keys stay as they are.
void X11KeyEvents::releaseHeldKeys(xcb_keycode_t except)
{
    xcb_connection_t* c = x11.connection();
    for (const bool pressFirst : {false, true}) {
        std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keys(
            xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr), &std::free);
        if (!keys)
            return;
        bool held = false;
        for (int code = 8; code < 256; ++code) {
            const auto key = xcb_keycode_t(code);
            if (key == except || !isDown(*keys, key) || keymap->lockKeycodes.contains(key))
                continue;
            if (pressFirst)
                fakeKey(XCB_KEY_PRESS, key);
            fakeKey(XCB_KEY_RELEASE, key);
            held = true;
        }
        if (!held)
            return;
    }
}

void X11KeyEvents::waitForActivation()
{
    const xcb_window_t target = workspace.pendingActivation();
    if (target == XCB_NONE)
        return;
    QDeadlineTimer deadline(activationWaitMs);
    while (x11.activeWindow() != target && !deadline.hasExpired())
        QThread::msleep(10);
}

X11PasteChord X11KeyEvents::activeWindowChord()
{
    const auto app = workspace.applicationForWindow(x11.activeWindow());
    if (!app)
        return {};
    const auto wmClass = x11.property(app->window, XCB_ATOM_WM_CLASS);
    if (!wmClass)
        return {};
    return X11PasteChord::forWindowClass(wmClass->data.split('\0'), applications);
}

bool X11KeyEvents::putClipboardOnPrimary()
{
    // A terminal takes text only: a file goes in as its path, an image not at all.
    QString text;
    if (const auto url = pasteboard.firstFileURL())
        text = url->toLocalFile();
    else if (const auto string = pasteboard.string())
        text = *string;
    else
        return false;
    auto* mime = new QMimeData;
    mime->setText(text);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime, QClipboard::Selection);
    // The server refuses the selection to a request older than the current owner's; the keys would
    // then paste whatever the user selected last.
    return clipboard->ownsSelection();
}

bool X11KeyEvents::postPasteChord()
{
    if (!available())
        return false;
    workspace.reactivateCameFromApplication();
    waitForActivation();
    X11PasteChord chord = activeWindowChord();

    const xcb_keycode_t control = keymap->keycodeForKeysym(XKB_KEY_Control_L);
    const xcb_keycode_t shift = keymap->keycodeForKeysym(XKB_KEY_Shift_L);
    // By symbol, as applications read it; a layout without the key's symbol falls back to its position.
    auto keyFor = [this](xkb_keysym_t keysym) {
        const xcb_keycode_t code = keymap->keycodeForKeysym(keysym);
        if (code != 0)
            return code;
        return keymap->keycodeForName(keysym == XKB_KEY_Insert ? "INS" : "AB04");
    };
    xcb_keycode_t key = keyFor(chord.key);
    // A keyboard without one of the chord's keys still gets the plain Ctrl+V.
    if ((chord.control && control == 0) || (chord.shift && shift == 0) || key == 0) {
        chord = X11PasteChord{};
        key = keyFor(chord.key);
    }
    if (control == 0 || key == 0)
        return false;
    if (chord.selection == X11PasteChord::Selection::Primary && !putClipboardOnPrimary())
        return false;

    QList<xcb_keycode_t> modifiers;
    if (chord.control)
        modifiers.append(control);
    if (chord.shift)
        modifiers.append(shift);
    releaseHeldKeys();
    for (xcb_keycode_t modifier : modifiers)
        fakeKey(XCB_KEY_PRESS, modifier);
    fakeKey(XCB_KEY_PRESS, key);
    fakeKey(XCB_KEY_RELEASE, key);
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        fakeKey(XCB_KEY_RELEASE, *it);
    xcb_flush(x11.connection());
    return true;
}

bool X11KeyEvents::postSpace(bool down, bool autoRepeat)
{
    if (!available())
        return false;
    const xcb_keycode_t space = keymap->keycodeForKeysym(XKB_KEY_space);
    if (space == 0)
        return false;
    if (workspace.reactivateCameFromApplication())
        waitForActivation();
    // The latch starts on its hot key's press; the keys typed while it holds the space stay as they are.
    if (down && !autoRepeat)
        releaseHeldKeys(space);
    fakeKey(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, space);
    xcb_flush(x11.connection());
    return true;
}
