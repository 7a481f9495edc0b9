#include "PebblerFloatingPanel.h"

#include <QGuiApplication>
#include <QMouseEvent>

#include <xcb/xcb.h>

#include <array>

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

}  // namespace

PebblerFloatingPanel::PebblerFloatingPanel(QSize size)
{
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

void PebblerFloatingPanel::applyWindowManagerHints()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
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

bool PebblerFloatingPanel::event(QEvent* event)
{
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
