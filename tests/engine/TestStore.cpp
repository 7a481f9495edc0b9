/*
 * Checks how a PebblerStore starts up and how it reacts to settings, timers, app activations, hot
 * keys and QML. The fakes and settings are prepared before start(), because the store reads them
 * while it is built. Activations and registered key presses are delivered on a later turn of the
 * event loop, so tests first check that nothing has happened yet and then spin until it does.
 * Calling start() a second time gives a new store that loads what the earlier one saved.
 */
#include "EngineFixture.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>

using Store = EngineTest;

TEST_F(Store, FirstStartHasStartValuesStoresBothSwitchesAndWritesNoHistory)
{
    // The two permissions get opposite values, so a store that mixed them up would fail below.
    fake.permissions.accessibility = false;
    fake.permissions.screenCapture = true;
    PebblerStore& s = start();

    EXPECT_TRUE(s.items().isEmpty());
    EXPECT_TRUE(s.pasteQueueIds().isEmpty());
    EXPECT_TRUE(s.selectedId().isEmpty());
    EXPECT_EQ(s.activeFilter(), "all");
    EXPECT_TRUE(s.searchQuery().isEmpty());
    EXPECT_FALSE(s.autoScrubOnCopy());
    EXPECT_FALSE(s.autoUnwrapOnCopy());
    EXPECT_FALSE(s.spaceLatchActive());
    EXPECT_TRUE(s.isCompactPopupMode());
    EXPECT_EQ(s.focusTrigger(), 0);
    EXPECT_FALSE(s.hasAccessibilityPermission());
    EXPECT_TRUE(s.hasScreenRecordingPermission());
    EXPECT_EQ(s.statusBanner(), "Ready · Cmd+Shift+V or Cmd+Shift+C Popup · Ctrl+Cmd+V Clean Paste · F3 Space Latch");

    settings->sync();
    // A missing key would give an invalid QVariant, which differs from false, so this proves that
    // the start wrote the value.
    EXPECT_EQ(settings->value("Pebbler.autoScrubOnCopy"), QVariant(false));
    EXPECT_EQ(settings->value("Pebbler.autoUnwrapOnCopy"), QVariant(false));

    EXPECT_TRUE(QFileInfo(storageFolder()).isDir());
    EXPECT_EQ(modeOf(storageFolder()), 0700u);
    EXPECT_FALSE(historyFileExists());
    EXPECT_EQ(&PebblerStore::shared(), &s);
    EXPECT_EQ(PebblerStore::live(), &s);
}

TEST_F(Store, SwitchesComeFromSettingsAndEveryAssignmentNotifiesAndWritesBack)
{
    settings->setValue("Pebbler.autoScrubOnCopy", true);
    settings->setValue("Pebbler.autoUnwrapOnCopy", false);
    // Brings the file up to date before its inode is read; a write still pending here would look
    // like one made by the store.
    settings->sync();
    // QSettings writes a new file and renames it into place, so a write changes the inode.
    const auto fileId = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(settings->fileName()).constData(), &st);
        return st.st_ino;
    };
    const ino_t written = fileId();
    PebblerStore& s = start();
    EXPECT_TRUE(s.autoScrubOnCopy());
    EXPECT_FALSE(s.autoUnwrapOnCopy());
    // Assigning what the settings already hold leaves the file alone: every start assigns both.
    settings->sync();
    EXPECT_EQ(fileId(), written);

    QSignalSpy changed(&s, &PebblerStore::autoScrubOnCopyChanged);
    QSignalSpy willChange(&s, &PebblerStore::objectWillChange);
    // The key is removed behind the store's back, and the store is then assigned the value it
    // already has. A setter that skipped equal values would neither signal nor restore the key.
    settings->remove("Pebbler.autoScrubOnCopy");
    s.setAutoScrubOnCopy(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(willChange.count(), 1);
    EXPECT_EQ(settings->value("Pebbler.autoScrubOnCopy"), QVariant(true));

    QSignalSpy banner(&s, &PebblerStore::statusBannerChanged);
    s.setStatusBanner(s.statusBanner());
    EXPECT_EQ(banner.count(), 1);
}

