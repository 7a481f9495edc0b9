#include "PebblerFloatingPanel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickItemGrabResult>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/shm.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

constexpr qreal kResizeBorder = 6;
// How long a mode switch waits for the new layout's rendering, then for the window manager to apply
// the size, before it ends the plain way.
constexpr int kRenderPatienceMs = 5000;
constexpr int kWindowManagerPatienceMs = 2000;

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

}  // namespace

bool SharedUpload::reserve(xcb_connection_t* c, size_t bytes)
{
    if (available < 0) {
        xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
        // A server on another machine cannot see this machine's shared memory.
        const bool local = qEnvironmentVariable("DISPLAY").startsWith(QLatin1Char(':'));
        available = version && local ? 1 : 0;
        free(version);
    }
    if (available != 1 || bytes == 0)
        return false;
    if (bytes <= capacity)
        return true;
    release(c);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    segment = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(id), 1));
    // Gone once both sides have let go of it.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        free(error);
        shmdt(memory);
        segment = 0;
        available = 0;
        return false;
    }
    address = memory;
    capacity = bytes;
    return true;
}

void SharedUpload::prepare(xcb_connection_t* c, size_t bytes)
{
    if (!reserve(c, bytes) || touching.joinable())
        return;
    touching = std::thread([memory = static_cast<char*>(address), bytes = capacity] {
        for (size_t at = 0; at < bytes; at += 4096)
            memory[at] = 0;
    });
}

void SharedUpload::waitForPages()
{
    if (touching.joinable())
        touching.join();
}

