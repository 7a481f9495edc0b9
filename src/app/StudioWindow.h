#pragma once

#include <QRect>
#include <QSize>

#include <functional>

class QWindow;

// The floating panel as the shell drives it. The panel, its QML engine and the updater come from a
// module loaded on the first showing (StudioWindowModule), so the tray item and the engine start
// without Qt Quick.
class StudioWindow {
public:
    virtual ~StudioWindow() = default;

    // The Qt window itself: geometry, visibility, focus.
    virtual QWindow* window() = 0;
    // Maps and raises the panel and asks for the keyboard focus. `switchSize` is the largest size a
    // mode switch is expected to ask for while it is shown.
    virtual void present(QSize switchSize) = 0;
    // While hidden: does the work of a first frame (the native window, layout, text and images), so
    // that the first showing costs what every later one does.
    virtual void prepareFirstFrame() = 0;
    // Moves and resizes the panel after its content changed to another layout (the mode switch): the
    // screen goes from the last frame of the old layout straight to the first of the new one, never
    // through a frame laid out for the other size or a part of the window not yet drawn. `minimum`
    // becomes the window's minimum size once it has the new one.
    virtual void switchGeometry(const QRect& geometry, const QSize& minimum) = 0;

    // Asked instead of closing (window manager close request); the panel stays whatever it answers.
    std::function<bool()> shouldClose;
};

// The module's entry point: a new panel of `size` showing PebblerStore::shared().
extern "C" StudioWindow* pebblerCreateStudioWindow(QSize size);
