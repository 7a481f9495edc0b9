#include "GlobalHotkeyCenter.h"

#include <QPointer>

#include <cstdio>

GlobalHotkeyCenter& GlobalHotkeyCenter::shared()
{
    static GlobalHotkeyCenter* center = new GlobalHotkeyCenter; // lives to the end of the process
    return *center;
}

void GlobalHotkeyCenter::install(HotKeys& hotKeys)
{
    QPointer<GlobalHotkeyCenter> self(this);
    hotKeys.setPressedHandler([self](int id) {
        if (!self)
            return;
        // Never from inside the event dispatch: the callback runs once the dispatch has returned,
        // and looks `onHotKey` up only then.
        QMetaObject::invokeMethod(
            self.data(),
            [self, id] {
                if (self && self->onHotKey)
                    self->onHotKey(static_cast<quint32>(id));
            },
            Qt::QueuedConnection);
    });
    hotKeyStatuses.clear();
    for (const Registration& r : registrations)
        registerHotKey(hotKeys, r.id, r.keyCode, r.modifiers);
}

void GlobalHotkeyCenter::registerHotKey(HotKeys& hotKeys, quint32 id, quint32 keyCode, quint32 modifiers)
{
    const int status = hotKeys.registerHotKey(static_cast<int>(id), keyCode, modifiers);
    std::printf("[Pebbler] Registered hotkey ID=%u keyCode=%u mods=%u -> status=%d\n", id, keyCode, modifiers, status);
    // Written at once, also when standard output is a pipe.
    std::fflush(stdout);
    hotKeyStatuses.append(status);
}
