#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

// The panel's placement rules are stated in the desktop's "design space": origin at the bottom left of
// the primary screen, y growing upwards. Qt's global coordinates have their origin at the top left
// with y growing downwards. Everything is computed in design space and converted exactly once, here.
namespace PanelPlacement {

struct DesignRect {
    double x = 0;  // minX
    double y = 0;  // minY (the bottom edge)
    double w = 0;
    double h = 0;
    double maxX() const { return x + w; }
    double maxY() const { return y + h; }
    friend bool operator==(const DesignRect&, const DesignRect&) = default;
};

struct DesignPoint {
    double x = 0;
    double y = 0;
};

// Flips about the bottom edge of the primary screen, which is where design space has y = 0.
class DesignSpace {
public:
    explicit DesignSpace(double primaryScreenBottom) : bottom(primaryScreenBottom) {}
    DesignPoint fromQt(QPointF p) const { return {p.x(), bottom - p.y()}; }
    DesignRect fromQt(const QRectF& r) const { return {r.x(), bottom - (r.y() + r.height()), r.width(), r.height()}; }
    QRectF toQt(const DesignRect& r) const { return {r.x, bottom - (r.y + r.h), r.w, r.h}; }

private:
    double bottom;
};

struct Screen {
    DesignRect frame;
    DesignRect visibleFrame;
};

// Point-in-rectangle tests of the two kinds the rules use: the mouse test counts the top edge in and
// the bottom edge out (a pointer on the top pixel row has y == maxY), the plain one the other way round.
bool mouseInRect(DesignPoint p, const DesignRect& r);
bool pointInRect(DesignPoint p, const DesignRect& r);

// The first screen whose frame holds the mouse, else the main screen (index 0 of `screens` is not
// assumed to be the main one); nothing when there are no screens at all.
std::optional<Screen> screenUnderMouse(DesignPoint mouse, const QList<Screen>& screens,
                                       std::optional<Screen> mainScreen);

// Where the panel of the mode goes when shown: the pointer 35 % of the width from its left edge and 42
// points below its top edge, kept 14 points inside the visible frame. On a screen too small for it the
// panel is shrunk to fit, never below smallestFittedSize(); what still does not fit is given up at the
// right and bottom, so that the top-left corner with the search field stays on the screen.
DesignRect showFrame(DesignPoint mouse, bool compact, const DesignRect& visibleFrame);

// A mode switch keeps the top-left corner and pulls the panel 12 points inside the visible frame,
// fitting it as a showing does; without a screen the new size is used unclamped.
DesignRect resizeFrame(const DesignRect& current, bool compact, std::optional<DesignRect> visibleFrame);

QSizeF panelSize(bool compact);
// The smallest the window content may be made in the mode (the panel's size less the room it leaves).
QSizeF contentMinimumSize(bool compact);
// The smallest the panel is made to fit a screen too small for the content's minimum size: the lists
// give up height, every control stays whole and apart in every state.
QSizeF smallestFittedSize(bool compact);
// The window's minimum size once placed at `placed`: the content's, or the placed size where a small
// screen made it smaller, so that the window manager keeps the window inside the screen.
QSize minimumSizeAt(bool compact, QSize placed);

}  // namespace PanelPlacement
