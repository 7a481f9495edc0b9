#include "StatusItem.h"

#include <QImage>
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

TEST(StatusItem, ToolTipIsTheFixedTextWithTheTitleBelowIt)
{
    EXPECT_EQ(StatusItem::toolTip(QString()),
              QStringLiteral("Pebbler · Maccy Popup (⇧⌘V or ⇧⌘C), Clean Paste (⌃⌘V), Queue (⌃⌥V) & Space Latch (F3)"));
    EXPECT_EQ(StatusItem::toolTip(QStringLiteral(" Q:2")), StatusItem::toolTipText + QStringLiteral("\nQ:2"));
}

}  // namespace
