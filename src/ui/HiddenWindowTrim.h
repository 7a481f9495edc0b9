#pragma once

#include <QObject>
#include <QTimer>

class QQmlEngine;
class QQuickWindow;

// Gives back the memory a showing of the window took once the window has stayed hidden for a moment:
// the scene graph's cached textures and glyphs, the inspector's decoded previews, unreferenced QML
// objects and pixmaps, and the heap pages that all of that leaves free. The window comes back as it
// was; only what it draws is made again.
class HiddenWindowTrim : public QObject {
    Q_OBJECT
public:
    // Hidden this long (a quick hide and show again keeps everything).
    static constexpr int delayMs = 2000;

    HiddenWindowTrim(QQuickWindow& window, QQmlEngine& engine);

    // What the trim does, also for a window that is not hidden; for tests and benchmarks.
    static void trim(QQuickWindow& window, QQmlEngine& engine);

private:
    QQuickWindow& window;
    QQmlEngine& engine;
    QTimer timer;
};
