#include "ChildProcess.h"
#include "TwiceTheScale.h"
#include "WindowFixture.h"

#include "ui/ClipImageProvider.h"
#include "ui/Palette.h"
#include "ui/TextChunkModel.h"
#include "ui/WindowPresenter.h"
#include "ui/WindowModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QQmlProperty>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

QString text(QObject* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

TEST_F(WindowTest, SectionsFollowTheModeInOrderWithItsSpacingAndInset)
{
    fake.permissions.accessibility = true;
    startStore();
    QQuickItem* root = showWindow();
    ASSERT_TRUE(root);
    auto* stack = find("sections");
    ASSERT_TRUE(stack);

    EXPECT_EQ(visibleSections(), QStringList({"compactMaccyHeaderBar", "searchAndFilterRows", "listAndInspector",
                                              "keelUpdateSection", "footerBar"}));
    EXPECT_EQ(stack->property("spacing").toReal(), 8);
    EXPECT_EQ(stack->x(), 12);
    EXPECT_EQ(stack->y(), 12);
    EXPECT_EQ(find("inspectorAndTransformsColumn")->width(), 440);
    EXPECT_EQ(root->implicitWidth(), 940);
    EXPECT_EQ(root->implicitHeight(), 560);

    setAccessibility(false);
    store->setIsCompactPopupMode(false);
    view->resize(1180, 720);
    settle();
    EXPECT_EQ(visibleSections(),
              QStringList({"headerBar", "hotkeyAndToolsStrip", "accessibilityPermissionBanner", "searchAndFilterRows",
                           "listAndInspector", "keelUpdateSection", "footerBar"}));
    EXPECT_EQ(stack->property("spacing").toReal(), 10);
    EXPECT_EQ(stack->x(), 14);
    EXPECT_EQ(stack->y(), 14);
    EXPECT_EQ(find("inspectorAndTransformsColumn")->width(), 510);
    EXPECT_EQ(root->implicitWidth(), 1160);
    EXPECT_EQ(root->implicitHeight(), 700);
    // Only the studio shows the mode button next to the search box.
    EXPECT_TRUE(find("compactModeButton")->isVisible());

    // The banner follows the permission without a mode change.
    setAccessibility(true);
    settle();
    EXPECT_FALSE(visibleSections().contains("accessibilityPermissionBanner"));
    store->setIsCompactPopupMode(true);
    setAccessibility(false);
    settle();
    EXPECT_EQ(visibleSections().mid(0, 2), QStringList({"compactMaccyHeaderBar", "accessibilityPermissionBanner"}));
    EXPECT_FALSE(find("compactModeButton")->isVisible());
}

TEST_F(WindowTest, SearchFieldTakesFocusAtFirstDisplayAndOnEveryFocusTrigger)
{
    QQuickItem* root = showWindow();
    auto* field = find("searchField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(spinUntil([&] { return field->hasActiveFocus(); }));
    EXPECT_EQ(root->property("searchField").value<QQuickItem*>(), field);

    // Typing writes the engine's search text at once.
    for (char c : {'a', 'b', 'c'})
        QTest::keyClick(view.get(), c);
    EXPECT_EQ(store->searchQuery(), "abc");
    EXPECT_TRUE(find("clearSearchButton")->isVisible());
    store->setSearchQuery(QString());
    settle();
    EXPECT_EQ(field->property("text").toString(), "");
    EXPECT_FALSE(find("clearSearchButton")->isVisible());

    // The focus moved elsewhere (the inspector) before the window was hidden; the next showing brings it back.
    root->forceActiveFocus();
    ASSERT_FALSE(field->hasActiveFocus());
    store->setFocusTrigger(store->focusTrigger() + 1);
    EXPECT_TRUE(spinUntil([&] { return field->hasActiveFocus(); }));
}

// The field's paste keys take the platform's clipboard text, never Qt's clipboard (which would ask the
// clipboard's owner on the main thread); pasting replaces the selection and searches at once.
TEST_F(WindowTest, SearchFieldPastesThePlatformsClipboardText)
{
    showWindow();
    auto* field = find("searchField");
    ASSERT_TRUE(field);
    ASSERT_TRUE(spinUntil([&] { return field->hasActiveFocus(); }));
    QGuiApplication::clipboard()->setText(QStringLiteral("Qt's own clipboard"));
    fake.pasteboard.copyString(QStringLiteral("report"));

    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(text(field), "report");
    EXPECT_EQ(store->searchQuery(), "report");

    QTest::keyClick(view.get(), Qt::Key_Home);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    fake.pasteboard.copyString(QStringLiteral("üb"));
    QTest::keyClick(view.get(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(text(field), "übport");
    EXPECT_EQ(store->searchQuery(), "übport");
    EXPECT_EQ(field->property("cursorPosition").toInt(), 2);
}

TEST_F(WindowTest, RowsShowBadgesQueuePositionsAndMetaFromTheEngine)
{
    startStore();
    QList<ClipItem> items;
    for (int i = 0; i < 12; ++i)
        items.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("line one\nline two %1").arg(i)));
    items[1].category = QStringLiteral("code");
    items[2] = textClip(QStringLiteral("c2"), QStringLiteral("ghp_0123456789abcdefghijklmnopqrstuvwxyzAB"),
                        QStringLiteral("secret"));
    store->setItems(items);
    store->setPasteQueueIds({"c7", "c5", "c3"});
    showWindow();

    ClipListModel* rows = qvariant_cast<WindowModel*>(
                              view->engine()->property("pebblerWindowModel"))
                              ->clips();
    ASSERT_EQ(rows->rowCount(), 12);
    auto role = [&](int row, int r) { return rows->data(rows->index(row), r); };
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(role(i, ClipListModel::QuickPasteRole).toString(),
                  i < 9 ? QStringLiteral("⌘%1").arg(i + 1) : QString())
            << i;
    }
    EXPECT_EQ(role(3, ClipListModel::QueueBadgeRole).toString(), "Q#3");
    EXPECT_EQ(role(3, ClipListModel::QueueButtonRole).toString(), "Q#3");
    EXPECT_EQ(role(4, ClipListModel::QueueButtonRole).toString(), "+Q");
    EXPECT_EQ(role(0, ClipListModel::SizeTextRole).toString(), "· 19 chars · 2 ln");
    EXPECT_TRUE(role(1, ClipListModel::IsCodeRole).toBool());
    EXPECT_TRUE(role(2, ClipListModel::IsSecretRole).toBool());
    EXPECT_FALSE(role(2, ClipListModel::TitleRole).toString().contains("0123456789abcdef"));

    // Nothing selected by id: the first row is drawn selected.
    store->setSelectedId(QString());
    settle();
    EXPECT_TRUE(role(0, ClipListModel::SelectedRole).toBool());

    // The queue follows the engine: after a removal the clip reads "+Q" again.
    store->setPasteQueueIds({"c7", "c5"});
    EXPECT_EQ(role(3, ClipListModel::QueueButtonRole).toString(), "+Q");
    EXPECT_EQ(role(5, ClipListModel::QueueBadgeRole).toString(), "Q#2");

    // Row widgets carry the same values.
    QQuickItem* row = find("clipRow_c0");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property("quickPaste").toString(), "⌘1");
    EXPECT_TRUE(row->property("selected").toBool());
}

