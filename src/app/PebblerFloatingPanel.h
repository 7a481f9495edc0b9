#pragma once

#include "StudioWindow.h"

#include <QPointer>
#include <QQuickView>
#include <QSharedPointer>
#include <QSize>
#include <QTimer>

class QQuickItemGrabResult;

// The one window of Pebbler: a frameless, always-on-top Qt Quick window that can take the keyboard
// focus, stays out of the taskbar and the pager, follows the user to the current workspace, moves
// when its background is dragged and resizes at its edges. It is only ever hidden, never closed.
class PebblerFloatingPanel final : public QQuickView, public StudioWindow {
    Q_OBJECT
public:
    explicit PebblerFloatingPanel(QSize size);

    QWindow* window() override { return this; }
    void present() override;
    void prepareFirstFrame() override;
    void switchGeometry(const QRect& geometry, const QSize& minimum) override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    Qt::Edges edgesAt(QPointF position) const;
    // The EWMH states Qt does not set itself; the window manager drops them when the panel is
    // withdrawn, so they are written again before every mapping.
    void applyWindowManagerHints();

    // The mode switch. The X server shows a grown window's new area, and a shrunk one's content, at
    // once and draws it from the window's background; Qt Quick paints it a frame later. So the new
    // layout is rendered first, at its size, behind a still picture of the old frame; that picture
    // becomes the window's background; only then is the window resized, and the server shows the
    // new frame the moment the window manager applies the size.
    void freeze();
    void renderNewLayout(const QRect& geometry);
    void resizeOverNewFrame(const QRect& geometry, const QImage& frame);
    // Ends a switch once the window has its new size; false when none was waiting for it.
    bool finishSwitch();
    void thaw();
    void restoreBackground();

    bool edgeCursor = false;
    QPointer<QQuickItem> frozen;
    QRect switchTarget;
    QSize pendingMinimum;
    QSharedPointer<QQuickItemGrabResult> pendingGrab;
    bool updateHeld = false;
    quint32 backgroundPixmap = 0;
    quint32 bitGravity = 0;
    QTimer switchTimeout;
};
