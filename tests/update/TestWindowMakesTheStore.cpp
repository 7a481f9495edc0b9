// The update store belongs to the window: none exists, so no release check can run, until the window
// has been shown once, also when the window was made ready before; then exactly one.
#include "KeelUpdateStore.h"
#include "PebblerAppDelegate.h"
#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

TEST(WindowMakesTheStore, NoUpdateStoreBeforeTheFirstShowingEvenWhenPreloadedThenExactlyOne)
{
    QTemporaryDir home;
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    FakePlatform fake;
    QSettings settings(home.filePath(QStringLiteral("pebbler.conf")), QSettings::IniFormat);
    PebblerStore store(fake.platform(), home.path(), &settings);
    PebblerAppDelegate delegate(QStringList{QStringLiteral("pebbler")});
    delegate.applicationDidFinishLaunching();
    QCoreApplication::processEvents();
    EXPECT_EQ(KeelUpdateStore::instances(), 0);
    delegate.preloadStudioWindow();
    ASSERT_NE(delegate.panel(), nullptr);
    QTest::qWait(50);
    EXPECT_EQ(KeelUpdateStore::instances(), 0);

    // With the first frame on the screen.
    delegate.showStudioWindow();
    EXPECT_TRUE(QTest::qWaitFor([] { return KeelUpdateStore::instances() == 1; }));
    delegate.hideStudioWindow();
    delegate.showStudioWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(KeelUpdateStore::instances(), 1);
}
