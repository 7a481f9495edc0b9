#include "PebblerFloatingPanel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QSGImageNode>

#include <xcb/xcb.h>

#include <malloc.h>

#include <array>
#include <utility>

namespace {

constexpr qreal kResizeBorder = 6;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply)
        atom = reply->atom;
    free(reply);
    return atom;
}

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
}

// What the window shows now, as the X server has it (the last frame Qt Quick presented).
QImage shownPixels(xcb_connection_t* c, xcb_window_t window, QSize size)
{
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(size.width()), uint16_t(size.height()),
                      ~0u),
        nullptr);
    QImage image;
    if (reply && reply->depth == 24
        && xcb_get_image_data_length(reply) == size.width() * size.height() * 4) {
        image = QImage(xcb_get_image_data(reply), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32)
                    .copy();
    }
    free(reply);
    return image;
}

}  // namespace

// A still picture over the whole content: what the screen showed before the content changed.
class FrozenFrame final : public QQuickItem {
public:
    FrozenFrame(QImage picture, QQuickItem* parent) : QQuickItem(parent), picture(std::move(picture))
    {
        setFlag(ItemHasContents);
        setZ(1e9);
    }

    // Draws the same picture again, so that a frame is presented.
    void redraw()
    {
        dirty = true;
        update();
    }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override
    {
        auto* node = static_cast<QSGImageNode*>(old);
        if (!node) {
            node = window()->createImageNode();
            node->setTexture(window()->createTextureFromImage(picture));
            node->setOwnsTexture(true);
        }
        node->setRect(QRectF(QPointF(), picture.deviceIndependentSize()));
        if (std::exchange(dirty, false))
            node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }

private:
    QImage picture;
    bool dirty = false;
};

PebblerFloatingPanel::PebblerFloatingPanel(QSize size)
{
    switchTimeout.setSingleShot(true);
    switchTimeout.setInterval(1000);
    // A window manager that never applies the size, or a grab that never comes back, ends the
    // switch the plain way.
    connect(&switchTimeout, &QTimer::timeout, this, [this] {
        const QRect target = switchTarget;
        const bool requested = backgroundPixmap != 0;
        thaw();
        restoreBackground();
        if (!requested && target.isValid())
            setGeometry(target);
    });
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Pebbler"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor::fromRgbF(0.06, 0.08, 0.11));
    resize(size);
}

void PebblerFloatingPanel::present()
{
    if (!isVisible())
        applyWindowManagerHints();
    show();
    raise();
    requestActivate();
}

void PebblerFloatingPanel::prepareFirstFrame()
{
    if (isVisible())
        return;
    create();
    // A hidden window renders once into an image: bindings, layout, text shaping, glyphs and icons
    // are then done and cached.
    grabWindow();
    // Qt Quick makes some objects (the list's rows past its visible end) a few at a time after that
    // pass. Once none is left, one more pass lays them out and draws: else the first showing's frame
    // would, 20-35 ms of layout and scene updates that later showings do not have. 5 s at most.
    auto* rowsMade = new QTimer(this);
    rowsMade->setInterval(20);
    connect(rowsMade, &QTimer::timeout, this, [this, rowsMade, turns = 0]() mutable {
        const QQmlIncubationController* incubation = engine()->incubationController();
        const bool made = !incubation || incubation->incubatingObjectCount() == 0;
        if (!isVisible() && !made && ++turns < 250)
            return;
        rowsMade->stop();
        rowsMade->deleteLater();
        if (!isVisible() && made) {
            grabWindow();
            // The pass's pictures were freed amid the heap; its pages go back.
            malloc_trim(0);
        }
    });
    rowsMade->start();
}

void PebblerFloatingPanel::applyWindowManagerHints()
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const xcb_window_t window = static_cast<xcb_window_t>(winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 4> states{internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           internAtom(c, "_NET_WM_STATE_SKIP_PAGER"),
                                           internAtom(c, "_NET_WM_STATE_STICKY"),
                                           internAtom(c, "_NET_WM_STATE_ABOVE")};
    // Qt merges its own states into this property when it maps the window, keeping ours.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    // On every desktop, as EWMH spells "sticky" for pagers and window managers that read only this.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                        32, 1, &allDesktops);
    xcb_flush(c);
}

