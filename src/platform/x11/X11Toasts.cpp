#include "platform/x11/X11Toasts.h"

#include "platform/SymbolIcons.h"
#include "platform/x11/X11Connection.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSet>
#include <QSurfaceFormat>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr double padding = 14;
constexpr int symbolSize = 16;
constexpr double symbolGap = 8;
constexpr double textX = padding + symbolSize + symbolGap;

QFont messageFont()
{
    QFont font = QGuiApplication::font();
    // The design's 12.5 points are pixels here, like every other size of the plate.
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

// The one line a message shows: of a message of several lines, the first, marked as cut short.
QString shownLine(const QString& message)
{
    qsizetype end = message.size();
    for (const QChar lineBreak : {QChar(u'\n'), QChar(QChar::LineSeparator)}) {
        const qsizetype at = message.indexOf(lineBreak);
        if (at >= 0)
            end = std::min(end, at);
    }
    return end == message.size() ? message : message.left(end) + QChar(0x2026);
}

} // namespace

// Painted with QPainter into a window with an alpha channel: outside the rounded plate it is clear.
class X11Toasts::Panel final : public QRasterWindow {
public:
    Plate plate;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        plate.paint(painter, width());
    }
};

double X11Toasts::Plate::fittingWidth() const
{
    return textX + QFontMetricsF(messageFont()).horizontalAdvance(shownLine(message)) + padding;
}

void X11Toasts::Plate::paint(QPainter& painter, int width) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    constexpr double radius = plateRadius;
    const QRectF bounds(0, 0, width, plateHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.86F));
    painter.drawRoundedRect(bounds, radius, radius);

    // The border lies inside the plate's edge: its stroke runs half its width in from it. Its 1.2 is
    // rounded to whole device pixels, so it stays one crisp line (1 at a ratio of 1).
    const double ratio = painter.device()->devicePixelRatioF();
    const double border = std::max(1.0, std::round(1.2 * ratio)) / ratio;
    QColor edge = tint;
    edge.setAlphaF(0.6F);
    painter.setPen(QPen(edge, border));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(border / 2, border / 2, -border / 2, -border / 2), radius - border / 2,
                            radius - border / 2);

    painter.drawPixmap(QRectF(padding, (plateHeight - symbolSize) / 2.0, symbolSize, symbolSize), symbol,
                       QRectF(symbol.rect()));

    const QFont font = messageFont();
    const QFontMetricsF metrics(font);
    const double room = std::max(0.0, width - 2 * padding - symbolSize - symbolGap);
    // The line's box, a whole number of pixels high, is centred on the plate.
    const double lineHeight = std::ceil(metrics.ascent() + metrics.descent());
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(textX, (plateHeight - lineHeight) / 2 + metrics.ascent()),
                     metrics.elidedText(shownLine(message), Qt::ElideRight, room));
    painter.restore();
}

X11Toasts::X11Toasts(X11Connection& x11)
    : x11(x11)
{
    hideTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the notice stays its full time.
    hideTimer.setTimerType(Qt::PreciseTimer);
    connect(&hideTimer, &QTimer::timeout, this, [this] {
        if (panel)
            panel->hide();
        watchStacking(false);
    });
    x11.addEventListener([this](xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
            // A burst of moves and restacks is answered once, after it.
            if (panel && panel->isVisible() && !restackQueued) {
                restackQueued = true;
                QTimer::singleShot(0, this, &X11Toasts::restack);
            }
            break;
        default: break;
        }
        return false;
    });
}

X11Toasts::~X11Toasts() = default;

QWindow* X11Toasts::window() const
{
    return panel.get();
}

int X11Toasts::plateWidth(double fittingWidth)
{
    const double width = std::max(std::min(fittingWidth + 8, 520.0), 180.0);
    return static_cast<int>(std::ceil(width));
}

QRect X11Toasts::plateFrame(int width, const QRect& available)
{
    // 22 from the right edge and 14 below the top of the available area.
    return QRect(available.x() + available.width() - width - 22, available.y() + 14, width, plateHeight);
}

void X11Toasts::makePanel()
{
    panel = std::make_unique<Panel>();
    // Unmanaged: no window manager layer puts it below a full-screen window, it never gets the focus
    // and it shows on every workspace.
    panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                    | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    // Mapped without asking the window manager for focus (Qt sets _NET_WM_USER_TIME to 0).
    panel->setProperty("_q_showWithoutActivating", true);
    QSurfaceFormat format = panel->format();
    format.setAlphaBufferSize(8);
    panel->setFormat(format);
    panel->setGeometry(0, 0, 320, 42);
}

void X11Toasts::setNotificationType()
{
    xcb_connection_t* c = x11.connection();
    if (!c || !panel)
        return;
    // What an override-redirect notice is, for compositors that draw or animate by type.
    const xcb_atom_t type = x11.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(panel->winId()),
                        x11.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    xcb_flush(c);
}

void X11Toasts::watchStacking(bool on)
{
    xcb_connection_t* c = x11.connection();
    if (!c)
        return;
    x11.scheduleDispatch();
    // This connection's other selections on the root stay as they are.
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, x11.root()), nullptr);
    if (!attributes)
        return;
    uint32_t mask = attributes->your_event_mask;
    std::free(attributes);
    mask = on ? (mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY) : (mask & ~uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY));
    xcb_change_window_attributes(c, x11.root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

xcb_window_t X11Toasts::topLevelOf(xcb_window_t window)
{
    xcb_connection_t* c = x11.connection();
    // A window manager's frame around the window is the root's child that stacks.
    for (int depth = 0; depth < 16; ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return XCB_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == x11.root() || parent == XCB_NONE)
            return window;
        window = parent;
    }
    return XCB_NONE;
}

