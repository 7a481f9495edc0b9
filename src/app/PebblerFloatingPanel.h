#pragma once

#include "StudioWindow.h"

#include <QQuickView>
#include <QSize>

// The one window of Pebbler: a frameless, always-on-top Qt Quick window that can take the keyboard
// focus, stays out of the taskbar and the pager, follows the user to the current workspace, moves
// when its background is dragged and resizes at its edges. It is only ever hidden, never closed.
class PebblerFloatingPanel final : public QQuickView, public StudioWindow {
    Q_OBJECT
public:
    explicit PebblerFloatingPanel(QSize size);

    QWindow* window() override { return this; }
    void present() override;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    Qt::Edges edgesAt(QPointF position) const;
    // The EWMH states Qt does not set itself; the window manager drops them when the panel is
    // withdrawn, so they are written again before every mapping.
    void applyWindowManagerHints();

    bool edgeCursor = false;
};
