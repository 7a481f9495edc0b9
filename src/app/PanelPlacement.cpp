#include "PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {

namespace {

// The length along one axis: shrunk to leave `margin` at both ends, never below the minimum.
double fittedLength(double wanted, double minimum, double room, double margin)
{
    return std::max(std::min(wanted, room - 2 * margin), std::min(minimum, wanted));
}

// The lower edge of a span of `length` near `candidate` inside [low, high] with `margin` at both ends.
// Where both margins do not fit, the end named by `keepHigh` keeps what margin it can with the span
// still inside; a span longer than the room starts at that end, so that end is always on the screen.
double placedAlong(double candidate, double length, double low, double high, double margin, bool keepHigh)
{
    if (low + margin <= high - length - margin)
        return std::clamp(candidate, low + margin, high - length - margin);
    if (keepHigh)
        return std::min(high - length, std::max(high - margin, low + length) - length);
    return std::max(low, std::min(low + margin, high - length));
}

// The panel of the mode with its top-left corner at (left, top), fitted into the visible frame: the left
// and top edges, with the search field, win over the right and bottom ones.
DesignRect fitted(double left, double top, bool compact, const DesignRect& v, double margin)
{
    const QSizeF wanted = panelSize(compact);
    const QSizeF minimum = smallestFittedSize(compact);
    const double w = fittedLength(wanted.width(), minimum.width(), v.w, margin);
    const double h = fittedLength(wanted.height(), minimum.height(), v.h, margin);
    return {placedAlong(left, w, v.x, v.maxX(), margin, false), placedAlong(top - h, h, v.y, v.maxY(), margin, true),
            w, h};
}

}  // namespace

bool mouseInRect(DesignPoint p, const DesignRect& r)
{
    return p.x >= r.x && p.x < r.maxX() && p.y > r.y && p.y <= r.maxY();
}

bool pointInRect(DesignPoint p, const DesignRect& r)
{
    return p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
}

std::optional<Screen> screenUnderMouse(DesignPoint mouse, const QList<Screen>& screens,
                                       std::optional<Screen> mainScreen)
{
    for (const Screen& s : screens) {
        if (mouseInRect(mouse, s.frame))
            return s;
    }
    return mainScreen;
}

DesignRect showFrame(DesignPoint mouse, bool compact, const DesignRect& visibleFrame)
{
    const QSizeF size = panelSize(compact);
    return fitted(mouse.x - 0.35 * size.width(), mouse.y + 42, compact, visibleFrame, 14);
}

DesignRect resizeFrame(const DesignRect& current, bool compact, std::optional<DesignRect> visibleFrame)
{
    if (!visibleFrame) {
        const QSizeF size = panelSize(compact);
        return {current.x, current.maxY() - size.height(), size.width(), size.height()};
    }
    return fitted(current.x, current.maxY(), compact, *visibleFrame, 12);
}

QSizeF panelSize(bool compact)
{
    return compact ? QSizeF(960, 580) : QSizeF(1180, 720);
}

QSizeF contentMinimumSize(bool compact)
{
    return compact ? QSizeF(940, 560) : QSizeF(1160, 700);
}

QSizeF smallestFittedSize(bool compact)
{
    return compact ? QSizeF(940, 500) : QSizeF(1160, 640);
}

QSize minimumSizeAt(bool compact, QSize placed)
{
    return contentMinimumSize(compact).toSize().boundedTo(placed);
}

}  // namespace PanelPlacement
