#pragma once

#include "PebblerStore.h"

#include <QCoreApplication>
#include <QMetaObject>

// Runs `apply` on the main thread with the live store, from any thread; a result that arrives after
// the store (or the application) is gone is dropped.
template <typename Apply>
void applyOnMainThread(Apply apply)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [apply = std::move(apply)] {
            if (PebblerStore* store = PebblerStore::live())
                apply(*store);
        },
        Qt::QueuedConnection);
}
