#include "platform/x11/X11Toasts.h"

#include "platform/SymbolIcons.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <cmath>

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

X11Toasts::X11Toasts()
{
    hideTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the notice stays its full time.
    hideTimer.setTimerType(Qt::PreciseTimer);
    connect(&hideTimer, &QTimer::timeout, this, [this] {
        if (panel)
            panel->hide();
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
    panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                    | Qt::WindowDoesNotAcceptFocus);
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

void X11Toasts::markSticky()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !panel)
        return;
    xcb_connection_t* c = x11->connection();
    auto intern = [c](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return atom;
    };
    const auto window = static_cast<xcb_window_t>(panel->winId());
    // Set while unmapped, the window manager takes these as the initial state; Qt adds its own to them.
    const xcb_atom_t states[] = {intern("_NET_WM_STATE_STICKY"), intern("_NET_WM_STATE_SKIP_TASKBAR"),
                                 intern("_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 3, states);
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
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
        markSticky();
        panel->show();
    }
    panel->raise();
    hideTimer.start(std::max(0, static_cast<int>(std::lround(duration * 1000))));
}