TEST_F(WindowTest, ListUpdatesInPlaceAndScrollsToTheSelection)
{
    startStore();
    QList<ClipItem> items;
    for (int i = 0; i < 300; ++i) {
        items.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("clip number %1").arg(i)));
        items.last().isPinned = i % 5 == 0;
    }
    store->setItems(items);
    showWindow();
    auto* list = find("clipList");
    ASSERT_TRUE(list);
    const qreal top = list->property("originY").toReal();
    EXPECT_EQ(list->property("contentY").toReal(), top);
    QObject* scroll = list->parentItem()->findChild<QObject*>(QStringLiteral("scrollAnimation"));
    ASSERT_TRUE(scroll);
    const auto scrolling = [&] { return scroll->property("running").toBool(); };

    // The list moves in a short animation; its place is judged once that has stopped.
    store->setSelectedId(QStringLiteral("c199"));
    ASSERT_TRUE(spinUntil([&] { return !scrolling() && list->property("contentY").toReal() != top; }));
    const qreal scrolled = list->property("contentY").toReal();
    EXPECT_GT(scrolled, 1000);
    QQuickItem* row = find("clipRow_c199");
    ASSERT_TRUE(row);
    // The row sits near the vertical middle of the list.
    const QPointF centre = row->mapToItem(list, QPointF(0, row->height() / 2));
    EXPECT_NEAR(centre.y(), list->height() / 2, row->height());

    // A value no row carries scrolls nothing.
    store->setSelectedId(QStringLiteral("nope"));
    settle(150);
    EXPECT_FALSE(scrolling());
    EXPECT_EQ(list->property("contentY").toReal(), scrolled);

    // A capture puts one clip on top without rebuilding the rows below: the list keeps its place.
    items.prepend(textClip(QStringLiteral("new"), QStringLiteral("fresh capture")));
    store->setItems(items);
    settle();
    EXPECT_NEAR(list->property("contentY").toReal(), scrolled, 80);
    EXPECT_EQ(find("clipRow_c199"), row);

    // A search, and a filter, show their rows from the top, the first one whole, wherever the list was.
    for (const auto& narrow : std::initializer_list<std::function<void()>>{
             [&] { store->setSearchQuery(QStringLiteral("clip number 1")); },
             [&] { store->setActiveFilter(QStringLiteral("pinned")); }}) {
        store->setSearchQuery(QString());
        store->setActiveFilter(QStringLiteral("all"));
        store->setSelectedId(QStringLiteral("c150"));
        ASSERT_TRUE(spinUntil([&] { return !scrolling() && list->property("contentY").toReal() > 1000; }));
        narrow();
        ASSERT_TRUE(spinUntil([&] {
            QQuickItem* first = find("clipRow_" + store->filteredItems().value(0).id);
            return !scrolling() && first && first->isVisible()
                && first->mapToItem(list, QPointF(0, 0)).y() >= -0.5;
        }));
        EXPECT_EQ(list->property("contentY").toReal(), list->property("originY").toReal());
    }
}

