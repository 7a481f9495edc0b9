#include "PanelPlacement.h"
#include "WindowFixture.h"

#include <QQuickWindow>
#include <QTest>

namespace {

// Texts that are one line and cut short by design when the room runs out.
const QStringList kTruncatedByDesign{"rowTitle",          "rowSource",        "rowAge",
                                     "rowSize",           "compactLegend",    "headerDescription",
                                     "bannerExplanation", "footerStatusText", "inspectorInfoLine",
                                     "imagePathLabel"};

struct Shown {
    QQuickItem* item;
    QRectF full;    // in the window
    QRectF visible; // what the clipping ancestors and the window leave of it
};

bool isControl(const QQuickItem* item)
{
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickTextInput");
}

bool inside(const QQuickItem* item, const QQuickItem* ancestor)
{
    for (const QQuickItem* p = item; p; p = p->parentItem()) {
        if (p == ancestor)
            return true;
    }
    return false;
}

void collect(QQuickItem* item, const QRectF& clip, QList<Shown>& out)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    const QRectF full = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF visible = full.intersected(clip);
    out.append({item, full, visible});
    const QRectF inner = item->clip() ? visible : clip;
    for (QQuickItem* child : item->childItems())
        collect(child, inner, out);
}

QString describe(const QQuickItem* item)
{
    const QString text = item->property("text").toString();
    return QStringLiteral("%1 '%2' (%3) %4 of %5 px")
        .arg(QString::fromLatin1(item->metaObject()->className()), text.left(40), item->objectName())
        .arg(item->width())
        .arg(item->implicitWidth());
}

} // namespace

