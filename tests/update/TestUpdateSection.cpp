/*
 * Covers the update section at two levels: the presenter's static functions, which turn store
 * state into texts and flags, and the QML section itself, loaded in a view and bound to a live
 * store. The view tests hand the store over as an initial property, load a small wrapper document,
 * then find items by object name and read their properties. Network answers arrive only while
 * events are processed, so a test has to wait for the store before it reads a result. Each test
 * declares its store ahead of the view, so the store outlives the items bound to it.
 */
#include "KeelUpdatePresenter.h"
#include "UpdateTestSupport.h"

#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

// For a statically linked module this reference makes the linker keep the plugin; without it the
// import in the wrapper document could fail at run time, although everything compiles.
Q_IMPORT_QML_PLUGIN(Pebbler_UpdatePlugin)

TEST(UpdatePresenter, DerivesTheBannerAndStripValuesFromTheStoreState)
{
    // The banner needs both the out-of-date flag and a version; each of the next two checks takes
    // one of them away.
    EXPECT_TRUE(KeelUpdatePresenter::bannerPresent(true, QStringLiteral("1.2")));
    EXPECT_FALSE(KeelUpdatePresenter::bannerPresent(true, QVariant())); // out of date without a version: no banner
    EXPECT_FALSE(KeelUpdatePresenter::bannerPresent(false, QStringLiteral("1.2")));
    // The installed version comes first and the available one second, both without a "v": the
    // function adds that itself.
    EXPECT_EQ(KeelUpdatePresenter::badgeText(QStringLiteral("0.9.0"), QStringLiteral("1.2")), QStringLiteral("OUT OF DATE · v0.9.0 → v1.2"));
    // The last argument is the compact form, which drops the notes; the full form appends them
    // after the dot.
    EXPECT_EQ(KeelUpdatePresenter::message(QStringLiteral("Pebbler"), QStringLiteral("1.2"), QStringLiteral("Notes."), true),
              QStringLiteral("Pebbler v1.2 is ready"));
    EXPECT_EQ(KeelUpdatePresenter::message(QStringLiteral("Pebbler"), QStringLiteral("1.2"), QStringLiteral("Notes."), false),
              QStringLiteral("Pebbler v1.2 update available · Notes."));
    // Both sizes are exact in binary floating point, so plain equality holds. Rounded to whole
    // pixels, 10.5 and 11.0 both become 11, the size the view test expects in either form.
    EXPECT_EQ(KeelUpdatePresenter::messageFontSize(true), 10.5);
    EXPECT_EQ(KeelUpdatePresenter::messageFontSize(false), 11.0);
    // A status text counts only when it is not empty and the store is not out of date, as the
    // banner then carries the news.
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
    // The caller's folder holds the wrapper, so it has to exist while the view loads it.
    const QString wrapper = dir.filePath(QStringLiteral("Window.qml"));
    // The section is the root object of the wrapper, so the view's initial properties reach it
    // directly. They have to be set before this function runs, since setSource creates the object.
    writeFile(wrapper, "import QtQuick\nimport Pebbler.Update\nKeelUpdateSection {}\n");
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setSource(QUrl::fromLocalFile(wrapper));
}