// A click selects the row under the pointer and moves nothing: with the list at its top, a click on
// the fifth or the sixth row leaves every row where it was, in both modes. (Keys still bring the
// selection into view, above.)
TEST_F(WindowTest, ClickingARowLeavesEveryRowWhereItWas)
{
    fake.permissions.accessibility = true;
    startStore();
    QList<ClipItem> items;
    for (int i = 0; i < 13; ++i)
        items.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("clip number %1").arg(i)));
    store->setItems(items);
    showWindow();
    std::printf("device pixel ratio %g\n", view->devicePixelRatio());
    QQuickItem* list = find("clipList");
    ASSERT_TRUE(list);
    // Where each shown row stands in the list, as the next frame draws it.
    const auto rowPlaces = [&] {
        view->grabWindow();
        QMap<QString, qreal> places;
        for (const ClipItem& clip : items) {
            QQuickItem* row = find("clipRow_" + clip.id);
            if (row && row->isVisible())
                places.insert(clip.id, row->mapToItem(list, QPointF(0, 0)).y());
        }
        return places;
    };

    for (bool compact : {true, false}) {
        for (int number : {5, 6}) {
            SCOPED_TRACE(QStringLiteral("%1, row %2").arg(compact ? "compact" : "studio").arg(number).toStdString());
            store->setIsCompactPopupMode(compact);
            view->resize(compact ? QSize(960, 580) : QSize(1180, 720));
            store->setSelectedId(QStringLiteral("c0"));
            settle(200);
            list->setProperty("contentY", list->property("originY"));
            settle(50);
            const QMap<QString, qreal> before = rowPlaces();
            ASSERT_GT(before.size(), number);
            ASSERT_EQ(before.value(QStringLiteral("c0")), 0);

            const QString id = QStringLiteral("c%1").arg(number - 1);
            QQuickItem* title = findIn(find("clipRow_" + id), QStringLiteral("rowTitle"));
            ASSERT_TRUE(title);
            const QPoint at = title->mapToScene(QPointF(10, title->height() / 2)).toPoint();
            QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
            spin(100);
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at);
            settle(300);
            EXPECT_EQ(store->selectedId(), id);
            const QMap<QString, qreal> after = rowPlaces();
            for (auto row = before.cbegin(); row != before.cend(); ++row)
                EXPECT_NEAR(after.value(row.key(), -1000), row.value(), 0.5) << row.key().toStdString();
        }
    }
}

// The same at twice the scale, in a run of its own: Qt takes the scale when it starts.
PEBBLER_TEST_AT_TWICE_THE_SCALE(WindowAtTwiceTheScale, ClickingARowLeavesEveryRowWhereItWas,
                                "WindowTest.ClickingARowLeavesEveryRowWhereItWas")