TEST_F(Store, WhatIsOnTheClipboardAtStartIsNotCapturedButTheNextCopyIsByTheTimer)
{
    fake.pasteboard.copyString("there before the start");
    PebblerStore& s = start();
    fake.pasteboard.setChangeCount(fake.pasteboard.changeCount());
    // Passes when the 600 ms run out: the text from before the start must not turn into a clip.
    ASSERT_FALSE(spinUntil([&] { return !s.items().isEmpty(); }, 600));

    fake.pasteboard.copyString("copied later");
    // Nothing here calls the poll, so the clip can arrive through the store's own timer alone.
    ASSERT_TRUE(spinUntil([&] { return !s.items().isEmpty(); }, 2000));
    ASSERT_EQ(s.items().size(), 1);
    EXPECT_EQ(s.items().first().text, "copied later");
}

TEST_F(Store, SelectsTheNewestLoadedClipAtStart)
{
    start();
    // The first store serves to write a history file, newest clip first; the second one loads it
    // and has to select B.
    store->setItems({textClip("B", "newest"), textClip("A", "older")});
    store->saveToDisk();
    PebblerStore& s = start();
    EXPECT_EQ(s.selectedId(), "B");
}

TEST_F(Store, ActivationsOfOtherAppsBecomeThePreviousAppButNeverPebblerItself)
{
    PebblerStore& s = start();
    const RunningApp editor{"Editor", "editor", 42, 7};
    // An app without a bundle id is still a valid app to return to.
    const RunningApp noBundle{"Tool", "", 43, 8};
    const RunningApp self{"Pebbler", "com.orvane.pebbler", 44, 9};

    fake.workspace.simulateActivation(editor);
    EXPECT_FALSE(s.previousActiveApp.has_value()) << "stored on a later turn of the main loop, not within the call";
    ASSERT_TRUE(spinUntil([&] { return s.previousActiveApp == editor; }, 1000));

    fake.workspace.simulateActivation(self);
    // Delivery is late, so a check right after the call would prove nothing. The 50 ms let the
    // activation arrive and be ignored.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(s.previousActiveApp, editor);

    fake.workspace.simulateActivation(noBundle);
    EXPECT_TRUE(spinUntil([&] { return s.previousActiveApp == noBundle; }, 1000));
}

TEST_F(Store, ExpiryTickAssignsPermissionFlagsOnlyWhenTheyChange)
{
    PebblerStore& s = start();
    QSignalSpy accessibility(&s, &PebblerStore::hasAccessibilityPermissionChanged);
    QSignalSpy screen(&s, &PebblerStore::hasScreenRecordingPermissionChanged);
    // The sweep's tick checks both permissions; wait for one that found them unchanged.
    const int checks = fake.permissions.screenCaptureChecks;
    // A higher count proves that a tick has run since the spies were attached, so the zeros below
    // are not just a matter of looking too early.
    ASSERT_TRUE(spinUntil([&] { return fake.permissions.screenCaptureChecks > checks; }, 10000));
    EXPECT_EQ(accessibility.count(), 0);
    EXPECT_EQ(screen.count(), 0);

    // One of the two permissions changes, so the signal of the other must stay silent.
    fake.permissions.accessibility = false;
    ASSERT_TRUE(spinUntil([&] { return !s.hasAccessibilityPermission(); }, 3000));
    EXPECT_EQ(accessibility.count(), 1);
    EXPECT_EQ(screen.count(), 0);
}

TEST_F(Store, WindowHotKeysToggleTheWindowAndUnknownIdsDoNothing)
{
    PebblerStore& s = start();
    s.handleHotKey(1); // no callback set yet: skipped without harm

    int toggles = 0;
    s.onToggleWindowRequested = [&] { ++toggles; };
    // These three ids share one action, so three presses make three toggles.
    for (quint32 id : {1u, 8u, 9u})
        s.handleHotKey(id);
    EXPECT_EQ(toggles, 3);

    // Through the registry: the nine keys are registered and a press arrives on a later loop turn.
    EXPECT_EQ(fake.hotKeys.registrations.size(), 9);
    ASSERT_TRUE(fake.hotKeys.press(8));
    // The press has been accepted but not yet delivered, so the count is still 3.
    EXPECT_EQ(toggles, 3);
    EXPECT_TRUE(spinUntil([&] { return toggles == 4; }, 1000));

    const QString banner = s.statusBanner();
    // 0 and 10 lie just outside the registered ids 1 to 9, and the last one is far beyond them.
    for (quint32 id : {0u, 10u, 4000000000u})
        s.handleHotKey(id);
    EXPECT_EQ(toggles, 4);
    EXPECT_EQ(s.statusBanner(), banner);
    EXPECT_TRUE(fake.keyEvents.posted.isEmpty());
}

