#pragma once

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
    // Maps and raises the panel and asks for the keyboard focus.
    virtual void present() = 0;

    // Asked instead of closing (window manager close request); the panel stays whatever it answers.
    std::function<bool()> shouldClose;
};

// The module's entry point: a new panel of `size` showing PebblerStore::shared().
extern "C" StudioWindow* pebblerCreateStudioWindow(QSize size);