TEST_F(WindowTest, PillsCountTheHistoryAndSetTheFilter)
{
    startStore();
    QList<ClipItem> items;
    for (int i = 0; i < 5; ++i)
        items.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("clip %1").arg(i)));
    items[0].isPinned = true;
    items[1].isPinned = true;
    store->setItems(items);
    store->setPasteQueueIds({"c3"});
    showWindow();

    EXPECT_EQ(text(find("pill_all")), "All (5)");
    EXPECT_EQ(text(find("pill_pinned")), "★ Pinned (2)");
    EXPECT_EQ(text(find("pill_queue")), "📋 Queue (1)");
    store->setSearchQuery(QStringLiteral("clip 1"));
    settle();
    EXPECT_EQ(text(find("pill_all")), "All (5)");

    QQuickItem* code = find("pill_code");
    for (int click = 0; click < 2; ++click) {
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, code->mapToScene(QPointF(5, 5)).toPoint());
        settle();
        EXPECT_EQ(store->activeFilter(), "code");
        EXPECT_TRUE(code->property("selected").toBool());
    }
}

TEST_F(WindowTest, InspectorShowsTheSelectedClipByKind)
{
    startStore();
    QList<ClipItem> items = fixtureHistory();
    store->setItems(items);
    showWindow();
    InspectorModel* inspector =
        qvariant_cast<WindowModel*>(view->engine()->property("pebblerWindowModel"))->inspector();

    store->setSelectedId(QStringLiteral("img1"));
    settle();
    EXPECT_EQ(inspector->kind(), "image");
    EXPECT_EQ(text(find("inspectorInfoLine")), "Source: Firefox · Pull request #42 · 1280×720 px · 84 KB");
    EXPECT_FALSE(find("transformGrid")->isVisible());
    EXPECT_FALSE(find("cleanPasteButton")->isVisible());
    EXPECT_EQ(text(find("copyButton")), "📋 Copy Image Path");
    EXPECT_TRUE(find("imageView")->isVisible());

    // The screenshot is gone: the clip text takes its place, still without grid or clean paste.
    QFile::remove(*items[0].imagePath);
    items[0].imagePath = *items[0].imagePath + QStringLiteral(".gone");
    store->setItems(items);
    settle();
    EXPECT_EQ(inspector->kind(), "text");
    EXPECT_FALSE(find("transformGrid")->isVisible());
    EXPECT_EQ(text(find("copyButton")), "📋 Copy Image Path");

    store->setSelectedId(QStringLiteral("secret1"));
    settle();
    EXPECT_TRUE(find("transformGrid")->isVisible());
    EXPECT_TRUE(find("cleanPasteButton")->isVisible());
    const QString shown = inspector->textChunks()->data(inspector->textChunks()->index(0), Qt::DisplayRole).toString();
    EXPECT_FALSE(shown.contains("0123456789abcdef"));
    EXPECT_TRUE(shown.endsWith("[Secret masked by SecretShield - click Paste or Copy to use]"));

    store->setSelectedId(QStringLiteral("file1"));
    settle();
    EXPECT_EQ(inspector->kind(), "file");
    EXPECT_EQ(inspector->fileName(), "quarterly-report.pdf");
    EXPECT_TRUE(fake.workspace.iconRequests.contains(*items[4].filePath));

    // An empty list leaves only the hint.
    store->setItems({});
    settle();
    EXPECT_TRUE(find("inspectorEmpty")->isVisible());
    EXPECT_EQ(text(find("inspectorEmpty")), "Select any clip on the left to inspect or transform.");
}

