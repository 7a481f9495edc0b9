#include "PebblerFloatingPanel.h"
#include "ServerFrameMemory.h"
#include "SoftwareItemGrab.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <malloc.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr qreal kResizeBorder = 6;
// How long a mode switch waits for the new layout's rendering, then for the window manager to apply
// the size, before it ends the plain way.
constexpr int kRenderPatienceMs = 5000;
constexpr int kWindowManagerPatienceMs = 2000;
// How long after a showing's first frame the mode switch's buffers are made. A switch that comes
// sooner makes what it needs itself.
constexpr int kSwitchPreparationDelayMs = 250;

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

// Draws nothing and hides everything beneath it. The software renderer paints only what changed and
// is not covered by an opaque node, so while this lies over the content no pixel of the window's
// backing store changes, and the screen keeps the last frame, whatever is laid out beneath.
class NothingNode final : public QSGRenderNode {
public:
    explicit NothingNode(QRectF area) : area(area) { }
    void render(const RenderState*) override { }
    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering | OpaqueRendering; }
    QRectF rect() const override { return area; }

    QRectF area;
};

// What lies over the content while a switch is under way. With the software renderer it draws
// nothing, so the old frame stays as it is; other renderers draw every frame whole, so it holds a
// still picture of the old frame, read back from the server.
class HeldFrame final : public QQuickItem {
public:
    HeldFrame(QSizeF size, QImage picture, QQuickItem* parent) : QQuickItem(parent), picture(std::move(picture))
    {
        setFlag(ItemHasContents);
        setZ(1e9);
        setSize(size);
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
        if (picture.isNull()) {
            auto* node = old ? static_cast<NothingNode*>(old) : new NothingNode(boundingRect());
            node->area = boundingRect();
            return node;
        }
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

}  // namespace

PebblerFloatingPanel::PebblerFloatingPanel(QSize size)
{
    switchTimeout.setSingleShot(true);
    // A window manager that never applies the size, or a grab that never comes back, ends the
    // switch the plain way.
    connect(&switchTimeout, &QTimer::timeout, this, &PebblerFloatingPanel::endSwitchPlainly);
    switchPreparation.setSingleShot(true);
    switchPreparation.setInterval(kSwitchPreparationDelayMs);
    connect(&switchPreparation, &QTimer::timeout, this, [this] {
        // A switch under way makes what it needs itself: the preparation waits until it is over.
        if (held)
            switchPreparation.start();
        else if (isVisible())
            prepareSwitch(switchPixels);
    });
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Pebbler"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor::fromRgbF(0.06, 0.08, 0.11));
    resize(size);
    visibility = connect(this, &QWindow::visibleChanged, this, [this](bool visible) {
        // While shown, the heap keeps the frames it frees (the layout of each size, the rendering of
        // the new one) for the next switch, where mapping them afresh costs more than drawing them;
        // once hidden, large blocks go back to the system as they are freed again.
        mallopt(M_MMAP_THRESHOLD, visible ? 64 << 20 : 128 << 10);
        mallopt(M_TRIM_THRESHOLD, visible ? 256 << 20 : 128 << 10);
        if (!visible) {
            switchPreparation.stop();
            queuedSwitch.reset();
            disconnect(deferredSwitch);
            if (held)
                endSwitchPlainly();
            releaseSwitchBuffers();
            malloc_trim(0);
        }
    });
}

PebblerFloatingPanel::~PebblerFloatingPanel()
{
    // QWindow hides the window once this part of it is gone.
    disconnect(visibility);
    releaseSwitchBuffers();
    if (xcb_connection_t* c = x11Connection(); c && cover) {
        xcb_destroy_window(c, cover);
        xcb_flush(c);
    }
}

void PebblerFloatingPanel::present(QSize switchSize)
{
    if (!isVisible())
        applyWindowManagerHints();
    show();
    raise();
    requestActivate();
    switchPreparation.stop();
    // Once the showing's first frame is out, and the server has had the time to draw it: the buffers
    // of a switch take the server a while to make (tens of milliseconds the first time at 2x), time
    // that would otherwise come before the frame reaches the screen.
    connect(this, &QQuickWindow::frameSwapped, this, [this, switchSize] {
        if (!isVisible())
            return;
        switchPixels = switchSize * devicePixelRatio();
        switchPreparation.start();
    }, Qt::SingleShotConnection);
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
    // Prepared once more for each mode in turn, the last pass waits for all of them.
    if (findChild<QTimer*>(QStringLiteral("rowsMade"), Qt::FindDirectChildrenOnly))
        return;
    auto* rowsMade = new QTimer(this);
    rowsMade->setObjectName(QStringLiteral("rowsMade"));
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
            // The frame just drawn is the one the showing hands to the server.
            if (xcb_connection_t* c = x11Connection())
                ServerFrameMemory::readAhead(c, static_cast<xcb_window_t>(winId()), size() * devicePixelRatio());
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
    disconnect(deferredSwitch);
    if (held && backgroundSet) {
        // The window manager has the last switch's size to apply: this one follows once it has (a size
        // asked for now would be lost, as Qt still has the size before).
        queuedSwitch = {geometry, minimum};
        return;
    }
    if (held) {
        // A switch while one is under way: the frame behind it would be stale, so the last one goes plainly.
        // Ended first: it sets the minimum size it was waiting to set.
        restoreBackground();
        thaw();
    }
    // Lowered first, so that the old minimum cannot hold the window at its size.
    setMinimumSize(minimum.boundedTo(minimumSize()));
    pendingMinimum = minimum;
    if (geometry == this->geometry() || !isExposed() || !rootObject() || !x11Connection()) {
        setGeometry(geometry);
        setMinimumSize(minimum);
        return;
    }
    switchTarget = geometry;
    holdOldFrame();
    if (!held) {
        switchTarget = QRect();
        setGeometry(geometry);
        setMinimumSize(minimum);
        return;
    }
    renderNewLayout(geometry);
}

void PebblerFloatingPanel::holdOldFrame()
{
    QImage picture;
    if (rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
        picture = shownPixels(x11Connection(), static_cast<xcb_window_t>(winId()), size() * devicePixelRatio());
        if (picture.isNull())
            return;
        picture.setDevicePixelRatio(devicePixelRatio());
    }
    xcb_connection_t* c = x11Connection();
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(winId())), nullptr);
    bitGravity = attributes ? attributes->bit_gravity : uint8_t(XCB_GRAVITY_NORTH_WEST);
    free(attributes);
    held = new HeldFrame(size(), std::move(picture), contentItem());
    // Rendering the new layout takes a while on a loaded machine.
    switchTimeout.start(kRenderPatienceMs);
}

