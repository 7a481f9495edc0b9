/*
 * Tests the hot key centre and the HUD against fakes. Both are reached through shared(), so what
 * one test sets stays for the next: the hot key tests install their own keys, and the HUD test
 * unbinds its toasts. A press travels from the fake through the centre into the event queue and
 * reaches the callback only when the queue is processed, which needs the application object made
 * in main.
 */
#include "GlobalHotkeyCenter.h"
#include "PebblerHUD.h"
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

namespace {

// Handles the events already pending, which delivers a queued press.
void processQueued()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

TEST(GlobalHotkeyCenter, RegistersTheNineKeysInOrderAndLogsEachWithItsStatus)
{
    FakeHotKeys keys;
    keys.refuse(8, 2304, 10); // Command+Option+C held elsewhere
    // The capture must start before install, which prints the log lines.
    testing::internal::CaptureStdout();
    GlobalHotkeyCenter::shared().install(keys);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "[Pebbler] Registered hotkey ID=1 keyCode=8 mods=768 -> status=0\n"
                   "[Pebbler] Registered hotkey ID=8 keyCode=9 mods=768 -> status=0\n"
                   "[Pebbler] Registered hotkey ID=9 keyCode=8 mods=2304 -> status=10\n"
                   "[Pebbler] Registered hotkey ID=2 keyCode=9 mods=4352 -> status=0\n"
                   "[Pebbler] Registered hotkey ID=3 keyCode=9 mods=4864 -> status=0\n"
                   "[Pebbler] Registered hotkey ID=4 keyCode=9 mods=6144 -> status=0\n"
                   "[Pebbler] Registered hotkey ID=5 keyCode=99 mods=0 -> status=0\n"
                   "[Pebbler] Registered hotkey ID=6 keyCode=99 mods=768 -> status=0\n"
                   "[Pebbler] Registered hotkey ID=7 keyCode=15 mods=6912 -> status=0\n");
    // Statuses follow the order of registration, not the ids: ID=9 is registered third, so its 10
    // stands at index 2.
    EXPECT_EQ(GlobalHotkeyCenter::shared().statuses(), (QList<int>{0, 0, 10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(keys.registrations.size(), 9);
}

TEST(GlobalHotkeyCenter, DeliversOnALaterTurnToTheCallbackSetAtThatTime)
{
    FakeHotKeys keys;
    GlobalHotkeyCenter& center = GlobalHotkeyCenter::shared();
    QList<quint32> first;
    QList<quint32> second;
    center.onHotKey = [&](quint32 id) { first.append(id); };
    testing::internal::CaptureStdout();
    center.install(keys);
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(keys.press(8));
    EXPECT_TRUE(first.isEmpty()); // not from inside the dispatch
    // Swapped while the press is still queued. The id must reach the second list only, which shows
    // that the callback is looked up at delivery.
    center.onHotKey = [&](quint32 id) { second.append(id); };
    processQueued();
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second, QList<quint32>{8});

    // The callback refers to this test's local lists and the centre outlives them, so it must not
    // stay set.
    center.onHotKey = nullptr;
    ASSERT_TRUE(keys.press(5));
    processQueued(); // dropped without a callback
    EXPECT_EQ(second, QList<quint32>{8});
}

TEST(PebblerHUD, ForwardsNoticesWithTheirDefaultsToTheBoundService)
{
    FakeToasts toasts;
    PebblerHUD& hud = PebblerHUD::shared();
    hud.show("dropped"); // nothing bound yet
    hud.bind(&toasts);
    hud.show("✨ Clean Paste (Already Clean)");
    hud.show("Paste Queue is empty", "tray", ToastTint::Orange, 2.5);
    // The HUD outlives the local toasts object, so the pointer is cleared before the test ends.
    // The notice after it is dropped, and the count stays at two.
    hud.bind(nullptr);
    hud.show("dropped too");
    ASSERT_EQ(toasts.shown.size(), 2);
    // Only the message was passed for this one; the symbol, tint and 1.15 are the defaults of
    // show.
    EXPECT_EQ(toasts.shown[0], (FakeToasts::Shown{"✨ Clean Paste (Already Clean)", "sparkles", ToastTint::Cyan, 1.15}));
    EXPECT_EQ(toasts.shown[1], (FakeToasts::Shown{"Paste Queue is empty", "tray", ToastTint::Orange, 2.5}));
}

int main(int argc, char** argv)
{
    // Must exist before the tests run, since queued presses are delivered through its event
    // processing.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
