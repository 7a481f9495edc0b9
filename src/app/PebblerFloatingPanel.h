#pragma once

#include <QQuickView>
#include <QSize>

#include <functional>

// The one window of Pebbler: a frameless, always-on-top Qt Quick window that can take the keyboard
// focus, stays out of the taskbar and the pager, follows the user to the current workspace, moves
// when its background is dragged and resizes at its edges. It is only ever hidden, never closed.
class PebblerFloatingPanel final : public QQuickView {
    Q_OBJECT
public:
    explicit PebblerFloatingPanel(QSize size);

    // Maps and raises the panel and asks for the keyboard focus.
    void present();

    // Asked instead of closing (window manager close request); the panel stays whatever it answers.
    std::function<bool()> shouldClose;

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