QString textOf(QObject* root, const char* name)
{
    // A missing item yields a visible marker instead of an empty string, so a renamed object fails
    // the comparison with a telling message.
    QObject* item = root->findChild<QObject*>(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

bool shown(QObject* root, const char* name)
{
    // isVisible also takes hidden parents into account, and it works although the view is never
    // put on the screen. A missing item counts as not shown.
    auto* item = root->findChild<QQuickItem*>(QString::fromLatin1(name));
    return item && item->isVisible();
}

} // namespace

TEST(UpdateSection, ShowsTheBannerOnlyWhileANewerReleaseIsKnownAndFollowsTheStore)
{
    KeelUpdateConfig simulated = testConfig(deadSite());
    // The argument alone supplies the newer release, while the dead site keeps any real manifest
    // out. The simulated 0.9.9 is lower than the installed 1.0, so the banner has to follow the
    // store's state as given.
    simulated.arguments = {QStringLiteral("--simulate-out-of-date")};
    OpenedURLs opened;
    KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"), simulated);

    QQuickView view;
    // The variant carries a pointer, so the section watches this very store and later changes
    // reach it through its bindings.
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

    // Switching the form on the live item shows that the message is bound and not just set once.
    // Only the start is compared, because the notes after it come from the simulation.
    section->setProperty("compact", false);
    EXPECT_TRUE(textOf(section, "messageText").startsWith(QStringLiteral("Pebbler v0.9.9 update available · ")));

    // A manual check that reaches nothing: "Checking..." while it runs, then up to date in the strip, while
    // the simulated release stays known.
    bool done = false;
    store.checkForUpdates(false, [&done] { done = true; });
    // Read before any event is processed, so the store has to enter the checking state inside the
    // call itself.
    EXPECT_EQ(textOf(section, "checkButton"), QStringLiteral("Checking..."));
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_EQ(textOf(section, "checkButton"), QStringLiteral("Check for Updates"));
    EXPECT_TRUE(shown(section, "updateBanner"));

    // "What's New" opens the product's downloads section.
    QMetaObject::invokeMethod(section->findChild<QObject*>(QStringLiteral("whatsNewButton")), "clicked");
    // The recorder stands in for the browser. Comparing the entire list also shows that neither
    // the simulation nor the failed check opened an address.
    EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(simulated.siteAddress + QStringLiteral("/pebbler#downloads"))});
}

TEST(UpdateSection, WithoutANewerReleaseTheStripStandsAlone)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    // The manifest offers the version already installed, so the check succeeds and finds nothing
    // newer.
    server.put(QStringLiteral("releases/versions.json"), manifestJson(QStringLiteral("1.0"), QStringLiteral("https://x/1.0.zip")));
    OpenedURLs opened;
    KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"),
                          testConfig(server.site()));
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
    // The strip can show its text only after this check has written one, so the wait comes before
    // the two expectations.
    store.checkForUpdates(false, [&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_TRUE(shown(section, "statusText"));
    EXPECT_EQ(textOf(section, "statusText"), QStringLiteral("Up to date (v1.0)"));
}

namespace {

// The width the text takes when drawn character for character in the item's own font.
qreal plainWidth(QQmlEngine& engine, QQuickItem* text)
{
    // The reference item lives in the same engine and takes over font and text, so only the text
    // format can make its width differ. Were markup interpreted in the tested item,
    // "<b>faster</b>" would shrink to "faster" and measure less.
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nText { textFormat: Text.PlainText }", QUrl());
    // create() hands ownership to the caller, hence the smart pointer.
    std::unique_ptr<QObject> reference(component.create());
    reference->setProperty("font", text->property("font"));
    reference->setProperty("text", text->property("text"));
    return reference->property("implicitWidth").toReal();
}

// Keeps the view, the folder with its wrapper document and the root item together for one loaded
// section. The view owns the root, which stays null when loading fails, so a test has to assert it
// before calling item().
struct Section {
    QQuickView view;
    QTemporaryDir dir;
    QQuickItem* root = nullptr;

    Section(KeelUpdateStore& store, bool compact)
    {
        view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&store)}, {QStringLiteral("compact"), compact}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        loadSection(view, dir);
        view.resize(900, 80);
        root = view.rootObject();
    }
    QQuickItem* item(const char* name) const { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); }
};

} // namespace

