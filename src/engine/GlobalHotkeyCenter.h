#pragma once

#include "platform/Platform.h"

#include <QList>
#include <QObject>

#include <array>
#include <functional>

// The program's nine system-wide hot keys. It registers them through the platform's hot-key service
// and hands the id of each press to `onHotKey`, always on a later turn of the main event loop.
class GlobalHotkeyCenter final : public QObject {
    Q_OBJECT
public:
    struct Registration {
        quint32 id;
        quint32 keyCode;   // Carbon virtual key code (a key position on the ANSI layout)
        quint32 modifiers; // Carbon modifier mask
    };

    // Carbon's modifier bits.
    static constexpr quint32 commandKey = 0x100;
    static constexpr quint32 shiftKey = 0x200;
    static constexpr quint32 optionKey = 0x800;
    static constexpr quint32 controlKey = 0x1000;

    // In registration order.
    static constexpr std::array<Registration, 9> registrations = {{
        {1, 8, commandKey | shiftKey},
        {8, 9, commandKey | shiftKey},
        {9, 8, commandKey | optionKey},
        {2, 9, commandKey | controlKey},
        {3, 9, commandKey | shiftKey | controlKey},
        {4, 9, optionKey | controlKey},
        {5, 99, 0},
        {6, 99, commandKey | shiftKey},
        {7, 15, commandKey | shiftKey | optionKey | controlKey},
    }};

    static GlobalHotkeyCenter& shared();

    // Read when a press is delivered, not when it happens.
    std::function<void(quint32 id)> onHotKey;

    // Registers the nine keys with `hotKeys`, each whatever the others returned, and writes one line per
    // registration to standard output. Called once by the engine, after `onHotKey` is set. A test process
    // that builds a new store over a new platform calls it again; the keys then go to that platform.
    void install(HotKeys& hotKeys);

    // One status per registration of the last install, in order (0 = registered).
    QList<int> statuses() const { return hotKeyStatuses; }

private:
    GlobalHotkeyCenter() = default;
    void registerHotKey(HotKeys& hotKeys, quint32 id, quint32 keyCode, quint32 modifiers);

    QList<int> hotKeyStatuses;
};