TEST_F(Store, ConstructionRegistersTheNineHotKeysInOrderAndPressesReachTheOperations)
{
    fake.hotKeys.refuse(8, 2304, 10); // Command+Option+C held by another client
    PebblerStore& s = start();

    // The order of the rows is part of the check. The third row ends in 10, the refusal set up
    // above, and the six keys after it must still be registered.
    const QList<FakeHotKeys::Registration> expected{
        {1, 8, 768, 0},  {8, 9, 768, 0},  {9, 8, 2304, 10}, {2, 9, 4352, 0},  {3, 9, 4864, 0},
        {4, 9, 6144, 0}, {5, 99, 0, 0},   {6, 99, 768, 0},  {7, 15, 6912, 0},
    };
    EXPECT_EQ(fake.hotKeys.registrations, expected);

    // F3 reaches the latch, and its notice goes through the toast to this platform.
    ASSERT_TRUE(fake.hotKeys.press(5));
    ASSERT_TRUE(spinUntil([&] { return s.spaceLatchActive(); }, 2000));
    ASSERT_FALSE(fake.toasts.shown.isEmpty());
    EXPECT_EQ(fake.toasts.shown.last().message, "␣ Space LATCHED (Tap F3 to Release)");
    // Releases the latch, so that the next press would latch again and show a toast if it were
    // delivered.
    s.forceReleaseSpaceLatch(true);

    // Once the store is gone a press that was already on its way does nothing.
    ASSERT_TRUE(fake.hotKeys.press(5));
    // The store goes away before the event loop turns, while the press is still waiting.
    store.reset();
    // Counted after the store is gone, so a toast shown during its destruction would not disturb
    // the comparison.
    const qsizetype shown = fake.toasts.shown.size();
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(fake.toasts.shown.size(), shown);
}

TEST_F(Store, QmlSeesClipsAsMapsWithoutAbsentOptionalFields)
{
    PebblerStore& s = start();
    ClipItem image = textClip("I", "🖼 label");
    image.category = "image";
    image.imagePath = "/tmp/x.png";
    s.setItems({image});

    const QVariantList list = s.property("items").toList();
    ASSERT_EQ(list.size(), 1);
    const QVariantMap map = list.first().toMap();
    EXPECT_EQ(map.value("id"), QVariant("I"));
    EXPECT_EQ(map.value("imagePath"), QVariant("/tmp/x.png"));
    // An empty optional has to be left out of the map rather than stored as an empty value.
    EXPECT_FALSE(map.contains("ocrText"));
    EXPECT_EQ(PebblerStore::fromVariantMap(map), image);

    ClipItem changed = image;
    changed.text = "renamed";
    // Goes through the property as QML does, with a list of maps that the store must turn back
    // into clips.
    EXPECT_TRUE(s.setProperty("items", QVariantList{PebblerStore::toVariantMap(changed)}));
    EXPECT_EQ(s.items().first(), changed);
}

TEST(StoreDeathTest, ASecondLiveStoreIsAProgrammingError)
{
    // This style runs the test binary afresh for the death check instead of continuing in a bare
    // fork, which matters when threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir home;
    QSettings settings(home.filePath("pebbler.conf"), QSettings::IniFormat);
    FakePlatform fake;
    // Has to stay alive across the next statement, since it is the first store that makes the
    // second one an error.
    PebblerStore first(fake.platform(), home.path(), &settings);
    EXPECT_DEATH(PebblerStore(fake.platform(), home.path(), &settings), "second store");
}
