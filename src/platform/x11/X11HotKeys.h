#pragma once

#include "platform/Platform.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <xcb/xcb.h>

#include <memory>

class X11Connection;
class X11Keymap;

// Global hot keys as passive key grabs on the root window, on Qt's own connection so that Qt still
// sees each press (and records its server time).
class X11HotKeys final : public QObject, public HotKeys, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11HotKeys(X11Connection& x11);
    ~X11HotKeys() override;

    int registerHotKey(int id, quint32 carbonKeyCode, quint32 carbonModifiers) override;
    void setPressedHandler(std::function<void(int id)> handler) override { pressed = std::move(handler); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The XKB key name of a Carbon (ANSI) virtual key code, or nullptr for keys not in the table.
    static const char* keyNameForCarbonKeyCode(quint32 carbonKeyCode);
    // Status of a combination the keyboard does not have.
    static constexpr int noSuchKeyStatus = -1;

private:
    struct Grab {
        int id = 0;
        xcb_keycode_t keycode = 0;
        uint16_t modifiers = 0;
    };

    QList<uint16_t> lockVariants() const;
    void pollHeldKeys();

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    std::unique_ptr<X11Keymap> keymap;
    QList<Grab> grabs;
    std::function<void(int)> pressed;
    // Keys whose press was delivered and that are still down: their auto-repeats are not new presses.
    QSet<xcb_keycode_t> held;
    QTimer heldPoll;
};
