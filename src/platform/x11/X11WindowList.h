#pragma once

#include "platform/Platform.h"

class X11Connection;

// On-screen windows from the window manager's stacking list (front first); without a window manager,
// the root's mapped children in stacking order.
class X11WindowList final : public WindowList {
public:
    explicit X11WindowList(X11Connection& x11) : x11(x11) { }

    std::optional<QList<WindowInfo>> onScreenWindows() override;

    // Layers as the design's window server numbers them: normal windows 0, docks 20, notices 25.
    static constexpr qint64 normalLayer = 0;
    static constexpr qint64 dockLayer = 20;
    static constexpr qint64 noticeLayer = 25;

private:
    X11Connection& x11;
};