// A mode switch gives the inspector's preview a new width, and the image is decoded again at that size.
// The first frame of the new mode, drawn before that decode is back, still shows the image where the
// preview stands (the last decode, scaled), in both directions, the first time each image is shown at
// each size.
TEST_F(WindowTest, TheFirstFrameOfTheOtherModeShowsTheSelectedImage)
{
    fake.permissions.accessibility = true;
    startStore();
    const QColor toCompact(200, 60, 30);
    const QColor toStudio(30, 170, 90);
    // A text first: the window opens with it selected, so each image is first shown in the mode before.
    QList<ClipItem> items = {textClip("note", "Notes"), textClip("shotA", "Screenshot", "image"),
                             textClip("shotB", "Screenshot", "image")};
    items[1].imagePath = writePng("shot-a", {1920, 1080}, toCompact);
    items[2].imagePath = writePng("shot-b", {1080, 1080}, toStudio);
    store->setItems(items);
    std::printf("device pixel ratio %g\n", double(qApp->devicePixelRatio()));
    ClipImageProvider* images = nullptr;

    // As a switch does it: the content takes the new mode and size while the window keeps its size
    // (here the larger one, so the grab holds the content in either mode).
    const auto setMode = [&](bool compact) {
        store->setIsCompactPopupMode(compact);
        view->rootObject()->setSize(compact ? QSize(960, 580) : QSize(1180, 720));
    };
    struct Case {
        const char* name;
        QString clip;
        bool compactAfter;
        QColor color;
    };
    for (const Case& c : {Case{"studio to compact", "shotA", true, toCompact},
                          Case{"compact to studio", "shotB", false, toStudio}}) {
        SCOPED_TRACE(c.name);
        if (!view) {
            showWindow(QSize(1180, 720));
            images = dynamic_cast<ClipImageProvider*>(view->engine()->imageProvider(ClipImageProvider::providerId));
            ASSERT_TRUE(images);
        }
        setMode(!c.compactAfter);
        settle();
        store->setSelectedId(c.clip);
        settle(100);
        QQuickItem* frame = find("imagePreview");
        ASSERT_TRUE(frame && frame->isVisible());

        const int decodesBefore = images->decodesRun();
        setMode(c.compactAfter);
        // Drawn at once, as the switch draws the new mode ahead: the decode at the new size is still
        // on its way (it reaches the image through the event loop).
        const QImage drawn = view->grabWindow();
        bool decoding = false;
        for (QQuickItem* child : frame->childItems())
            decoding |= child->property("status").toInt() == 2; // Image.Loading
        ASSERT_TRUE(decoding) << "the image was not decoded again at the new size";
        const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        const qreal ratio = view->devicePixelRatio();
        // Beside the picture's centre, where its name is written.
        const QPoint at((shown.left() + shown.width() * 0.3) * ratio, shown.center().y() * ratio);
        const QColor seen = drawn.pixelColor(at);
        EXPECT_LE(std::abs(seen.red() - c.color.red()) + std::abs(seen.green() - c.color.green())
                      + std::abs(seen.blue() - c.color.blue()), 12)
            << "at " << at.x() << "," << at.y() << ": " << seen.name().toStdString();
        // The stand-in shows a decode the window already had: the switch costs the one new decode.
        settle(100);
        EXPECT_EQ(images->decodesRun() - decodesBefore, 1);
    }
}

// The same at twice the scale, in a run of its own.
PEBBLER_TEST_AT_TWICE_THE_SCALE(WindowAtTwiceTheScale, TheFirstFrameOfTheOtherModeShowsTheSelectedImage,
                                "WindowTest.TheFirstFrameOfTheOtherModeShowsTheSelectedImage")

TEST_F(WindowTest, LargeClipIsShownInPiecesAndMeasuredOnce)
{
    startStore();
    QString big;
    big.reserve(10 * 1024 * 1024);
    while (big.size() < 10 * 1024 * 1024)
        big += QStringLiteral("a fairly ordinary line of log output that goes on for a while\n");
    QList<ClipItem> items{textClip("big", big)};
    for (int i = 0; i < 50; ++i)
        items.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("clip %1").arg(i)));
    store->setItems(items);
    showWindow();
    auto* model = qvariant_cast<WindowModel*>(view->engine()->property("pebblerWindowModel"));
    // Moving the selection around and re-assigning the same history measures each clip at most once.
    auto moveAround = [&] {
        for (int i = 0; i < 50; i += 5) {
            store->setSelectedId(QStringLiteral("c%1").arg(i));
            store->setSelectedId(QStringLiteral("big"));
            store->setItems(store->items());
            settle(5);
        }
    };
    moveAround();
    const qint64 computed = model->displayCache().computations();
    EXPECT_LE(computed, 51);
    moveAround();
    EXPECT_EQ(model->displayCache().computations(), computed);
    EXPECT_GT(model->inspector()->textChunks()->rowCount(), 2000);
    auto* chunks = find("textChunks");
    ASSERT_TRUE(chunks);
    // Only a screenful of pieces exists as items.
    EXPECT_LT(chunks->property("contentItem").value<QQuickItem*>()->childItems().size(), 40);
}

namespace {

// Every text item of the window (the views' rows and pieces included) with the text it holds.
void textsUnder(QQuickItem* item, QMap<QQuickItem*, QString>& out)
{
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput"))
        out.insert(item, item->property("text").toString());
    for (QQuickItem* child : item->childItems())
        textsUnder(child, out);
}

} // namespace

