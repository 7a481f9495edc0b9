#include "PanelPlacement.h"

#include <gtest/gtest.h>

using namespace PanelPlacement;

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
        // Larger than the visible frame allows: the left and bottom margins win.
        {"screen too small", {400, 300}, false, {0, 0, 800, 600}, {14, 14, 1180, 720}},
        {"offset visible frame", {2000, 500}, true, {1920, 40, 1280, 984}, {1920 + 14, 40 + 14, 960, 580}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(showFrame(c.mouse, panelSize(c.compact), c.visible), c.expected) << c.name;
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resizeFrame(c.current, panelSize(c.compact), c.visible), c.expected) << c.name;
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
    const QRectF placed = space.toQt(showFrame(p, panelSize(true), space.fromQt(QRectF(0, 0, 1920, 1080))));
    EXPECT_EQ(placed.top(), pointerQt.y() - 42);
    EXPECT_EQ(placed.left(), pointerQt.x() - 336);
}

}  // namespace