void PebblerFloatingPanel::switchGeometry(const QRect& geometry, const QSize& minimum)
{
    // Lowered first, so that the old minimum cannot hold the window at its size.
    setMinimumSize(minimum.boundedTo(minimumSize()));
    if (frozen) {
        // A switch while one is under way: the picture behind it would be stale, so the last one goes plainly.
        thaw();
        restoreBackground();
    }
    pendingMinimum = minimum;
    if (geometry == this->geometry() || !isExposed() || !rootObject() || !x11Connection()) {
        setGeometry(geometry);
        setMinimumSize(minimum);
        return;
    }
    switchTarget = geometry;
    freeze();
    if (!frozen) {
        switchTarget = QRect();
        setGeometry(geometry);
        setMinimumSize(minimum);
        return;
    }
    renderNewLayout(geometry);
}

void PebblerFloatingPanel::freeze()
{
    xcb_connection_t* c = x11Connection();
    const QSize pixels = size() * devicePixelRatio();
    QImage shown = shownPixels(c, static_cast<xcb_window_t>(winId()), pixels);
    if (shown.isNull())
        return;
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(winId())), nullptr);
    bitGravity = attributes ? attributes->bit_gravity : uint8_t(XCB_GRAVITY_NORTH_WEST);
    free(attributes);
    shown.setDevicePixelRatio(devicePixelRatio());
    frozen = new FrozenFrame(std::move(shown), contentItem());
    switchTimeout.start();
}

void PebblerFloatingPanel::renderNewLayout(const QRect& geometry)
{
    // The content takes the new size now; the window keeps the old one, covered by the still picture.
    rootObject()->setSize(geometry.size());
    pendingGrab = rootObject()->grabToImage(geometry.size() * devicePixelRatio());
    if (!pendingGrab) {
        switchTimeout.stop();
        thaw();
        setGeometry(geometry);
        setMinimumSize(pendingMinimum);
        return;
    }
    connect(pendingGrab.data(), &QQuickItemGrabResult::ready, this, [this, geometry] {
        if (!frozen || switchTarget != geometry || !pendingGrab)
            return;
        // A renderer on its own thread may still be presenting the frame of that pass. One more frame
        // of the still picture is presented first, so none of the old size reaches the resized window.
        connect(this, &QQuickWindow::frameSwapped, this, [this, geometry, frame = pendingGrab->image()] {
            if (frozen && switchTarget == geometry)
                resizeOverNewFrame(geometry, frame);
        }, Qt::SingleShotConnection);
        static_cast<FrozenFrame*>(frozen.data())->redraw();
    });
}

void PebblerFloatingPanel::resizeOverNewFrame(const QRect& geometry, const QImage& rendered)
{
    xcb_connection_t* c = x11Connection();
    const xcb_window_t window = static_cast<xcb_window_t>(winId());
    const QSize pixels = geometry.size() * devicePixelRatio();
    QImage frame = rendered.convertToFormat(QImage::Format_RGB32);
    if (frame.size() != pixels)
        frame = frame.scaled(pixels);

    backgroundPixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, backgroundPixmap, window, uint16_t(pixels.width()), uint16_t(pixels.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, backgroundPixmap, 0, nullptr);
    // In bands that each fit into one request.
    const qsizetype rowBytes = frame.bytesPerLine();
    const int bandRows = std::max(1, int((qsizetype(xcb_get_maximum_request_length(c)) * 4 - 64) / rowBytes));
    for (int y = 0; y < frame.height(); y += bandRows) {
        const int rows = std::min(bandRows, frame.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, backgroundPixmap, gc, uint16_t(frame.width()), uint16_t(rows), 0,
                      int16_t(y), 0, 24, uint32_t(rowBytes * rows), frame.constScanLine(y));
    }
    xcb_free_gc(c, gc);
    // Forget: the server draws the whole resized window from the background, not only the new part.
    const std::array<uint32_t, 2> values{backgroundPixmap, XCB_GRAVITY_BIT_FORGET};
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY, values.data());
    xcb_flush(c);
    // From here until the window has its new size, a frame drawn would be one of the old size.
    setGeometry(geometry);
}