// The preloaded window stays hidden between showings: a copy made meanwhile, however large, lays out
// nothing in it (no text item made or given new text: rows, pills, inspector), and the next showing
// shows that copy.
TEST_F(WindowTest, AHiddenWindowLaysOutNothingOfANewCopyAndShowsItOnceShown)
{
    startStore();
    store->setItems(fixtureHistory());
    showWindow();
    InspectorModel* inspector =
        qvariant_cast<WindowModel*>(view->engine()->property("pebblerWindowModel"))->inspector();

    QString largeText;
    while (largeText.size() < 1024 * 1024)
        largeText += QStringLiteral("a fairly ordinary line of log output that goes on for a while\n");
    const QString longPath = home.filePath(QStringLiteral("a folder nested deep/").repeated(150) + "report.txt");
    struct Case {
        const char* what;
        FakePasteboard::Content copy;
        QString kind;
        QString objectName; // the inspector's item that shows it
        QString shown;
    };
    const Case cases[] = {
        {"a large text", {.text = largeText}, "text", "textChunks",
         largeText.left(TextChunkModel::chunkStarts(largeText).value(1) - 1)},
        {"a long file path", {.urls = {QUrl::fromLocalFile(longPath)}}, "file", "inspectorFilePath",
         WindowPresenter::shownPath(longPath)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->hide();
        spin(50);
        QMap<QQuickItem*, QString> before;
        textsUnder(view->contentItem(), before);

        fake.pasteboard.copy(c.copy);
        ASSERT_TRUE(spinUntil([&] { return store->items().first().category == c.kind
                                           && store->items().first().text.size() > 1000; }, 20000));
        spin(100);
        QMap<QQuickItem*, QString> after;
        textsUnder(view->contentItem(), after);
        EXPECT_EQ(after.size(), before.size());
        EXPECT_TRUE(after == before);

        view->show();
        settle();
        EXPECT_EQ(inspector->clipId(), store->items().first().id);
        EXPECT_EQ(inspector->kind(), c.kind);
        QQuickItem* shownIn = find(c.objectName);
        ASSERT_TRUE(shownIn);
        if (auto* pieces = shownIn->property("contentItem").value<QQuickItem*>()) {
            ASSERT_FALSE(pieces->childItems().isEmpty());
            shownIn = pieces->childItems().first();
        }
        EXPECT_EQ(text(shownIn), c.shown);
        EXPECT_TRUE(find("clipRow_" + store->items().first().id));
    }
}

TEST_F(WindowTest, LaunchAtLoginStartsFromTheSystemAndFallsBackSilently)
{
    fake.loginItem.enabled = true;
    startStore();
    showWindow();
    QQuickItem* toggle = find("launchAtLoginSwitch");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->property("checked").toBool());
    const QString status = store->statusBanner();

    auto click = [&] {
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, toggle->mapToScene(QPointF(7, toggle->height() / 2)).toPoint());
        settle();
    };
    click();
    EXPECT_FALSE(fake.loginItem.enabled);
    EXPECT_FALSE(toggle->property("checked").toBool());

    // The system refuses: the switch shows the real state again, without a message.
    fake.loginItem.canChange = false;
    click();
    EXPECT_FALSE(fake.loginItem.enabled);
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(store->statusBanner(), status);
    EXPECT_TRUE(fake.toasts.shown.isEmpty());
}

TEST_F(WindowTest, ToolsStripAndFooterFollowQueueLatchAndPermission)
{
    fake.permissions.accessibility = false;
    startStore();
    store->setIsCompactPopupMode(false);
    showWindow({1180, 720});
    QQuickItem* queue = find("queueButton");
    ASSERT_TRUE(queue);
    EXPECT_EQ(text(queue), "📋 Paste Next Queue (0) (⌃⌥V)");
    EXPECT_FALSE(queue->isEnabled());
    EXPECT_EQ(find("statusDot")->property("color").value<QColor>(), Palette::color("yellow"));

    store->setPasteQueueIds({"a", "b", "c"});
    store->setSpaceLatchActive(true);
    settle();
    EXPECT_EQ(text(queue), "📋 Paste Next Queue (3) (⌃⌥V)");
    EXPECT_TRUE(queue->isEnabled());
    EXPECT_EQ(text(find("latchButton")), "␣ Space LATCHED (Click or F3 to Release)");
    EXPECT_EQ(find("statusDot")->property("color").value<QColor>(), Palette::color("orange"));
    EXPECT_EQ(text(find("footerStatusText")), store->statusBanner());
}