void PebblerFloatingPanel::renderNewLayout(const QRect& geometry)
{
    // The content takes the new size now; the window keeps the old one, and the old frame.
    rootObject()->setSize(geometry.size());
    // The software renderer draws on this thread and presents nothing new while held. The new layout
    // is drawn as the window's own renderer will draw it at the new size, so its first frame there
    // changes no pixel of what the server shows from the resize on.
    pendingRender = SoftwareItemGrab::start(*rootObject());
    if (pendingRender) {
        connect(pendingRender.get(), &SoftwareItemGrab::ready, this, [this, geometry] {
            if (held && switchTarget == geometry && pendingRender)
                resizeOverNewFrame(geometry, pendingRender->image());
        });
        return;
    }
    pendingGrab = rootObject()->grabToImage(geometry.size() * devicePixelRatio());
    if (!pendingGrab) {
        thaw();
        setGeometry(geometry);
        setMinimumSize(pendingMinimum);
        return;
    }
    connect(pendingGrab.data(), &QQuickItemGrabResult::ready, this, [this, geometry] {
        if (!held || switchTarget != geometry || !pendingGrab)
            return;
        // A renderer on its own thread may still be presenting the frame of that pass. One more frame
        // of the still picture is presented first, so none of the old size reaches the resized window.
        connect(this, &QQuickWindow::frameSwapped, this, [this, geometry, frame = pendingGrab->image()] {
            if (held && switchTarget == geometry)
                resizeOverNewFrame(geometry, frame);
        }, Qt::SingleShotConnection);
        static_cast<HeldFrame*>(held.data())->redraw();
    });
}

void PebblerFloatingPanel::resizeOverNewFrame(const QRect& geometry, const QImage& rendered)
{
    xcb_connection_t* c = x11Connection();
    const xcb_window_t window = static_cast<xcb_window_t>(winId());
    const QSize pixels = geometry.size() * devicePixelRatio();
    QImage frame = rendered;
    if (frame.format() != QImage::Format_RGB32 && frame.format() != QImage::Format_ARGB32_Premultiplied)
        frame = frame.convertToFormat(QImage::Format_RGB32);
    if (frame.size() != pixels)
        frame = frame.scaled(pixels);
    reserveSwitchBuffers(pixels);
    const xcb_pixmap_t pixmap = framePixmapFor(pixels).id;
    copyToPixmap(frame, pixmap);
    // Forget: the server draws the whole resized window from the background, not only the new part.
    const std::array<uint32_t, 2> values{pixmap, XCB_GRAVITY_BIT_FORGET};
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY, values.data());
    xcb_flush(c);
    backgroundSet = true;
    freezeArea(geometry);
    // From here until Qt has the new size, a frame drawn would be one of the old size.
    switchTimeout.start(kWindowManagerPatienceMs);
    setGeometry(geometry);
}

