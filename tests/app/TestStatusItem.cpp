#include "StatusItem.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QIcon plainIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

int changedPixels(const QImage& a, const QImage& b)
{
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return changed;
}

TEST(StatusItem, TheTitleIsDrawnAsABadgeOnlyWhenThereIsOne)
{
    const QIcon icon = plainIcon();
    const QImage bare = StatusItem::badgedPixmap(icon, QString(), 32).toImage();
    EXPECT_EQ(bare.size(), QSize(32, 32));
    EXPECT_EQ(changedPixels(bare, icon.pixmap(32, 32).toImage()), 0);

    for (const QString& title : {QStringLiteral(" Q:3"), QStringLiteral(" ␣ LATCHED")}) {
        const QImage badged = StatusItem::badgedPixmap(icon, title, 32).toImage();
        EXPECT_EQ(badged.size(), QSize(32, 32));
        // The badge sits in the lower part of the icon and leaves the top row alone.
        EXPECT_GT(changedPixels(badged, bare), 20) << title.toStdString();
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(badged.pixel(x, 0), bare.pixel(x, 0));
    }
}

// At the sizes trays draw (22 and 24 px) the latch is told by its colour and the queue length stays legible.
TEST(StatusItem, LatchIsRecognisableAndTheQueueReadableAtTraySizes)
{
    const QIcon icon = StatusItem::symbolIcon(Qt::white);
    for (int size : {22, 24}) {
        SCOPED_TRACE(size);
        auto latchPixels = [](const QImage& image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += image.pixelColor(x, y) == StatusItem::latchColour;
            return count;
        };
        const QImage latched = StatusItem::badgedPixmap(icon, QStringLiteral(" ␣ LATCHED"), size).toImage();
        const QImage queued = StatusItem::badgedPixmap(icon, QStringLiteral(" Q:3"), size).toImage();
        EXPECT_GT(latchPixels(latched), size * size / 8);
        EXPECT_EQ(latchPixels(queued), 0);

        // The white text of the badge is at least 6 px high (the old badge shrank it to about 3).
        int top = size, bottom = -1;
        const QImage bare = icon.pixmap(size, size).toImage();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = queued.pixelColor(x, y);
                if (c.red() > 230 && c.green() > 230 && c.blue() > 230 && queued.pixel(x, y) != bare.pixel(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        EXPECT_GE(bottom - top + 1, 6);
    }
}

TEST(StatusItem, GlyphIsLightOnADarkPanelAndDarkOnALightOne)
{
    QImage panel(24, 24, QImage::Format_ARGB32);
    for (const QColor& background : {QColor(20, 20, 24), QColor(60, 63, 65)}) {
        panel.fill(background);
        EXPECT_GT(StatusItem::glyphColourFor(panel).lightnessF(), 0.8);
    }
    for (const QColor& background : {QColor(240, 240, 240), QColor(200, 210, 220)}) {
        panel.fill(background);
        EXPECT_LT(StatusItem::glyphColourFor(panel).lightnessF(), 0.2);
    }
}

// The quick menu's labels start at one x, whether the title begins with a symbol ("✨ Clean Paste …")
// or with a word ("Quit Pebbler"); the entries keep their whole titles.
TEST(StatusItem, QuickMenuLabelsLineUp)
{
    StatusItem item;
    QMenu* menu = item.menu();
    const QStringList titles{"Open Pebbler Studio (⇧⌘C)", "✨ Clean Paste Current Clipboard (⌃⌘V)",
                             "🧹 Scrub Clipboard In-Place (⌃⇧⌘V)", "␣ Toggle F3 Space Latch (33Hz Hold)",
                             "Quit Pebbler"};
    for (const QString& title : titles)
        menu->addAction(title);
    menu->adjustSize();
    const QImage shot = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A label's first letter: the leftmost dark grey pixel of the entry's row; the symbols are coloured
    // or sit in the icon column, left of where the first entry's words start.
    const auto labelStart = [&](QAction* action, int from) {
        const QRect row = menu->actionGeometry(action);
        for (int x = std::max(from, row.left()); x <= row.right(); ++x)
            for (int y = row.top(); y <= row.bottom(); ++y) {
                const QColor c = shot.pixelColor(x, y);
                if (c.lightness() < 110 && c.hslSaturation() < 40)
                    return x;
            }
        return -1;
    };
    const QList<QAction*> actions = menu->actions();
    const int start = labelStart(actions.first(), 0);
    ASSERT_GT(start, 0);
    for (QAction* action : actions) {
        EXPECT_TRUE(titles.contains(action->text()));
        EXPECT_NEAR(labelStart(action, start - 2), start, 1) << action->text().toStdString();
    }
    menu->clear();
}

TEST(StatusItem, ToolTipIsTheFixedTextWithTheTitleBelowIt)
{
    EXPECT_EQ(StatusItem::toolTip(QString()),
              QStringLiteral("Pebbler · Maccy Popup (⇧⌘V or ⇧⌘C), Clean Paste (⌃⌘V), Queue (⌃⌥V) & Space Latch (F3)"));
    EXPECT_EQ(StatusItem::toolTip(QStringLiteral(" Q:2")), StatusItem::toolTipText + QStringLiteral("\nQ:2"));
}

}  // namespace