// Both modes at their default sizes, with and without the permission banner, with a text clip, an
// image clip and a file clip of a long path selected, and in the states that lengthen texts or add controls (the space latch on, a
// recording just toggled, the update banner shown, and all three at once); the longest of those also at
// the smallest size a screen too small for the window shrinks it to: every control is whole and
// apart from the others, no label is cut short except the one-line texts that are meant to be, and
// those end with "…" rather than at a clipping edge. Every row's title starts at the same x, with or
// without a quick-paste number.
TEST_F(WindowTest, EveryControlIsWholeAndApartInBothModes)
{
    startStoreWithEveryKindOfClip();
    // A meta line longer than any row has room for.
    QList<ClipItem> items = store->items();
    items[4].sourceApp = QStringLiteral("GNOME Files on build-server-04.example.org");
    // A path longer than the file view has lines for.
    items[4].filePath = home.filePath(QStringLiteral("quarterly reports/").repeated(60) + "quarterly-report.pdf");
    store->setItems(items);
    const QString resting = store->statusBanner();

    struct Case {
        bool compact;
        bool banner;
        QString selected;
        bool latched = false;
        bool recording = false;
        bool update = false; // last: the update store is made with the window
        bool smallest = false; // the size a screen too small for the window shrinks it to
    };
    QList<Case> cases;
    for (bool compact : {true, false})
        for (bool banner : {true, false})
            for (const char* selected : {"text1", "img1", "file1"})
                cases.append({compact, banner, QString::fromLatin1(selected)});
    for (bool compact : {true, false})
        cases.append({compact, true, "file1", false, false, false, true});
    for (bool update : {false, true})
        for (bool compact : {true, false}) {
            if (!update) {
                cases.append({compact, false, "text1", true, false, false});
                cases.append({compact, false, "text1", false, true, false});
            }
            cases.append({compact, false, "text1", false, false, true});
            cases.append({compact, true, "img1", true, true, true});
            if (update)
                cases.append({compact, true, "img1", true, true, true, true});
        }

    bool updateShown = false;
    for (const Case& c : cases) {
        QStringList states;
        for (const auto& [on, state] : {std::pair{c.latched, "latched"}, {c.recording, "recording"}, {c.update, "update banner"}})
            if (on)
                states.append(QLatin1String(state));
        if (c.smallest)
            states.append(QStringLiteral("smallest size"));
        const QString name = QStringLiteral("%1, %2, %3%4")
                                 .arg(c.compact ? "compact" : "studio", c.banner ? "banner" : "no banner", c.selected,
                                      states.isEmpty() ? QString() : QStringLiteral(", ") + states.join(QStringLiteral(", ")));
        SCOPED_TRACE(name.toStdString());
        if (!view || c.update != updateShown) {
            // The update store simulates a newer release when it is made (with the first frame).
            if (c.update)
                qputenv("KEEL_SIMULATE_OUT_OF_DATE", "1");
            view.reset();
            showWindow();
            qunsetenv("KEEL_SIMULATE_OUT_OF_DATE");
            updateShown = c.update;
        }
        store->setIsCompactPopupMode(c.compact);
        setAccessibility(!c.banner);
        store->setSpaceLatchActive(c.latched);
        store->setStatusBanner(c.recording ? QStringLiteral("🎥 OBS: Recording started · Scene 1 · 1920×1080 at 60 fps")
                                           : resting);
        refreshSecrets();
        view->resize(c.smallest ? PanelPlacement::smallestFittedSize(c.compact).toSize()
                                : PanelPlacement::panelSize(c.compact).toSize());
        store->setSelectedId(c.selected);
        settle(300);
        find("clipList")->setProperty("contentY", find("clipList")->property("originY"));
        settle(50);

        QList<Shown> shown;
        collect(view->contentItem(), QRectF(QPointF(0, 0), QSizeF(view->size())), shown);
        QQuickItem* list = find("clipList");
        QList<Shown> controls;
        for (const Shown& s : shown) {
            if (s.visible.isEmpty())
                continue;
            const QString objectName = s.item->objectName();
            if (s.item->property("truncated").toBool() && !kTruncatedByDesign.contains(objectName))
                ADD_FAILURE() << "cut short: " << describe(s.item).toStdString();
            // A row has room for a short title beside its badges and buttons.
            if (objectName == QLatin1String("rowTitle") && s.item->property("truncated").toBool()
                && s.item->implicitWidth() < 200)
                ADD_FAILURE() << "title cut with room to spare: " << describe(s.item).toStdString();
            if (s.item->property("labelCut").toBool())
                ADD_FAILURE() << "label cut: " << describe(s.item).toStdString();
            // A clipping edge must not cut a text across: what does not fit is elided.
            if (s.item->inherits("QQuickText")
                && s.visible.width() < std::min(s.full.width(), s.item->implicitWidth()) - 0.5)
                ADD_FAILURE() << "cut at an edge: " << describe(s.item).toStdString();
            if (!isControl(s.item))
                continue;
            // Rows scroll under the list's edge; everything else is shown whole.
            if (!inside(s.item, list) && (s.visible.width() < s.full.width() - 0.5 || s.visible.height() < s.full.height() - 0.5))
                ADD_FAILURE() << "partly hidden: " << describe(s.item).toStdString();
            controls.append(s);
        }
        EXPECT_GT(controls.size(), 30);
        EXPECT_EQ(find("updateBanner")->isVisible(), c.update);
        for (qsizetype i = 0; i < controls.size(); ++i) {
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                const Shown& a = controls[i];
                const Shown& b = controls[j];
                if (inside(a.item, b.item) || inside(b.item, a.item))
                    continue;
                const QRectF both = a.visible.intersected(b.visible);
                if (both.width() > 0.5 && both.height() > 0.5)
                    ADD_FAILURE() << "overlap: " << describe(a.item).toStdString() << " and "
                                  << describe(b.item).toStdString();
            }
        }
        EXPECT_TRUE(find("rowSource")) << "no meta line shown";
        bool elided = false;
        for (const Shown& s : shown)
            elided = elided || (s.item->objectName().startsWith(QLatin1String("row")) && s.item->property("truncated").toBool());
        EXPECT_TRUE(elided) << "the long meta line is not elided";

        // Rows 1 to 9 (a number), 10 and later (none): the titles start at the same x. The rows of
        // image clips start theirs after the thumbnail.
        const auto titleX = [&](const QString& id) {
            QQuickItem* row = find("clipRow_" + id);
            return row ? findIn(row, "rowTitle")->mapToItem(row, QPointF(0, 0)).x() : -1;
        };
        const qreal numbered = titleX("code1");
        ASSERT_GT(numbered, 0);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        settle();
        int compared = 0;
        for (qsizetype row = 9; row < store->filteredItems().size(); ++row) {
            const qreal x = titleX(store->filteredItems().at(row).id);
            if (x < 0)
                continue;
            EXPECT_NEAR(x, numbered, 0.5) << "row " << row + 1;
            ++compared;
        }
        EXPECT_GE(compared, 3);
    }
}