QRect PebblerFloatingPanel::rearrangedArea(const QRect& geometry) const
{
    xcb_connection_t* c = x11Connection();
    const auto window = static_cast<xcb_window_t>(winId());
    // The frame: the window's ancestor just below the root (the window itself without a window manager).
    xcb_window_t outer = window;
    xcb_window_t root = XCB_NONE;
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, outer), nullptr);
        if (!tree)
            return {};
        root = tree->root;
        const xcb_window_t parent = tree->parent;
        free(tree);
        if (parent == root || parent == XCB_NONE)
            break;
        outer = parent;
    }
    const xcb_translate_coordinates_cookie_t place = xcb_translate_coordinates(c, window, root, 0, 0);
    const xcb_get_geometry_cookie_t outerPlace = xcb_get_geometry(c, outer);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(c, place, nullptr);
    xcb_get_geometry_reply_t* framed = xcb_get_geometry_reply(c, outerPlace, nullptr);
    QRect area;
    if (at && framed) {
        const qreal ratio = devicePixelRatio();
        const QRect frame(framed->x, framed->y, framed->width + 2 * framed->border_width,
                          framed->height + 2 * framed->border_width);
        const QRect before(QPoint(at->dst_x, at->dst_y), (QSizeF(size()) * ratio).toSize());
        // The frame keeps its edges around the window; the window moves and resizes in the server's
        // pixels as it does in Qt's.
        const QPoint moved = ((QPointF(geometry.topLeft() - this->geometry().topLeft())) * ratio).toPoint();
        const QRect after(before.topLeft() + moved, (QSizeF(geometry.size()) * ratio).toSize());
        area = frame.united(after.adjusted(frame.left() - before.left(), frame.top() - before.top(),
                                           frame.right() - before.right(), frame.bottom() - before.bottom()));
    }
    free(at);
    free(framed);
    return area;
}

void PebblerFloatingPanel::freezeArea(const QRect& geometry)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    // A compositing manager draws each window from its own picture: there, one that draws nothing
    // would not show the screen as it was.
    static const xcb_atom_t manager = internAtom(c, "_NET_WM_CM_S0");
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr);
    const bool composited = owner && owner->owner != XCB_NONE;
    free(owner);
    if (composited)
        return;
    const QRect area = rearrangedArea(geometry);
    if (area.isEmpty())
        return;
    if (!cover) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        cover = xcb_generate_id(c);
        // No background: mapped, it leaves the pixels under it as they are. Override-redirect: the
        // window manager neither frames nor focuses it.
        const std::array<uint32_t, 2> values{XCB_BACK_PIXMAP_NONE, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values.data());
        // An empty input shape: the pointer stays over the window beneath, which sees no crossing.
        const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
        if (shape && shape->present)
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, cover, 0, 0, 0,
                                 nullptr);
    }
    // A switch that follows another under it keeps what the first kept.
    coverArea = coverArea.united(area);
    const std::array<uint32_t, 5> place{uint32_t(coverArea.x()), uint32_t(coverArea.y()),
                                        uint32_t(coverArea.width()), uint32_t(coverArea.height()),
                                        XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, cover,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         place.data());
    xcb_map_window(c, cover);
    xcb_flush(c);
}

void PebblerFloatingPanel::unfreezeArea()
{
    xcb_connection_t* c = x11Connection();
    coverArea = QRect();
    if (!cover || !c)
        return;
    // What lay under it is drawn again from the backgrounds: the window's is its new frame.
    xcb_unmap_window(c, cover);
    xcb_flush(c);
}

