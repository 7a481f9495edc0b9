#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Whether the user has moved the pointer over a window since the window last showed. Tool tips wait
// for it: a window that appears under a still pointer, with a button under it, is not the user
// pointing at the button. The pointer counts as moved once it leaves the place on the screen where
// the window first saw it, so the window moving or resizing under it (a mode switch) moves nothing.
class PointerWatch : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool moved READ moved NOTIFY movedChanged)

public:
    using QObject::QObject;

    QWindow* window() const { return watched; }
    void setWindow(QWindow* window);
    bool moved() const { return hasMoved; }

signals:
    void windowChanged();
    void movedChanged();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void seenAt(QPointF global, bool motion);
    void restart();

    QPointer<QWindow> watched;
    std::optional<QPointF> restingAt;
    bool hasMoved = false;
};