void X11Toasts::restack()
{
    restackQueued = false;
    xcb_connection_t* c = x11.connection();
    if (!c || !panel || !panel->isVisible())
        return;
    x11.scheduleDispatch();
    const auto toast = static_cast<xcb_window_t>(panel->winId());

    QSet<xcb_window_t> own;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        if (window != panel.get() && window->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            own.insert(topLevelOf(static_cast<xcb_window_t>(window->winId())));
    }

    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x11.root()), nullptr);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    // From the top down: the program's own windows and other override-redirect windows (menus,
    // other notices) may stay above the toast; the first mapped window of another program is the
    // one the toast goes directly above.
    // Every program keeps unmapped windows among the root's children, so the questions go out at once.
    std::vector<xcb_get_window_attributes_cookie_t> cookies(static_cast<size_t>(count));
    for (int i = count - 1; i >= 0; --i)
        cookies[size_t(i)] = xcb_get_window_attributes(c, children[i]);
    int toastAt = -1;
    int target = -1;
    int lowestOwn = -1;
    for (int i = count - 1; i >= 0; --i) {
        if (children[i] == toast)
            toastAt = i;
        if (children[i] == toast || target >= 0) {
            xcb_discard_reply(c, cookies[size_t(i)].sequence);
            continue;
        }
        auto* attributes = xcb_get_window_attributes_reply(c, cookies[size_t(i)], nullptr);
        if (!attributes)
            continue;
        const bool candidate = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect;
        std::free(attributes);
        if (!candidate)
            continue;
        if (own.contains(children[i]))
            lowestOwn = i;
        else
            target = i;
    }
    const xcb_window_t sibling = target >= 0 ? children[target] : lowestOwn >= 0 ? children[lowestOwn] : XCB_NONE;
    const bool inPlace = target >= 0 ? toastAt == target + 1
                         : lowestOwn >= 0 ? toastAt == lowestOwn - 1
                                          : toastAt == count - 1;
    std::free(tree);
    if (inPlace)
        return;

    uint32_t values[2];
    uint16_t mask = XCB_CONFIG_WINDOW_STACK_MODE;
    int n = 0;
    if (sibling != XCB_NONE) {
        mask |= XCB_CONFIG_WINDOW_SIBLING;
        values[n++] = sibling;
    }
    values[n++] = target >= 0 || sibling == XCB_NONE ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, toast, mask, values);
    xcb_flush(c);
}

bool X11Toasts::compositorRunning()
{
    xcb_connection_t* c = x11.connection();
    if (!c)
        return false;
    // A compositing manager owns this selection for the screen it composites (the first, as for
    // everything here).
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x11.atom("_NET_WM_CM_S0")), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

QList<QRect> X11Toasts::plateShape(int width, int height, double radius)
{
    // Row by row, the pixels whose centres lie inside the rounded plate.
    QList<QRect> rows;
    for (int y = 0; y < height; ++y) {
        const double centre = y + 0.5;
        const double fromCorner = std::max({0.0, radius - centre, centre - (height - radius)});
        const double inset = radius - std::sqrt(std::max(0.0, radius * radius - fromCorner * fromCorner));
        const int left = static_cast<int>(std::lround(inset));
        if (width - 2 * left > 0)
            rows.append(QRect(left, y, width - 2 * left, 1));
    }
    return rows;
}

void X11Toasts::shapeToPlate()
{
    xcb_connection_t* c = x11.connection();
    if (!c || !panel || !x11.hasExtension("SHAPE"))
        return;
    const auto window = static_cast<xcb_window_t>(panel->winId());
    if (compositorRunning()) {
        // The compositor blends the plate's soft edge and its clear corners with what lies below.
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
    } else {
        // Without one the server shows the clear corners of a window with an alpha channel as black:
        // the window is cut to the plate instead, in device pixels.
        const qreal ratio = panel->devicePixelRatio();
        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect& row : plateShape(static_cast<int>(std::lround(panel->width() * ratio)),
                                           static_cast<int>(std::lround(plateHeight * ratio)), plateRadius * ratio)) {
            rectangles.push_back({static_cast<int16_t>(row.x()), static_cast<int16_t>(row.y()),
                                  static_cast<uint16_t>(row.width()), static_cast<uint16_t>(row.height())});
        }
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, window, 0, 0,
                             static_cast<uint32_t>(rectangles.size()), rectangles.data());
    }
    // Done before the window is mapped or redrawn on Qt's connection.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void X11Toasts::show(const QString& message, const QString& symbol, ToastTint tint, double duration)
{
    hideTimer.stop();
    if (!panel)
        makePanel();

    const QColor colour = toastTintColor(tint);
    const qreal ratio = panel->devicePixelRatio();
    QPixmap image = SymbolIcons::tinted(symbol, QSize(symbolSize, symbolSize) * ratio, colour);
    image.setDevicePixelRatio(ratio);
    panel->plate = Plate{message, image, colour};

    const int width = plateWidth(panel->plate.fittingWidth());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->setGeometry(plateFrame(width, screen->availableGeometry()));
    // A notice replacing the shown one at the same size is drawn afresh too.
    panel->update();

    const bool shown = panel->isVisible();
    if (!shown) {
        panel->create();
        // Qt made the window on its own connection; the requests about it below go on another.
        if (xcb_connection_t* qt = x11.qtConnection())
            std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
        setNotificationType();
        watchStacking(true);
    }
    shapeToPlate();
    if (!shown)
        panel->show();
    restack();
    hideTimer.start(std::max(0, static_cast<int>(std::lround(duration * 1000))));
}
