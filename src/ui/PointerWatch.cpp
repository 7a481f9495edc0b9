/*
 * Filters the events of one window to learn whether the pointer has moved since it showed. The
 * first position seen becomes the resting place, and a later motion to another position sets the
 * flag until restart().
 */
#include "ui/PointerWatch.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include <utility>

void PointerWatch::setWindow(QWindow* window)
{
    if (window == watched)
        return;
    // The QPointer is null if the old window was already destroyed.
    if (watched)
        watched->removeEventFilter(this);
    watched = window;
    if (watched)
        watched->installEventFilter(this);
    restart();
    emit windowChanged();
}

bool PointerWatch::eventFilter(QObject* object, QEvent* event)
{
    if (object != watched)
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        restart();
        break;
    case QEvent::Enter:
        seenAt(static_cast<QEnterEvent*>(event)->globalPosition(), false);
        break;
    case QEvent::MouseMove:
        seenAt(static_cast<QMouseEvent*>(event)->globalPosition(), true);
        break;
    default:
        break;
    }
    // The events are only observed; returning true would keep them from the window.
    return false;
}

void PointerWatch::seenAt(QPointF global, bool motion)
{
    if (hasMoved)
        return;
    // The first place seen: where the pointer entered, or the first motion report if no entry came.
    if (!restingAt) {
        restingAt = global;
        return;
    }
    // After entering at (10, 10), a motion report at (10, 10) is ignored and one at (11, 10)
    // counts.
    if (!motion || global == *restingAt)
        return;
    hasMoved = true;
    emit movedChanged();
}

void PointerWatch::restart()
{
    restingAt.reset();
    if (std::exchange(hasMoved, false))
        emit movedChanged();
}