bool SharedUpload::put(xcb_connection_t* c, xcb_drawable_t target, xcb_gcontext_t gc, const QImage& frame)
{
    const size_t bytes = size_t(frame.sizeInBytes());
    if (!reserve(c, bytes))
        return false;
    waitForPages();
    // The server has read the last picture: it drew it before the window took the size it came for.
    std::memcpy(address, frame.constBits(), bytes);
    xcb_shm_put_image(c, target, gc, uint16_t(frame.width()), uint16_t(frame.height()), 0, 0, uint16_t(frame.width()),
                      uint16_t(frame.height()), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
    return true;
}

SharedUpload::~SharedUpload()
{
    waitForPages();
}

void SharedUpload::release(xcb_connection_t* c)
{
    waitForPages();
    if (!segment)
        return;
    xcb_shm_detach(c, segment);
    xcb_flush(c);
    shmdt(address);
    segment = 0;
    address = nullptr;
    capacity = 0;
}

PebblerFloatingPanel::PebblerFloatingPanel(QSize size)
{
    switchTimeout.setSingleShot(true);
    // A window manager that never applies the size, or a grab that never comes back, ends the
    // switch the plain way.
    connect(&switchTimeout, &QTimer::timeout, this, [this] {
        const QRect target = switchTarget;
        const bool requested = backgroundPixmap != 0;
        // The background goes first: uncovered, the window must not show the new frame at the old size.
        restoreBackground();
        uncover();
        thaw();
        if (!requested && target.isValid())
            setGeometry(target);
    });
    // The pictures of the mode switch are kept while the window shows, and given back when it hides.
    // The first one is made ready once the window shows, with room for the other mode (at most a
    // quarter wider and higher), so that the first switch is as quick as later ones.
    connect(this, &QWindow::visibleChanged, this, [this](bool visible) {
        xcb_connection_t* c = x11Connection();
        if (!c)
            return;
        if (visible) {
            // After the showing's first frame, which must not wait for it.
            connect(this, &QQuickWindow::frameSwapped, this, [this, c] {
                const QSize room = QSize(width() * 5 / 4, height() * 5 / 4) * devicePixelRatio();
                sharedUpload.prepare(c, size_t(room.width()) * size_t(room.height()) * 4);
            }, Qt::SingleShotConnection);
        } else {
            sharedUpload.release(c);
        }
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
    if (covered) {
        // A switch while one is under way: the frame behind it would be stale, so the last one goes plainly.
        uncover();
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
    cover();
    renderNewLayout(geometry);
}

void PebblerFloatingPanel::cover()
{
    xcb_connection_t* c = x11Connection();
    const auto window = static_cast<xcb_window_t>(winId());
    if (!coverWindow) {
        coverWindow = xcb_generate_id(c);
        // No background: the server never paints it, so the screen keeps what the window showed. Unmap
        // gravity: the server unmaps it when the window is resized.
        const std::array<uint32_t, 2> values{XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_WIN_UNMAP};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, coverWindow, window, 0, 0, 0x7fff, 0x7fff, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_WIN_GRAVITY,
                          values.data());
    }
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    bitGravity = attributes ? attributes->bit_gravity : uint8_t(XCB_GRAVITY_NORTH_WEST);
    free(attributes);
    xcb_map_window(c, coverWindow);
    xcb_flush(c);
    covered = true;
    // Rendering the new layout takes a while on a loaded machine.
    switchTimeout.start(kRenderPatienceMs);
}

void PebblerFloatingPanel::uncover()
{
    if (!covered)
        return;
    covered = false;
    if (xcb_connection_t* c = x11Connection()) {
        // Already unmapped when the window took its new size.
        xcb_unmap_window(c, coverWindow);
        xcb_flush(c);
    }
}

void PebblerFloatingPanel::renderNewLayout(const QRect& geometry)
{
    // The content takes the new size now; the window keeps the old one, and what Qt Quick draws into
    // it stays under the cover.
    rootObject()->setSize(geometry.size());
    pendingGrab = rootObject()->grabToImage(geometry.size() * devicePixelRatio());
    if (!pendingGrab) {
        uncover();
        thaw();
        setGeometry(geometry);
        return;
    }
    connect(pendingGrab.data(), &QQuickItemGrabResult::ready, this, [this, geometry] {
        if (covered && switchTarget == geometry && pendingGrab)
            resizeOverNewFrame(geometry, pendingGrab->image());
    });
}

void PebblerFloatingPanel::resizeOverNewFrame(const QRect& geometry, const QImage& rendered)
{
    xcb_connection_t* c = x11Connection();
    const xcb_window_t window = static_cast<xcb_window_t>(winId());
    const QSize pixels = geometry.size() * devicePixelRatio();
    // An opaque rendering has the bytes of the server's 24-bit pixels in either format.
    QImage frame = rendered.format() == QImage::Format_ARGB32_Premultiplied ? rendered
                                                                               : rendered.convertToFormat(QImage::Format_RGB32);
    if (frame.size() != pixels)
        frame = frame.scaled(pixels);

    backgroundPixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, backgroundPixmap, window, uint16_t(pixels.width()), uint16_t(pixels.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, backgroundPixmap, 0, nullptr);
    if (!sharedUpload.put(c, backgroundPixmap, gc, frame)) {
        // In bands that each fit into one request.
        const qsizetype rowBytes = frame.bytesPerLine();
        const int bandRows = std::max(1, int((qsizetype(xcb_get_maximum_request_length(c)) * 4 - 64) / rowBytes));
        for (int y = 0; y < frame.height(); y += bandRows) {
            const int rows = std::min(bandRows, frame.height() - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, backgroundPixmap, gc, uint16_t(frame.width()), uint16_t(rows),
                          0, int16_t(y), 0, 24, uint32_t(rowBytes * rows), frame.constScanLine(y));
        }
    }
    xcb_free_gc(c, gc);
    // Forget: the server draws the whole resized window from the background, not only the new part.
    const std::array<uint32_t, 2> values{backgroundPixmap, XCB_GRAVITY_BIT_FORGET};
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY, values.data());
    xcb_flush(c);
    // From here until the window has its new size, a frame drawn would be one of the old size.
    switchTimeout.start(kWindowManagerPatienceMs);
    setGeometry(geometry);
}

bool PebblerFloatingPanel::hasSwitchedSize() const
{
    xcb_connection_t* c = x11Connection();
    xcb_get_geometry_reply_t* reply
        = xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(winId())), nullptr);
    const QSize pixels = switchTarget.size() * devicePixelRatio();
    const bool switched = reply && reply->width == pixels.width() && reply->height == pixels.height();
    free(reply);
    return switched;
}

bool PebblerFloatingPanel::finishSwitch()
{
    if (!covered || !backgroundPixmap)
        return false;
    uncover();
    thaw();
    // The background is needed until the first frame of the new size is on the screen.
    connect(this, &QQuickWindow::frameSwapped, this, &PebblerFloatingPanel::restoreBackground,
            Qt::SingleShotConnection);
    return true;
}

void PebblerFloatingPanel::exposeEvent(QExposeEvent* event)
{
    // The server exposes the resized window, possibly before Qt reports its size: a frame of the old
    // size must not be drawn into it. An exposure for any other reason leaves the switch as it is.
    if (covered && backgroundPixmap && hasSwitchedSize())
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
    if (event->type() == QEvent::UpdateRequest && covered && backgroundPixmap) {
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
