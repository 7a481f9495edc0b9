#include "platform/x11/X11Toasts.h"

#include "platform/SymbolIcons.h"
#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A symbol drawn in one colour: ids are "<symbol name>/<rrggbb>".
class TintedSymbolProvider final : public QQuickImageProvider {
public:
    TintedSymbolProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) { }

    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(16, 16);
        const QPixmap pixmap = SymbolIcons::tinted(id.section('/', 0, 0), wanted,
                                                   QColor(QStringLiteral("#") + id.section('/', 1, 1)));
        if (size)
            *size = pixmap.size();
        return pixmap;
    }
};

constexpr char plateQml[] = R"(
import QtQuick
Rectangle {
    id: plate
    property string message
    property string symbolSource
    property color tint
    // What the content needs: the stack with its padding of 14 on each side.
    readonly property real fittingWidth: 14 + symbol.width + 8 + label.implicitWidth + 14
    color: Qt.rgba(0, 0, 0, 0.86)
    radius: 18
    clip: true
    Row {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Image {
            id: symbol
            width: 16; height: 16
            sourceSize: Qt.size(16, 16)
            source: plate.symbolSource
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            text: plate.message
            color: "white"
            // The design's 12.5 points are pixels here, like every other size of the plate.
            font.pixelSize: 13
            font.bold: true
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            width: Math.max(0, Math.min(implicitWidth, plate.width - 28 - symbol.width - 8))
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 18
        border.width: 1.2
        border.color: Qt.rgba(plate.tint.r, plate.tint.g, plate.tint.b, 0.6)
    }
}
)";

} // namespace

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

X11Toasts::~X11Toasts()
{
    panel.reset();
    engine.reset();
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
    engine = std::make_unique<QQmlEngine>();
    engine->addImageProvider("pebblersymbol", new TintedSymbolProvider);
    panel = std::make_unique<QQuickWindow>();
    // Unmanaged: no window manager layer puts it below a full-screen window, it never gets the focus
    // and it shows on every workspace.
    panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                    | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    // Mapped without asking the window manager for focus (Qt sets _NET_WM_USER_TIME to 0).
    panel->setProperty("_q_showWithoutActivating", true);
    panel->setColor(Qt::transparent);
    panel->setGeometry(0, 0, 320, 42);

    QQmlComponent component(engine.get());
    component.setData(plateQml, QUrl("qrc:/pebbler/toast.qml"));
    plate = qobject_cast<QQuickItem*>(component.create());
    if (!plate) {
        qWarning("toast: %s", qPrintable(component.errorString()));
        return;
    }
    plate->setParentItem(panel->contentItem());
    plate->setParent(panel->contentItem());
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

void X11Toasts::show(const QString& message, const QString& symbol, ToastTint tint, double duration)
{
    hideTimer.stop();
    if (!panel)
        makePanel();
    if (!plate)
        return;

    const QColor colour = toastTintColor(tint);
    plate->setProperty("message", message);
    plate->setProperty("tint", colour);
    plate->setProperty("symbolSource", QStringLiteral("image://pebblersymbol/%1/%2")
                                           .arg(symbol, colour.name().mid(1)));

    const int width = plateWidth(plate->property("fittingWidth").toDouble());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->setGeometry(plateFrame(width, screen->availableGeometry()));
    plate->setSize(QSizeF(width, plateHeight));

    if (!panel->isVisible()) {
        panel->create();
        // Qt made the window on its own connection; the requests about it below go on another.
        if (xcb_connection_t* qt = x11.qtConnection())
            std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
        setNotificationType();
        watchStacking(true);
        panel->show();
    }
    restack();
    hideTimer.start(std::max(0, static_cast<int>(std::lround(duration * 1000))));
}
