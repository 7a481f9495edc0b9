#include "platform/x11/X11HotKeys.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keymap.h"

#include <QGuiApplication>

#include <cstdlib>

namespace {

// Carbon's modifier bits.
constexpr quint32 carbonCommand = 0x100;
constexpr quint32 carbonShift = 0x200;
constexpr quint32 carbonOption = 0x800;
constexpr quint32 carbonControl = 0x1000;

constexpr uint16_t coreModifierBits = 0xff;

// Carbon virtual key codes name positions on the ANSI keyboard; XKB key names do the same.
struct KeyPosition {
    quint32 carbon;
    const char* xkbName;
};
constexpr KeyPosition keyPositions[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},   {6, "AB01"},
    {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {11, "AB05"},  {12, "AD01"},  {13, "AD02"},  {14, "AD03"},
    {15, "AD04"},  {16, "AD06"},  {17, "AD05"},  {18, "AE01"},  {19, "AE02"},  {20, "AE03"},  {21, "AE04"},
    {22, "AE06"},  {23, "AE05"},  {25, "AE09"},  {26, "AE07"},  {28, "AE08"},  {29, "AE10"},  {31, "AD09"},
    {32, "AD07"},  {34, "AD08"},  {35, "AD10"},  {37, "AC09"},  {38, "AC07"},  {40, "AC08"},  {45, "AB06"},
    {46, "AB07"},  {49, "SPCE"},  {96, "FK05"},  {97, "FK06"},  {98, "FK07"},  {99, "FK03"},  {100, "FK08"},
    {101, "FK09"}, {103, "FK11"}, {109, "FK10"}, {111, "FK12"}, {118, "FK04"}, {120, "FK02"}, {122, "FK01"},
};

} // namespace

X11HotKeys::X11HotKeys(X11Connection& x11)
{
    if (!x11.isValid())
        return;
    connection = x11.qtConnection();
    root = x11.root();
    keymap = std::make_unique<X11Keymap>(connection);
    heldPoll.setInterval(30);
    connect(&heldPoll, &QTimer::timeout, this, &X11HotKeys::pollHeldKeys);
    qApp->installNativeEventFilter(this);
}

X11HotKeys::~X11HotKeys()
{
    if (!connection)
        return;
    if (qApp)
        qApp->removeNativeEventFilter(this);
    for (const Grab& grab : grabs) {
        for (uint16_t lock : lockVariants())
            xcb_ungrab_key(connection, grab.keycode, root, grab.modifiers | lock);
    }
    xcb_flush(connection);
}

const char* X11HotKeys::keyNameForCarbonKeyCode(quint32 carbonKeyCode)
{
    for (const KeyPosition& key : keyPositions) {
        if (key.carbon == carbonKeyCode)
            return key.xkbName;
    }
    return nullptr;
}

QList<uint16_t> X11HotKeys::lockVariants() const
{
    const uint16_t numLock = keymap ? keymap->numLockMask : uint16_t(XCB_MOD_MASK_2);
    return {0, XCB_MOD_MASK_LOCK, numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock)};
}

int X11HotKeys::registerHotKey(int id, quint32 carbonKeyCode, quint32 carbonModifiers)
{
    if (!connection || !keymap || !keymap->isValid())
        return noSuchKeyStatus;
    const char* name = keyNameForCarbonKeyCode(carbonKeyCode);
    const xcb_keycode_t keycode = name ? keymap->keycodeForName(name) : 0;
    if (keycode == 0)
        return noSuchKeyStatus;
    uint16_t modifiers = 0;
    if (carbonModifiers & carbonCommand)
        modifiers |= keymap->superMask;
    if (carbonModifiers & carbonShift)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (carbonModifiers & carbonOption)
        modifiers |= keymap->altMask;
    if (carbonModifiers & carbonControl)
        modifiers |= XCB_MOD_MASK_CONTROL;

    // Caps Lock and Num Lock are modifiers to X: grab every combination of them, or the key
    // would stop working whenever one is on. The grabs go out together and their answers come back
    // in one round trip.
    QList<std::pair<uint16_t, xcb_void_cookie_t>> requests;
    for (uint16_t lock : lockVariants()) {
        requests.append({lock, xcb_grab_key_checked(connection, 1, root, modifiers | lock, keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
    }
    int status = 0;
    QList<uint16_t> grabbed;
    for (const auto& [lock, cookie] : requests) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            // BadAccess: another client holds this combination.
            if (status == 0)
                status = error->error_code;
            std::free(error);
        } else {
            grabbed.append(lock);
        }
    }
    if (status != 0) {
        // Half a grab would fire only in some lock states; a refused hot key never fires.
        for (uint16_t lock : grabbed)
            xcb_ungrab_key(connection, keycode, root, modifiers | lock);
        xcb_flush(connection);
        return status;
    }
    grabs.append({id, keycode, modifiers});
    return 0;
}

bool X11HotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || grabs.isEmpty())
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != root)
        return false;
    const uint16_t locks = uint16_t(XCB_MOD_MASK_LOCK | (keymap ? keymap->numLockMask : 0));
    const uint16_t state = key->state & coreModifierBits & ~locks;
    for (const Grab& grab : grabs) {
        if (grab.keycode != key->detail || grab.modifiers != state)
            continue;
        // The passive grab became an active keyboard grab; it would swallow the paste chord that a
        // hot key posts while the user still holds it.
        xcb_ungrab_keyboard(connection, key->time);
        xcb_flush(connection);
        if (held.contains(key->detail))
            break;
        held.insert(key->detail);
        heldPoll.start();
        if (pressed)
            pressed(grab.id);
        break;
    }
    // Qt still takes the event, so it keeps the server time of the press.
    return false;
}

void X11HotKeys::pollHeldKeys()
{
    auto* keys = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
    if (!keys) {
        held.clear();
    } else {
        for (auto it = held.begin(); it != held.end();) {
            if (keys->keys[*it / 8] & (1 << (*it % 8)))
                ++it;
            else
                it = held.erase(it);
        }
        std::free(keys);
    }
    if (held.isEmpty())
        heldPoll.stop();
}
