#include "PanelPlacement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

using namespace PanelPlacement;

namespace PanelPlacement {
void PrintTo(const DesignRect& r, std::ostream* out)
{
    *out << r.w << " x " << r.h << " at " << r.x << ", " << r.y;
}
}  // namespace PanelPlacement

namespace {

const DesignRect kVisible{0, 0, 1920, 1050};  // a 1920 x 1080 screen with a 30-point bar at the top

TEST(PanelPlacement, ShowPlacesThePanelAroundThePointerInsideTheVisibleFrame)
{
    struct Case {
        const char* name;
        DesignPoint mouse;
        bool compact;
        DesignRect visible;
        DesignRect expected;
    };
    const Case cases[] = {
        // 0.35 x 960 = 336 left of the pointer, top edge 42 above it.
        {"middle of a large screen", {1280, 720}, true, {0, 0, 2560, 1440}, {944, 182, 960, 580}},
        {"studio size in the middle", {1280, 720}, false, {0, 0, 2560, 1440}, {867, 42, 1180, 720}},
        {"top right corner", {1920, 1050}, true, kVisible, {1920 - 960 - 14, 1050 - 580 - 14, 960, 580}},
        {"near the bottom edge", {600, 20}, true, kVisible, {264, 14, 960, 580}},
        {"bottom left corner", {0, 0}, true, kVisible, {14, 14, 960, 580}},
        {"offset visible frame", {2000, 500}, true, {1920, 40, 1280, 984}, {1920 + 14, 40 + 14, 960, 580}},
        // Screens too small for the panel with its margins: it is shrunk, never below 940 x 500 and
        // 1160 x 640, and keeps its top-left corner with the search field on the screen. 960 x 540 is a
        // 1920 x 1080 screen at a scale of 2.
        {"screen too small", {400, 300}, false, {0, 0, 800, 600}, {0, -40, 1160, 640}},
        {"960 x 540", {480, 270}, true, {0, 0, 960, 540}, {14, 14, 940, 512}},
        {"960 x 540, panel at the bottom", {900, 30}, true, {0, 24, 960, 516}, {14, 26, 940, 500}},
        {"960 x 540, panel at the top", {10, 500}, true, {0, 0, 960, 516}, {14, 2, 940, 500}},
        {"960 x 540, studio", {480, 270}, false, {0, 0, 960, 540}, {0, -100, 1160, 640}},
        // A laptop's 1366 x 768 with a 27-point bar: the studio loses 7 points of height, nothing else.
        {"1366 x 741, studio", {683, 370}, false, {0, 0, 1366, 741}, {172, 14, 1180, 713}},
        // Both fit without their margins: the left and top edges keep what margin there is room for.
        {"room for the smallest size only", {600, 300}, false, {0, 0, 1170, 650}, {10, 0, 1160, 640}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(showFrame(c.mouse, c.compact, c.visible), c.expected) << c.name;
    }
}

TEST(PanelPlacement, ResizeKeepsTheTopLeftCornerAndPullsBackTwelvePointsInside)
{
    struct Case {
        const char* name;
        DesignRect current;
        bool compact;
        std::optional<DesignRect> visible;
        DesignRect expected;
    };
    const Case cases[] = {
        // Grows to the right and downwards: the top edge stays at 880.
        {"room to grow", {100, 300, 960, 580}, false, kVisible, {100, 160, 1180, 720}},
        {"would leave at the right", {900, 300, 960, 580}, false, kVisible, {1920 - 1180 - 12, 160, 1180, 720}},
        {"would leave at the bottom", {100, 50, 960, 580}, false, kVisible, {100, 12, 1180, 720}},
        {"shrinks back to compact", {100, 160, 1180, 720}, true, kVisible, {100, 300, 960, 580}},
        {"no screen: unclamped", {900, 50, 960, 580}, false, std::nullopt, {900, -90, 1180, 720}},
        // On a 960 x 540 screen, both ways: the top edge stays, the size is the mode's fitted one.
        {"to studio on a small screen", {14, 14, 940, 512}, false, DesignRect{0, 0, 960, 540}, {0, -100, 1160, 640}},
        {"to compact on a small screen", {0, -100, 1160, 640}, true, DesignRect{0, 0, 960, 540}, {12, 12, 940, 516}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resizeFrame(c.current, c.compact, c.visible), c.expected) << c.name;
    }
}

// Screens as X reports them (Qt's coordinates, the primary first), a panel taking a strip of some, the
// pointer at each corner, at the middle of each edge and in the middle of each screen, both modes, then
// Tab and Tab again: the panel is on the screen under the pointer, inside its usable area wherever the
// smallest size it is shrunk to fits there, with its top-left corner on it always, never shrunk needlessly.
TEST(PanelPlacement, ThePanelStaysInTheUsableAreaOfTheScreenUnderThePointer)
{
    struct Layout {
        const char* name;
        QList<std::pair<QRectF, QRectF>> screens;  // frame, available area
    };
    const Layout layouts[] = {
        {"1920 x 1080", {{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}},
        {"1920 x 1080, panel at the bottom", {{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1052)}}},
        {"1920 x 1080 at 2x", {{QRectF(0, 0, 960, 540), QRectF(0, 0, 960, 540)}}},
        {"1920 x 1080 at 2x, panel at the top", {{QRectF(0, 0, 960, 540), QRectF(0, 14, 960, 526)}}},
        {"1920 x 1080 at 2x, panel at the left", {{QRectF(0, 0, 960, 540), QRectF(30, 0, 930, 540)}}},
        {"1366 x 768, bar at the top", {{QRectF(0, 0, 1366, 768), QRectF(0, 27, 1366, 741)}}},
        {"1280 x 720", {{QRectF(0, 0, 1280, 720), QRectF(0, 0, 1280, 720)}}},
        {"two at 2x side by side",
         {{QRectF(0, 0, 960, 540), QRectF(0, 0, 960, 526)}, {QRectF(960, 0, 960, 540), QRectF(960, 0, 960, 540)}}},
        {"large left, small right",
         {{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050)}, {QRectF(1920, 0, 1024, 768), QRectF(1920, 0, 1024, 768)}}},
        {"small left, large right",
         {{QRectF(0, 0, 1024, 768), QRectF(0, 0, 1024, 740)}, {QRectF(1024, 0, 1920, 1080), QRectF(1024, 0, 1920, 1080)}}},
    };
    const auto fits = [](QSizeF size, const DesignRect& v, double margin) {
        return size.width() + 2 * margin <= v.w && size.height() + 2 * margin <= v.h;
    };
    for (const Layout& layout : layouts) {
        const DesignSpace space(layout.screens.first().first.bottom());
        QList<Screen> screens;
        for (const auto& [frame, available] : layout.screens)
            screens.append({space.fromQt(frame), space.fromQt(available)});
        for (const Screen& screen : screens) {
            const QRectF f = space.toQt(screen.frame).adjusted(1, 1, -1, -1);
            for (const QPointF pointer : {f.topLeft(), f.topRight(), f.bottomLeft(), f.bottomRight(), f.center(),
                                          QPointF(f.center().x(), f.top()), QPointF(f.center().x(), f.bottom()),
                                          QPointF(f.left(), f.center().y()), QPointF(f.right(), f.center().y())}) {
                const DesignPoint mouse = space.fromQt(pointer);
                const std::optional<Screen> under = screenUnderMouse(mouse, screens, screens.first());
                ASSERT_TRUE(under);
                ASSERT_EQ(under->frame, screen.frame);
                const DesignRect& v = screen.visibleFrame;
                for (const bool compact : {true, false}) {
                    const DesignRect shown = showFrame(mouse, compact, v);
                    const DesignRect switched = resizeFrame(shown, !compact, v);
                    const DesignRect back = resizeFrame(switched, compact, v);
                    const std::tuple<DesignRect, bool, double> frames[]
                        = {{shown, compact, 14}, {switched, !compact, 12}, {back, compact, 12}};
                    for (const auto& [r, mode, margin] : frames) {
                        SCOPED_TRACE(QStringLiteral("%1, pointer at %2,%3, %4, %5 at %6,%7 %8 x %9")
                                         .arg(layout.name).arg(pointer.x()).arg(pointer.y())
                                         .arg(compact ? "compact" : "studio", mode ? "compact" : "studio")
                                         .arg(r.x).arg(r.y).arg(r.w).arg(r.h).toStdString());
                        const QSizeF wanted = panelSize(mode);
                        const QSizeF minimum = smallestFittedSize(mode);
                        EXPECT_TRUE(r.w >= minimum.width() && r.w <= wanted.width());
                        EXPECT_TRUE(r.h >= minimum.height() && r.h <= wanted.height());
                        EXPECT_TRUE(!fits(wanted, v, margin) || QSizeF(r.w, r.h) == wanted) << "shrunk with room to spare";
                        EXPECT_GE(r.x, v.x) << "left edge off the usable area";
                        EXPECT_LE(r.maxY(), v.maxY()) << "top edge off the usable area";
                        EXPECT_TRUE(minimum.width() > v.w || r.maxX() <= v.maxX()) << "right edge off the usable area";
                        EXPECT_TRUE(minimum.height() > v.h || r.y >= v.y) << "bottom edge off the usable area";
                    }
                }
            }
        }
    }
}

TEST(PanelPlacement, ScreenUnderMouseCountsTheTopRowInAndTheBottomRowOut)
{
    const Screen left{{0, 0, 1920, 1080}, kVisible};
    const Screen right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}};
    const QList<Screen> screens{left, right};

    EXPECT_EQ(screenUnderMouse({2000, 500}, screens, left)->frame, right.frame);
    EXPECT_EQ(screenUnderMouse({100, 1080}, screens, right)->frame, left.frame) << "top row belongs to the screen";
    EXPECT_EQ(screenUnderMouse({100, 0}, screens, right)->frame, right.frame) << "y == minY falls to the main screen";
    EXPECT_EQ(screenUnderMouse({1920, 10}, screens, left)->frame, right.frame) << "left edge belongs to the screen";
    EXPECT_FALSE(screenUnderMouse({5000, 5000}, screens, std::nullopt));

    EXPECT_TRUE(pointInRect({100, 0}, left.frame));
    EXPECT_FALSE(pointInRect({100, 1080}, left.frame));
}

TEST(PanelPlacement, QtCoordinatesRoundTripThroughDesignSpace)
{
    // Primary screen 1920 x 1080 at Qt's origin, a second one above it (negative Qt y).
    const DesignSpace space(1080);
    EXPECT_EQ(space.fromQt(QRectF(0, 30, 1920, 1050)), (DesignRect{0, 0, 1920, 1050}));
    EXPECT_EQ(space.fromQt(QRectF(0, -1024, 1280, 1024)), (DesignRect{0, 1080, 1280, 1024}));
    const QRectF r(123, -456, 960, 580);
    EXPECT_EQ(space.toQt(space.fromQt(r)), r);

    // In Qt terms the compact panel's top edge is 42 pixels above the pointer and its left edge 336 left.
    const QPointF pointerQt(1000, 300);
    const DesignPoint p = space.fromQt(pointerQt);
    EXPECT_EQ(p.y, 780);
    const QRectF placed = space.toQt(showFrame(p, true, space.fromQt(QRectF(0, 0, 1920, 1080))));
    EXPECT_EQ(placed.top(), pointerQt.y() - 42);
    EXPECT_EQ(placed.left(), pointerQt.x() - 336);
}

}  // namespace