bool PebblerFloatingPanel::finishSwitch()
{
    if (!frozen || !backgroundPixmap)
        return false;
    thaw();
    // The background is needed until the first frame of the new size is on the screen.
    connect(this, &QQuickWindow::frameSwapped, this, &PebblerFloatingPanel::restoreBackground,
            Qt::SingleShotConnection);
    return true;
}

void PebblerFloatingPanel::exposeEvent(QExposeEvent* event)
{
    // The server exposes the resized window, possibly before Qt reports its size: the still picture
    // of the old size must not be drawn into it.
    finishSwitch();
    QQuickView::exposeEvent(event);
}

void PebblerFloatingPanel::resizeEvent(QResizeEvent* event)
{
    // Before Qt Quick hears of the size: a renderer on its own thread may draw at once.
    const bool switched = finishSwitch();
    QQuickView::resizeEvent(event);
    if (switched)
        requestUpdate();
}

void PebblerFloatingPanel::thaw()
{
    switchTimeout.stop();
    delete frozen;
    switchTarget = QRect();
    pendingGrab.reset();
    if (rootObject() && rootObject()->size() != QSizeF(size()))
        rootObject()->setSize(size());
    if (!pendingMinimum.isEmpty()) {
        setMinimumSize(pendingMinimum);
        pendingMinimum = QSize();
    }
    if (updateHeld) {
        updateHeld = false;
        requestUpdate();
    }
}

void PebblerFloatingPanel::restoreBackground()
{
    xcb_connection_t* c = x11Connection();
    if (!backgroundPixmap || !c)
        return;
    // Qt's own setting: no background, so later exposures keep what is on the screen until Qt draws.
    const std::array<uint32_t, 2> values{XCB_BACK_PIXMAP_NONE, bitGravity};
    xcb_change_window_attributes(c, static_cast<xcb_window_t>(winId()), XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY,
                                 values.data());
    xcb_free_pixmap(c, backgroundPixmap);
    xcb_flush(c);
    backgroundPixmap = 0;
}

bool PebblerFloatingPanel::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest && frozen && backgroundPixmap) {
        updateHeld = true;
        return true;
    }
    if (event->type() == QEvent::Close) {
        event->ignore();
        if (shouldClose)
            shouldClose();
        return true;
    }
    return QQuickView::event(event);
}

Qt::Edges PebblerFloatingPanel::edgesAt(QPointF p) const
{
    Qt::Edges edges;
    if (p.x() < kResizeBorder)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - kResizeBorder)
        edges |= Qt::RightEdge;
    if (p.y() < kResizeBorder)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - kResizeBorder)
        edges |= Qt::BottomEdge;
    return edges;
}

void PebblerFloatingPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (const Qt::Edges edges = edgesAt(event->position()); edges && startSystemResize(edges))
            return;
    }
    QQuickView::mousePressEvent(event);
    // A press that no control took landed on the background: it drags the whole panel.
    if (!event->isAccepted() && event->button() == Qt::LeftButton)
        startSystemMove();
}

void PebblerFloatingPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton) {
        const Qt::Edges edges = edgesAt(event->position());
        if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge))
            setCursor(Qt::SizeFDiagCursor);
        else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge))
            setCursor(Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
            setCursor(Qt::SizeVerCursor);
        else if (edgeCursor)
            unsetCursor();
        // Only an edge cursor of our own is taken back; the controls set theirs through Qt Quick.
        edgeCursor = bool(edges);
    }
    QQuickView::mouseMoveEvent(event);
}
