#pragma once

#include "platform/Platform.h"

#include <QObject>
#include <QRect>
#include <QTimer>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

// The toast: one reusable Qt Quick window that never takes focus, lets clicks through, stays above
// other windows and shows on every workspace. Made on the first show, hidden when its time is up.
class X11Toasts final : public QObject, public Toasts {
    Q_OBJECT
public:
    X11Toasts();
    ~X11Toasts() override;

    void show(const QString& message, const QString& symbol, ToastTint tint, double duration) override;

    // The plate's width for a content of `fittingWidth`: 8 more, clamped to 180…520.
    static int plateWidth(double fittingWidth);
    // Where the plate goes in the available area of the screen (Qt's top-left origin).
    static QRect plateFrame(int width, const QRect& availableGeometry);

    static constexpr int plateHeight = 40;

    // The window once made (for tests); nullptr before the first show.
    QQuickWindow* window() const { return panel.get(); }

private:
    void makePanel();
    void markSticky();

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> panel;
    QQuickItem* plate = nullptr; // owned by panel's content item
    QTimer hideTimer;
};
