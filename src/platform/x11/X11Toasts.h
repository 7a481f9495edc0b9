#pragma once

#include "platform/Platform.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTimer>

#include <memory>

#include <xcb/xproto.h>

class QPainter;
class QWindow;
class X11Connection;

// The toast: one reusable window that never takes focus, lets clicks through and shows on
// every workspace. Made on the first show, hidden when its time is up.
//
// It stacks above every other program's window, full-screen ones included, and below the program's
// own windows (the studio panel covers it where they overlap). A window manager puts a focused
// full-screen window above every window it manages, so the toast is not managed (override-redirect)
// and keeps its place itself: while it is shown, every restack of the screen's windows places it
// again directly above the highest window of another program.
class X11Toasts final : public QObject, public Toasts {
    Q_OBJECT
public:
    explicit X11Toasts(X11Connection& x11);
    ~X11Toasts() override;

    void show(const QString& message, const QString& symbol, ToastTint tint, double duration) override;

    // The plate's width for a content of `fittingWidth`: 8 more, clamped to 180…520.
    static int plateWidth(double fittingWidth);
    // Where the plate goes in the available area of the screen (Qt's top-left origin).
    static QRect plateFrame(int width, const QRect& availableGeometry);

    static constexpr int plateHeight = 40;
    static constexpr double plateRadius = 18;
    // The rows of pixels a `width` × `height` plate with corners of `radius` covers (device pixels):
    // the window's shape where no compositing manager draws its clear corners.
    static QList<QRect> plateShape(int width, int height, double radius);

    // What one notice draws: a nearly black rounded plate edged in the tint, the tinted symbol and
    // the message on one line, cut short with an ellipsis where the plate ends.
    struct Plate {
        QString message;
        QPixmap symbol; // 16 × 16 (in device-independent pixels)
        QColor tint;

        // What the content needs: the symbol and the message with a padding of 14 on each side.
        double fittingWidth() const;
        // Draws the plate `width` wide at the painter's origin over what is there.
        void paint(QPainter& painter, int width) const;
    };

    // The window once made (for tests); nullptr before the first show.
    QWindow* window() const;

private:
    void makePanel();
    void setNotificationType();
    void watchStacking(bool on);
    bool compositorRunning();
    void shapeToPlate();
    void restack();
    xcb_window_t topLevelOf(xcb_window_t window);

    X11Connection& x11;
    bool restackQueued = false;

    class Panel;
    std::unique_ptr<Panel> panel;
    QTimer hideTimer;
};