// Switching the mode lays the search row out again, both ways and every time, also in the moment
// between the engine's switch and the shell's resize of the panel: the studio's mode button sits
// between the search box and "Clear Unpinned", never over the box, and the compact popup has none.
TEST_F(WindowTest, ModeSwitchLaysTheSearchRowOutAgain)
{
    fake.permissions.accessibility = true;
    startStore();
    store->setItems(fixtureHistory());
    showWindow();
    QQuickItem* box = find("searchBox");
    QQuickItem* mode = find("compactModeButton");
    QQuickItem* clear = find("clearUnpinnedButton");
    auto rect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // `right`: where "Clear Unpinned" ends once the panel has the mode's size; in between (the
    // studio's content in the compact panel is wider than the panel) only the order is kept.
    auto expectInOrder = [&](qreal right) {
        view->grabWindow(); // renders what the user sees
        if (mode->isVisible()) {
            EXPECT_LE(rect(box).right(), rect(mode).left() + 0.5);
            EXPECT_LE(rect(mode).right(), rect(clear).left() + 0.5);
            EXPECT_GE(rect(mode).width(), mode->implicitWidth() - 0.5);
        } else {
            EXPECT_LE(rect(box).right(), rect(clear).left() + 0.5);
        }
        if (right > 0) {
            EXPECT_NEAR(rect(clear).right(), right, 0.5);
        }
    };

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        store->toggleStudioCompactMode();
        settle(20);
        ASSERT_TRUE(mode->isVisible());
        expectInOrder(-1);
        view->resize(1180, 720);
        settle(20);
        expectInOrder(1180 - 14);

        store->toggleStudioCompactMode();
        settle(20);
        EXPECT_FALSE(mode->isVisible());
        expectInOrder(-1);
        view->resize(960, 580);
        settle(20);
        expectInOrder(960 - 12);
    }
}

// The inspector's bottom row gains "Clean & Paste" when a text follows an image: the three buttons
// then stand side by side, not the new one over the first.
TEST_F(WindowTest, InspectorBottomRowLaysOutTheButtonThatAppears)
{
    startStoreWithEveryKindOfClip();
    showWindow();
    auto rect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        store->setIsCompactPopupMode(true);
        view->resize(960, 580);
        store->setSelectedId(QStringLiteral("img1"));
        settle(100);
        store->setIsCompactPopupMode(false);
        view->resize(1180, 720);
        store->setSelectedId(QStringLiteral("text1"));
        settle(100);
        view->grabWindow(); // renders what the user sees
        QQuickItem* copy = find("copyButton");
        QQuickItem* clean = find("cleanPasteButton");
        QQuickItem* paste = find("pasteButton");
        ASSERT_TRUE(clean->isVisible());
        EXPECT_LE(rect(copy).right(), rect(clean).left() + 0.5);
        EXPECT_LE(rect(clean).right(), rect(paste).left() + 0.5);
        EXPECT_NEAR(rect(copy).width(), rect(paste).width(), 1);
    }
}

// The tools strip shows all of its buttons at the studio's size; narrower, it says that it scrolls.
TEST_F(WindowTest, ToolsStripShowsWhereItScrolls)
{
    startStore();
    store->setIsCompactPopupMode(false);
    showWindow({1180, 720});
    QQuickItem* strip = find("toolButtons");
    EXPECT_FALSE(find("toolsScrollRight")->isVisible());
    EXPECT_LE(strip->property("contentWidth").toReal(), strip->width());

    view->resize(1000, 720);
    settle(50);
    EXPECT_TRUE(find("toolsScrollRight")->isVisible());
    EXPECT_FALSE(find("toolsScrollLeft")->isVisible());
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      find("toolsScrollRight")->mapToScene(QPointF(13, 10)).toPoint());
    settle(50);
    EXPECT_GT(strip->property("contentX").toReal(), 0);
    EXPECT_TRUE(find("toolsScrollLeft")->isVisible());
}
