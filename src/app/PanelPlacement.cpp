#include "PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {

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

DesignRect showFrame(DesignPoint mouse, QSizeF size, const DesignRect& v)
{
    const double w = size.width();
    const double h = size.height();
    // std::max last, so a panel larger than the visible frame keeps the left and bottom margins.
    const double x = std::max(v.x + 14, std::min(mouse.x - 0.35 * w, v.maxX() - w - 14));
    const double y = std::max(v.y + 14, std::min(mouse.y - h + 42, v.maxY() - h - 14));
    return {x, y, w, h};
}

DesignRect resizeFrame(const DesignRect& current, QSizeF newSize, std::optional<DesignRect> visibleFrame)
{
    const double w = newSize.width();
    const double h = newSize.height();
    DesignRect candidate{current.x, current.y - (h - current.h), w, h};
    if (!visibleFrame)
        return candidate;
    const DesignRect& v = *visibleFrame;
    candidate.x = std::max(v.x + 12, std::min(current.x, v.maxX() - w - 12));
    candidate.y = std::max(v.y + 12, std::min(candidate.y, v.maxY() - h - 12));
    return candidate;
}

QSizeF panelSize(bool compact)
{
    return compact ? QSizeF(960, 580) : QSizeF(1180, 720);
}

QSizeF contentMinimumSize(bool compact)
{
    return compact ? QSizeF(940, 560) : QSizeF(1160, 700);
}

}  // namespace PanelPlacement