void PebblerFloatingPanel::reserveSwitchBuffers(QSize pixels)
{
    xcb_connection_t* c = x11Connection();
    if (!c || pixels.isEmpty())
        return;
    framePixmapFor(pixels);
    const auto holds = [pixels](QSize reserved) {
        return reserved.width() >= pixels.width() && reserved.height() >= pixels.height();
    };
    static const bool offered = [c] {
        xcb_shm_query_version_reply_t* reply = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
        free(reply);
        return reply != nullptr;
    }();
    if (!offered || holds(sharedPixels))
        return;
    const QSize wanted = sharedPixels.expandedTo(pixels);
    releaseSharedMemory();
    const size_t bytes = size_t(wanted.width()) * 4 * size_t(wanted.height());
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return;
    void* memory = shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    const bool mapped = memory != reinterpret_cast<void*>(-1);
    xcb_generic_error_t* error = mapped ? xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(id), 1)) : nullptr;
    // Gone with the last of the two attachments, whatever happens to this process.
    shmctl(id, IPC_RMID, nullptr);
    if (!mapped || error) {
        free(error);
        if (mapped)
            shmdt(memory);
        return;
    }
    sharedMemory = static_cast<uchar*>(memory);
    sharedSegment = segment;
    sharedPixels = wanted;
}

PebblerFloatingPanel::FramePixmap& PebblerFloatingPanel::framePixmapFor(QSize pixels)
{
    for (FramePixmap& pixmap : framePixmaps) {
        if (pixmap.pixels == pixels)
            return pixmap;
    }
    // One of each mode's size: a free one, else the one not of the window's present size.
    const QSize shown = size() * devicePixelRatio();
    FramePixmap& spare = !framePixmaps[0].id || (framePixmaps[1].id && framePixmaps[0].pixels != shown)
        ? framePixmaps[0]
        : framePixmaps[1];
    xcb_connection_t* c = x11Connection();
    if (spare.id)
        xcb_free_pixmap(c, spare.id);
    spare.pixels = pixels;
    spare.id = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, spare.id, static_cast<xcb_window_t>(winId()), uint16_t(pixels.width()),
                      uint16_t(pixels.height()));
    // The server maps the pixmap's memory now rather than when the frame is written into it.
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, spare.id, 0, nullptr);
    const xcb_rectangle_t all{0, 0, uint16_t(pixels.width()), uint16_t(pixels.height())};
    xcb_poly_fill_rectangle(c, spare.id, gc, 1, &all);
    xcb_free_gc(c, gc);
    xcb_flush(c);
    return spare;
}

void PebblerFloatingPanel::prepareSwitch(QSize pixels)
{
    if (toucher.joinable() || !x11Connection())
        return;
    const bool fresh = sharedPixels.isEmpty();
    reserveSwitchBuffers(pixels);
    framePixmapFor(size() * devicePixelRatio());
    if (!fresh)
        return;
    // A switch lays out and renders a frame of the new size, and the layout draws its background at that
    // size: blocks of that size, taken from the heap here and mapped on a worker, are given back to the
    // heap, which keeps them for the first switch while the window is shown.
    const size_t frameBytes = size_t(pixels.width()) * 4 * size_t(pixels.height());
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) {
        if (void* block = malloc(frameBytes))
            blocks.push_back(block);
    }
    std::vector<std::pair<void*, size_t>> regions;
    for (void* block : blocks)
        regions.emplace_back(block, frameBytes);
    if (sharedMemory)
        regions.emplace_back(sharedMemory, size_t(sharedPixels.width()) * 4 * size_t(sharedPixels.height()));
    toucher = std::thread([this, regions, blocks] {
        for (const auto& [memory, bytes] : regions) {
            for (size_t at = 0; at < bytes; at += 4096)
                static_cast<volatile uchar*>(memory)[at] = 0;
        }
        QMetaObject::invokeMethod(this, [this, blocks] {
            if (toucher.joinable())
                toucher.join();
            for (void* block : blocks)
                free(block);
        }, Qt::QueuedConnection);
    });
}

void PebblerFloatingPanel::releaseSharedMemory()
{
    if (toucher.joinable())
        toucher.join();
    if (!sharedMemory)
        return;
    if (xcb_connection_t* c = x11Connection())
        xcb_shm_detach(c, sharedSegment);
    shmdt(sharedMemory);
    sharedMemory = nullptr;
    sharedSegment = 0;
    sharedPixels = QSize();
}

void PebblerFloatingPanel::releaseSwitchBuffers()
{
    releaseSharedMemory();
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    // A window whose background one still is keeps it until the background changes.
    for (FramePixmap& pixmap : framePixmaps) {
        if (pixmap.id)
            xcb_free_pixmap(c, pixmap.id);
        pixmap = FramePixmap();
    }
    xcb_flush(c);
}

