/*
 * Watches a window's visibility and, through a single-shot timer, releases memory after it has
 * stayed hidden; showing the window stops the countdown.
 */
#include "ui/HiddenWindowTrim.h"

#include "ui/ClipImageProvider.h"

#include <QPixmapCache>
#include <QQmlEngine>
#include <QQuickWindow>

#include <malloc.h>

// Parented to the window, so it goes away with it; the engine is only referenced and must still
// exist when the timer fires.
HiddenWindowTrim::HiddenWindowTrim(QQuickWindow& window, QQmlEngine& engine)
    : QObject(&window), window(window), engine(engine)
{
    timer.setSingleShot(true);
    timer.setInterval(delayMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (!this->window.isVisible())
            trim(this->window, this->engine);
    });
    connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            timer.stop();
        else
            timer.start();
    });
}

void HiddenWindowTrim::trim(QQuickWindow& window, QQmlEngine& engine)
{
    window.releaseResources();
    // The cast gives null when the engine has no such provider, and the previews are then skipped.
    if (auto* images = dynamic_cast<ClipImageProvider*>(engine.imageProvider(QLatin1String(ClipImageProvider::providerId))))
        images->dropPreviews();
    engine.collectGarbage();
    engine.trimComponentCache();
    QPixmapCache::clear();
    // The render loop frees the scene graph's resources on its next turn; give the heap back after it.
    QTimer::singleShot(0, [] { malloc_trim(0); });
}