TEST(UpdateSection, ManifestTextIsShownAsWrittenInPixelSizesLikeTheWindow)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    // Holds both tags and entities: an item that interprets either kind would draw fewer
    // characters than were written.
    const QString notes = QStringLiteral("Paste is <b>faster</b> &amp; <i>safer</i> &lt;3");
    server.put(QStringLiteral("releases/versions.json"),
               manifestJson(QStringLiteral("2.0<b>1</b>"), QStringLiteral("https://x/p.zip"), notes));
    OpenedURLs opened;
    KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"),
                          testConfig(server.site()));
    // The test starts no check here; the store does so on its own. Waiting for the end of the
    // check as well matters, because the button would otherwise still read "Checking...".
    ASSERT_TRUE(waitFor([&] { return store.isOutOfDate() && !store.checkingForUpdates(); }));

    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "full");
        Section section(store, compact);
        ASSERT_TRUE(section.root) << section.view.errors().value(0).toString().toStdString();
        const QString message = compact ? QStringLiteral("Pebbler v2.0<b>1</b> is ready")
                                        : QStringLiteral("Pebbler v2.0<b>1</b> update available · ") + notes;
        struct Shown {
            const char* name;
            QString text;
            int pixelSize; // the sizes in points, rounded to whole pixels as everywhere in the window
        };
        // Hidden items are part of the tree too, so the progress text is checked without an
        // install, and the status text although the strip hides it while out of date.
        const Shown shown[] = {
            {"badgeText", QStringLiteral("OUT OF DATE · v1.0 → v2.0<b>1</b>"), 10},
            {"messageText", message, 11},
            {"updatingText", QStringLiteral("Updating..."), 10},
            {"checkButton", QStringLiteral("Check for Updates"), 10},
            {"statusText", store.updateStatusText(), 10},
        };
        for (const Shown& s : shown) {
            SCOPED_TRACE(s.name);
            QQuickItem* item = section.item(s.name);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->property("text").toString(), s.text);
            EXPECT_EQ(item->property("font").value<QFont>().pixelSize(), s.pixelSize);
        }
        // The text property returns the source string even when tags are interpreted, so the
        // comparison above cannot prove plain display; the width can. The other two items are left
        // out because their captions contain no manifest text.
        for (const char* name : {"badgeText", "messageText", "statusText"}) {
            SCOPED_TRACE(name);
            QQuickItem* item = section.item(name);
            EXPECT_EQ(item->property("implicitWidth").toReal(), plainWidth(*section.view.engine(), item));
        }
    }
}

TEST(UpdateSection, UpdateNowStartsTheInstallAtOnceAndTheProgressReplacesBothButtons)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    QTemporaryDir apps;
    const QString bundle = apps.filePath(QStringLiteral("Pebbler.app"));
    makeBundle(bundle, "#!/bin/sh\n");
    const QString url = server.site() + QStringLiteral("/Pebbler-2.0.zip");
    server.put(QStringLiteral("releases/versions.json"), manifestJson(QStringLiteral("2.0"), url));
    // Holding the download stops the install midway. Otherwise the 404 could arrive before the
    // progress state has been read.
    server.hold(QStringLiteral("Pebbler-2.0.zip")); // nothing served there: 404 once released
    OpenedURLs opened;
    KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"),
                          testConfig(server.site(), {}, bundle));
    ASSERT_TRUE(waitFor([&] { return store.isOutOfDate() && !store.checkingForUpdates(); }));
    Section section(store, false);
    ASSERT_TRUE(section.root) << section.view.errors().value(0).toString().toStdString();
    // Looks the item up on every call, so one created or destroyed between two checks does not
    // leave a stale pointer.
    const auto showing = [&](const char* name) { return section.item(name) && section.item(name)->isVisible(); };
    EXPECT_TRUE(showing("updateNowButton"));
    EXPECT_TRUE(showing("whatsNewButton"));
    EXPECT_FALSE(showing("updatingIndicator"));
    EXPECT_FALSE(showing("updatingText"));

    QMetaObject::invokeMethod(section.item("updateNowButton"), "clicked");
    ASSERT_TRUE(waitFor([&] { return store.installingUpdate(); }));
    // Once the request is logged, the install is waiting for the held answer, and the four checks
    // below read a steady state.
    ASSERT_TRUE(waitFor([&] { return server.requests().contains(QStringLiteral("GET /Pebbler-2.0.zip")); }));
    EXPECT_FALSE(showing("updateNowButton"));
    EXPECT_FALSE(showing("whatsNewButton"));
    EXPECT_TRUE(showing("updatingIndicator"));
    EXPECT_TRUE(showing("updatingText"));

    // The 404 ends the download, and the store turns to the download page instead. It is still out
    // of date, so both buttons come back.
    server.release(QStringLiteral("Pebbler-2.0.zip"));
    ASSERT_TRUE(waitFor([&] { return !store.installingUpdate(); }));
    EXPECT_EQ(store.updateStatusText(), QStringLiteral("Opened download page in browser."));
    EXPECT_TRUE(showing("updateNowButton"));
    EXPECT_TRUE(showing("whatsNewButton"));
    EXPECT_FALSE(showing("updatingIndicator"));
}