// The server ignores the fourth byte of a pixel in a pixmap of depth 24, so an opaque premultiplied
// frame goes as it is.
void PebblerFloatingPanel::copyToPixmap(const QImage& frame, quint32 pixmap)
{
    xcb_connection_t* c = x11Connection();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    if (sharedMemory) {
        // The server copies the segment while it handles the request, before any later one.
        if (toucher.joinable())
            toucher.join();
        // A switch that ended before its resize (another came meanwhile) may have left its frame there
        // unread: the server is asked for an answer first, which it gives after it read it.
        if (std::exchange(segmentPending, false))
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        const size_t rowBytes = size_t(frame.width()) * 4;
        for (int y = 0; y < frame.height(); ++y)
            std::memcpy(sharedMemory + size_t(y) * rowBytes, frame.constScanLine(y), rowBytes);
        xcb_shm_put_image(c, pixmap, gc, uint16_t(frame.width()), uint16_t(frame.height()), 0, 0,
                          uint16_t(frame.width()), uint16_t(frame.height()), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                          sharedSegment, 0);
        // Read once the server reports this switch's resize, which it does after it handled this request.
        segmentPending = true;
    } else {
        // In bands that each fit into one request.
        const qsizetype rowBytes = frame.bytesPerLine();
        const int bandRows = std::max(1, int((qsizetype(xcb_get_maximum_request_length(c)) * 4 - 64) / rowBytes));
        for (int y = 0; y < frame.height(); y += bandRows) {
            const int rows = std::min(bandRows, frame.height() - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(frame.width()), uint16_t(rows), 0,
                          int16_t(y), 0, 24, uint32_t(rowBytes * rows), frame.constScanLine(y));
        }
    }
    xcb_free_gc(c, gc);
}

void PebblerFloatingPanel::endSwitchPlainly()
{
    queuedSwitch.reset();
    disconnect(deferredSwitch);
    const QRect target = switchTarget;
    const bool requested = backgroundSet;
    // The background goes first: uncovered, the window must not show the new frame at the old size.
    restoreBackground();
    thaw();
    if (!requested && target.isValid())
        setGeometry(target);
}

bool PebblerFloatingPanel::finishSwitch(QSize size)
{
    if (!held || !backgroundSet || size != switchTarget.size())
        return false;
    segmentPending = false;
    // With the screen kept as it was, the next switch goes on beneath it from here.
    thaw(!(queuedSwitch && !coverArea.isEmpty()));
    // The background is needed until the first frame of the new size is on the screen.
    connect(this, &QQuickWindow::frameSwapped, this, &PebblerFloatingPanel::restoreBackground,
            Qt::SingleShotConnection);
    return true;
}

void PebblerFloatingPanel::exposeEvent(QExposeEvent* event)
{
    // Once the size is asked for, the server draws every exposure from the background, the new frame,
    // until Qt has the new size; a frame of Qt's, of the old size, must not be drawn into it.
    if (held && backgroundSet)
        return;
    QQuickView::exposeEvent(event);
}

void PebblerFloatingPanel::resizeEvent(QResizeEvent* event)
{
    // Before Qt Quick hears of the size.
    const bool switched = finishSwitch(event->size());
    QQuickView::resizeEvent(event);
    if (!switched)
        return;
    requestUpdate();
    if (!queuedSwitch)
        return;
    const auto [geometry, minimum] = *std::exchange(queuedSwitch, std::nullopt);
    if (coverArea.isEmpty()) {
        // Nothing keeps the screen: the window shows its content at this size first.
        deferredSwitch = connect(this, &QQuickWindow::frameSwapped, this, [this, geometry, minimum] {
            switchGeometry(geometry, minimum);
        }, Qt::SingleShotConnection);
        return;
    }
    // Beneath the screen kept as it was, the window may draw again.
    restoreBackground();
    switchGeometry(geometry, minimum);
    // One that needed no new frame ended at once.
    if (!held)
        unfreezeArea();
}

void PebblerFloatingPanel::thaw(bool uncover)
{
    switchTimeout.stop();
    if (uncover)
        unfreezeArea();
    delete held;
    switchTarget = QRect();
    pendingGrab.reset();
    // This may run while the picture reports that it is ready.
    if (pendingRender)
        pendingRender.release()->deleteLater();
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
    if (!backgroundSet || !c)
        return;
    // Qt's own setting: no background, so later exposures keep what is on the screen until Qt draws.
    const std::array<uint32_t, 2> values{XCB_BACK_PIXMAP_NONE, bitGravity};
    xcb_change_window_attributes(c, static_cast<xcb_window_t>(winId()), XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY,
                                 values.data());
    xcb_flush(c);
    backgroundSet = false;
}

bool PebblerFloatingPanel::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest && held && backgroundSet) {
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
