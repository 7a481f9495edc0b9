#pragma once

#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"
#include "ui/PebblerQml.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const QString& text, std::ostream* out);

#include <memory>

// The window content over a store on the fake platform, shown in an offscreen view.
class WindowTest : public ::testing::Test {
protected:
    static constexpr int kSettleDeadlineMs = 30000;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("pebbler.conf")), QSettings::IniFormat);
    }

    void TearDown() override
    {
        view.reset();
        store.reset();
        settings.reset();
    }

    PebblerStore& startStore()
    {
        store = std::make_unique<PebblerStore>(fake.platform(), home.path(), settings.get());
        return *store;
    }

    // Loads the window content into a panel-sized view and shows it.
    QQuickItem* showWindow(QSize size = {960, 580})
    {
        if (!store)
            startStore();
        view = std::make_unique<QQuickView>();
        registerPebblerQml(*view->engine(), *store);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(pebblerMainViewUrl());
        for (const QQmlError& error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        view->resize(size);
        view->show();
        settle();
        return view->rootObject();
    }

    // Gives the event loop `ms`, then waits until the window has settled: no image still decoding, no
    // animation running, and every shown item where it was in the frame before. A slow or loaded
    // machine (a sanitizer build, a parallel build beside the tests) takes longer; it must not fail
    // a test that looks at the layout too early.
    void settle(int ms = 30)
    {
        spin(ms);
        if (!view || !view->rootObject())
            return;
        QDeadlineTimer deadline(kSettleDeadlineMs);
        QList<QRectF> before;
        while (!deadline.hasExpired()) {
            view->grabWindow(); // polishes every layout and renders a frame, as the screen would
            QList<QRectF> now;
            bool busy = false;
            shownGeometry(view->contentItem(), now, busy);
            for (QObject* object : view->rootObject()->findChildren<QObject*>()) {
                if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool())
                    busy = true;
            }
            if (!busy && now == before)
                return;
            before = std::move(now);
            spin(10);
        }
        ADD_FAILURE() << "the window did not settle within " << kSettleDeadlineMs << " ms";
    }

    static void spin(int ms)
    {
        QDeadlineTimer deadline(ms);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (!deadline.hasExpired());
    }

    // Where every shown item is, and whether an image is still on its way.
    static void shownGeometry(QQuickItem* item, QList<QRectF>& out, bool& loading)
    {
        if (!item->isVisible())
            return;
        out.append(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
        constexpr int kImageLoading = 2; // QQuickImageBase::Loading
        if (item->inherits("QQuickImageBase") && item->property("status").toInt() == kImageLoading)
            loading = true;
        for (QQuickItem* child : item->childItems())
            shownGeometry(child, out, loading);
    }

    template <typename Predicate>
    static bool spinUntil(Predicate done, int timeoutMs = 3000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // The engine asks the platform again on its expiry tick and takes its answer, so the fake platform
    // says the same as the store.
    void setAccessibility(bool trusted)
    {
        fake.permissions.accessibility = trusted;
        store->setHasAccessibilityPermission(trusted);
    }

    // Secrets copied just now: the engine removes an unpinned secret 60 s after its last copy, which a
    // slow run of a long test would otherwise reach.
    void refreshSecrets()
    {
        QList<ClipItem> items = store->items();
        for (ClipItem& item : items) {
            if (item.isSecret)
                item.lastCopiedAt = PebblerStore::currentTime();
        }
        store->setItems(items);
    }

    // Searches the visual tree: rows and pills made by views have no QObject parent.
    QQuickItem* find(const QString& objectName) const { return findIn(view->rootObject(), objectName); }

    static QQuickItem* findIn(QQuickItem* item, const QString& objectName)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == objectName)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, objectName))
                return found;
        }
        return nullptr;
    }

    // Visible sections of the content stack, top to bottom.
    QStringList visibleSections() const
    {
        QStringList names;
        auto* stack = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("sections"));
        for (QQuickItem* child : stack->childItems()) {
            if (child->isVisible())
                names.append(child->objectName());
        }
        return names;
    }

    QString writePng(const QString& name, QSize size, QColor color)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.drawRect(image.rect().adjusted(4, 4, -5, -5));
        painter.drawText(image.rect(), Qt::AlignCenter, name);
        painter.end();
        const QString path = home.filePath(name + QStringLiteral(".png"));
        image.save(path);
        return path;
    }

    static ClipItem textClip(const QString& id, const QString& text, const QString& category = QStringLiteral("text"),
                             const QString& app = QStringLiteral("Editor"))
    {
        const double now = PebblerStore::currentTime();
        const bool secret = category == QLatin1String("secret");
        // A secret is fresh, so the engine's 60-second expiry does not remove it during the test.
        return ClipItem(id, text, app, app.toLower(), now - 90, secret ? now : now - 90, 1, false, secret, false,
                        category);
    }

    // The window as the README pictures show it, as a user sees it (X11 with XTEST needs no permission,
    // so no banner): every kind of clip, two of them queued and a status line.
    void startStoreWithEveryKindOfClip()
    {
        fake.permissions.accessibility = true;
        startStore();
        store->setItems(fixtureHistory());
        store->setPasteQueueIds({"text1", "link1"});
        store->setStatusBanner(QStringLiteral("📋 Copied 42 chars from Firefox · ✨ cleaned"));
    }

    // One clip of every category, with pinned, queued and cleaned ones, newest first.
    QList<ClipItem> fixtureHistory()
    {
        const double now = PebblerStore::currentTime();
        QList<ClipItem> items;
        ClipItem image = textClip("img1", "Screenshot", "image", "Firefox");
        image.imagePath = writePng("shot-1", {1280, 720}, QColor(40, 90, 160));
        image.ocrText = QStringLiteral("Pull request #42 · Add a clipboard inspector\nAll checks have passed");
        image.windowTitle = QStringLiteral("Pull request #42");
        image.imageDimensions = QStringLiteral("1280×720 px · 84 KB");
        image.lastCopiedAt = now - 20;
        items.append(image);

        ClipItem code = textClip("code1", "for (auto& clip : history)\n    render(clip);\n", "code", "Kate");
        code.isPinned = true;
        items.append(code);

        ClipItem link = textClip("link1", "https://example.org/releases/pebbler", "link", "Firefox");
        link.wasCleaned = true;
        items.append(link);

        items.append(textClip("secret1", "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB", "secret", "Terminal"));

        ClipItem file = textClip("file1", "quarterly-report.pdf", "file", "Files");
        file.filePath = home.filePath(QStringLiteral("quarterly-report.pdf"));
        items.append(file);

        ClipItem text = textClip("text1",
                                 "Meeting moved to Thursday at 10:00.\nBring the draft of the release notes and the "
                                 "screenshots for the new window.",
                                 "text", "Mail");
        text.wasCleaned = true;
        text.isPinned = true;
        items.append(text);

        ClipItem image2 = textClip("img2", "Screenshot", "image", "Shotwell");
        image2.imagePath = writePng("shot-2", {640, 960}, QColor(150, 60, 120));
        image2.lastCopiedAt = now - 3600 * 3;
        items.append(image2);

        for (int i = 0; i < 8; ++i) {
            ClipItem more = textClip(QStringLiteral("more%1").arg(i),
                                     QStringLiteral("Note %1: follow up with the team about item %1").arg(i), "text",
                                     i % 2 ? "Slack" : "Notes");
            more.lastCopiedAt = now - 86400.0 * (i + 1);
            items.append(more);
        }
        return items;
    }

    QTemporaryDir home;
    FakePlatform fake;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<PebblerStore> store;
    std::unique_ptr<QQuickView> view;
};
