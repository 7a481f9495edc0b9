#include "KeelUpdatePresenter.h"
#include "UpdateTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pebbler_UpdatePlugin)

TEST(UpdatePresenter, DerivesTheBannerAndStripValuesFromTheStoreState)
{
    EXPECT_TRUE(KeelUpdatePresenter::bannerPresent(true, QStringLiteral("1.2")));
    EXPECT_FALSE(KeelUpdatePresenter::bannerPresent(true, QVariant())); // out of date without a version: no banner
    EXPECT_FALSE(KeelUpdatePresenter::bannerPresent(false, QStringLiteral("1.2")));
    EXPECT_EQ(KeelUpdatePresenter::badgeText(QStringLiteral("0.9.0"), QStringLiteral("1.2")), QStringLiteral("OUT OF DATE · v0.9.0 → v1.2"));
    EXPECT_EQ(KeelUpdatePresenter::message(QStringLiteral("Pebbler"), QStringLiteral("1.2"), QStringLiteral("Notes."), true),
              QStringLiteral("Pebbler v1.2 is ready"));
    EXPECT_EQ(KeelUpdatePresenter::message(QStringLiteral("Pebbler"), QStringLiteral("1.2"), QStringLiteral("Notes."), false),
              QStringLiteral("Pebbler v1.2 update available · Notes."));
    EXPECT_EQ(KeelUpdatePresenter::messageFontSize(true), 10.5);
    EXPECT_EQ(KeelUpdatePresenter::messageFontSize(false), 11.0);
    EXPECT_TRUE(KeelUpdatePresenter::statusTextPresent(QStringLiteral("Up to date (v1.0)"), false));
    EXPECT_FALSE(KeelUpdatePresenter::statusTextPresent(QStringLiteral("Out of date: v2 available (you have v1)"), true));
    EXPECT_FALSE(KeelUpdatePresenter::statusTextPresent(QString(), false));
    EXPECT_EQ(KeelUpdatePresenter::checkButtonTitle(true), QStringLiteral("Checking..."));
    EXPECT_EQ(KeelUpdatePresenter::checkButtonTitle(false), QStringLiteral("Check for Updates"));
}

namespace {

// Loads the section the way the window does: through its module.
void loadSection(QQuickView& view, const QTemporaryDir& dir)
{
    const QString wrapper = dir.filePath(QStringLiteral("Window.qml"));
    writeFile(wrapper, "import QtQuick\nimport Pebbler.Update\nKeelUpdateSection {}\n");
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setSource(QUrl::fromLocalFile(wrapper));
}

QString textOf(QObject* root, const char* name)
{
    QObject* item = root->findChild<QObject*>(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

bool shown(QObject* root, const char* name)
{
    auto* item = root->findChild<QQuickItem*>(QString::fromLatin1(name));
    return item && item->isVisible();
}

} // namespace

TEST(UpdateSection, ShowsTheBannerOnlyWhileANewerReleaseIsKnownAndFollowsTheStore)
{
    KeelUpdateConfig simulated = testConfig(deadSite());
    simulated.arguments = {QStringLiteral("--simulate-out-of-date")};
    OpenedURLs opened;
    KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"), simulated);

    QQuickView view;
    view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&store)}, {QStringLiteral("compact"), true}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QTemporaryDir dir;
    loadSection(view, dir);
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.resize(640, 80);
    QQuickItem* section = view.rootObject();

    EXPECT_TRUE(shown(section, "updateBanner"));
    EXPECT_EQ(textOf(section, "badgeText"), QStringLiteral("OUT OF DATE · v1.0 → v0.9.9"));
    EXPECT_EQ(textOf(section, "messageText"), QStringLiteral("Pebbler v0.9.9 is ready"));
    EXPECT_TRUE(shown(section, "updateNowButton"));
    EXPECT_TRUE(shown(section, "whatsNewButton"));
    EXPECT_FALSE(shown(section, "updatingText"));
    // Out of date: the strip holds only its button, although the simulation wrote a status text.
    EXPECT_FALSE(shown(section, "statusText"));
    EXPECT_EQ(textOf(section, "checkButton"), QStringLiteral("Check for Updates"));

    section->setProperty("compact", false);
    EXPECT_TRUE(textOf(section, "messageText").startsWith(QStringLiteral("Pebbler v0.9.9 update available · ")));

    // A manual check that reaches nothing: "Checking..." while it runs, then up to date in the strip, while
    // the simulated release stays known.
    bool done = false;
    store.checkForUpdates(false, [&done] { done = true; });
    EXPECT_EQ(textOf(section, "checkButton"), QStringLiteral("Checking..."));
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_EQ(textOf(section, "checkButton"), QStringLiteral("Check for Updates"));
    EXPECT_TRUE(shown(section, "updateBanner"));

    // "What's New" opens the product's downloads section.
    QMetaObject::invokeMethod(section->findChild<QObject*>(QStringLiteral("whatsNewButton")), "clicked");
    EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(simulated.siteAddress + QStringLiteral("/pebbler#downloads"))});
}

TEST(UpdateSection, WithoutANewerReleaseTheStripStandsAlone)
{
    OpenedURLs opened;
    KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"), testConfig({}));
    QQuickView view;
    view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&store)}});
    QTemporaryDir dir;
    loadSection(view, dir);
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    QQuickItem* section = view.rootObject();
    auto* strip = section->findChild<QQuickItem*>(QStringLiteral("updateStatusStrip"));
    ASSERT_TRUE(strip);

    EXPECT_FALSE(shown(section, "updateBanner"));
    EXPECT_FALSE(shown(section, "statusText")); // nothing written yet
    EXPECT_EQ(section->implicitHeight(), strip->implicitHeight()); // no room or spacing for the absent banner

    bool done = false;
    store.checkForUpdates(false, [&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_TRUE(shown(section, "statusText"));
    EXPECT_EQ(textOf(section, "statusText"), QStringLiteral("Up to date (v1.0)"));
}
