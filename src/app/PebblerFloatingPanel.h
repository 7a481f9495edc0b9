#pragma once

#include "StudioWindow.h"

#include <QQuickView>
#include <QSharedPointer>
#include <QImage>
#include <QSize>
#include <QTimer>

#include <thread>

class QQuickItemGrabResult;
struct xcb_connection_t;

// Pictures sent to the X server through one shared memory segment, which is kept for the next one
// (a fresh segment of a 2× window costs thousands of page faults) until released.
class SharedUpload {
public:
    // Puts `frame` (32-bit pixels, the server's 24-bit depth) at the origin of `target`; false when the
    // server cannot take shared memory, and nothing was sent. The server must have read the last
    // picture put.
    bool put(xcb_connection_t* c, quint32 target, quint32 gc, const QImage& frame);
    // Makes a segment of `bytes` ready ahead of the first picture; its pages are touched on another
    // thread, so that neither this thread nor the first put pays for them.
    void prepare(xcb_connection_t* c, size_t bytes);
    void release(xcb_connection_t* c);
    ~SharedUpload();

private:
    bool reserve(xcb_connection_t* c, size_t bytes);
    void waitForPages();

    int available = -1;
    quint32 segment = 0;
    void* address = nullptr;
    size_t capacity = 0;
    std::thread touching;
};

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
    // layout is rendered first, at its size, while a cover keeps the old frame on the screen; that
    // rendering becomes the window's background; only then is the window resized, and the server
    // shows the new frame the moment the window manager applies the size.
    //
    // The cover is a child window without a background: mapped, it leaves the pixels on the screen as
    // they are and takes Qt Quick's drawing out of sight; its gravity unmaps it when the window
    // changes size, in the same step in which the server draws the new frame.
    void cover();
    void uncover();
    void renderNewLayout(const QRect& geometry);
    void resizeOverNewFrame(const QRect& geometry, const QImage& frame);
    // Whether the X server has given the window the size the switch asked for.
    bool hasSwitchedSize() const;
    // Ends a switch once the window has its new size; false when none was waiting for it.
    bool finishSwitch();
    void thaw();
    void restoreBackground();

    bool edgeCursor = false;
    quint32 coverWindow = 0;
    bool covered = false;
    QRect switchTarget;
    QSize pendingMinimum;
    QSharedPointer<QQuickItemGrabResult> pendingGrab;
    bool updateHeld = false;
    quint32 backgroundPixmap = 0;
    SharedUpload sharedUpload;
    quint32 bitGravity = 0;
    QTimer switchTimeout;
};
