#pragma once

#include "platform/Platform.h"

// Records registrations; `press` plays the part of the desktop delivering a registered hot key.
class FakeHotKeys final : public HotKeys {
public:
    struct Registration {
        int id = 0;
        quint32 keyCode = 0;
        quint32 modifiers = 0;
        int status = 0;
        friend bool operator==(const Registration&, const Registration&) = default;
    };

    int registerHotKey(int id, quint32 carbonKeyCode, quint32 carbonModifiers) override;
    void setPressedHandler(std::function<void(int id)> handler) override { pressed = std::move(handler); }

    // Makes a later registration of this combination fail with `status` (as if another client held it).
    void refuse(quint32 carbonKeyCode, quint32 carbonModifiers, int status);
    // Delivers a press of the hot key registered under `id`, synchronously like the event dispatch.
    // Returns false when no successful registration has that id or no handler is set.
    bool press(int id);

    QList<Registration> registrations;

private:
    std::function<void(int)> pressed;
    QList<Registration> refused;
};
