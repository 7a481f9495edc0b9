#pragma once

#include "StudioWindow.h"

#include <QPointer>
#include <QQuickView>
#include <QSharedPointer>
#include <QSize>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <thread>

class QQuickItemGrabResult;
class SoftwareItemGrab;

// The one window of Pebbler: a frameless, always-on-top Qt Quick window that can take the keyboard
// focus, stays out of the taskbar and the pager, follows the user to the current workspace, moves
// when its background is dragged and resizes at its edges. It is only ever hidden, never closed.
class PebblerFloatingPanel final : public QQuickView, public StudioWindow {
    Q_OBJECT
public:
    explicit PebblerFloatingPanel(QSize size);
    ~PebblerFloatingPanel() override;

    QWindow* window() override { return this; }
    void present(QSize switchSize) override;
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
    // layout is rendered first, at its size, while the window keeps showing the old frame; that frame
    // becomes the window's background; only then is the window resized, and the server shows the new
    // frame the moment the window manager applies the size.
    void holdOldFrame();
    void renderNewLayout(const QRect& geometry);
    void resizeOverNewFrame(const QRect& geometry, const QImage& frame);
    // Ends a switch once Qt has the window's new size; false when none was waiting for it.
    bool finishSwitch(QSize size);
    // A switch the window manager or the renderer kept waiting, or one the hiding cut short, ends
    // without the new frame in the background: the window takes the new size and Qt draws it.
    void endSwitchPlainly();
    void thaw(bool uncover = true);
    void restoreBackground();
    // Without a compositing manager, a window manager rearranges its frame around the window in
    // steps the screen shows: the frame at the new size, filled with its own colour, and only then the
    // window, so that a growing window shows a strip of that colour and a shrinking one its old frame
    // cut to the new size. The part of the screen the frame takes before and after the switch is
    // kept as it is, under a window that draws nothing and lets the pointer through, until the window
    // has its new size.
    // `geometry` is the window's new place. Under a compositing manager, which shows no such steps,
    // the frame is not even looked up.
    QRect rearrangedArea(const QRect& geometry) const;
    void freezeArea(const QRect& geometry);
    void unfreezeArea();
    // The means of a switch to a frame of `pixels`, kept while the window is shown so that no switch
    // waits for memory to be mapped: a shared memory segment the new frame is copied into, and the
    // server's pixmap of that size it goes to.
    void reserveSwitchBuffers(QSize pixels);
    // A while after a showing's first frame: the buffers, and the memory the first switch will draw
    // into, mapped ahead.
    void prepareSwitch(QSize pixels);
    void releaseSwitchBuffers();
    void releaseSharedMemory();
    void copyToPixmap(const QImage& frame, quint32 pixmap);
    struct FramePixmap {
        quint32 id = 0;
        QSize pixels;
    };
    FramePixmap& framePixmapFor(QSize pixels);

    bool edgeCursor = false;
    // Over the content while a switch is under way: the old frame stays on the screen beneath it.
    QPointer<QQuickItem> held;
    QRect switchTarget;
    QSize pendingMinimum;
    std::unique_ptr<SoftwareItemGrab> pendingRender;
    QSharedPointer<QQuickItemGrabResult> pendingGrab;
    bool updateHeld = false;
    bool backgroundSet = false;
    // The server's pixmaps the new frame goes to, one of each mode's size.
    std::array<FramePixmap, 2> framePixmaps;
    uchar* sharedMemory = nullptr;
    // A frame copied into the segment that the server may not have read yet.
    bool segmentPending = false;
    quint32 sharedSegment = 0;
    QSize sharedPixels;
    // Maps the memory of the first switch on a worker, so that the switch does not.
    std::thread toucher;
    quint32 bitGravity = 0;
    // The window that keeps the rearranged area as it is; made at the first switch.
    quint32 cover = 0;
    QRect coverArea;
    // A switch asked for while the window manager had the last one's size to apply.
    std::optional<std::pair<QRect, QSize>> queuedSwitch;
    // That switch, where nothing keeps the screen, once the window has drawn the size before.
    QMetaObject::Connection deferredSwitch;
    QTimer switchTimeout;
    // Makes the switch's buffers a while after a showing's first frame.
    QTimer switchPreparation;
    QSize switchPixels;
    QMetaObject::Connection visibility;
};
