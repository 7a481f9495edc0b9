#include "WindowFixture.h"

#include <QDir>

namespace {

QString pictureDir()
{
    const QString fromEnvironment = qEnvironmentVariable("PEBBLER_PICTURE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(PEBBLER_PICTURE_DIR) : fromEnvironment;
}

} // namespace

// Renders the window in both modes over a history of every kind of clip and saves the pictures for a
// look by eye. What is asserted is that the whole window rendered, not its pixels.
TEST_F(WindowTest, RendersBothModesWithEveryKindOfClip)
{
    startStoreWithEveryKindOfClip();
    QDir().mkpath(pictureDir());

    struct Mode {
        bool compact;
        QSize size;
        QString selected;
        QString file;
    };
    for (const Mode& mode : {Mode{true, {960, 580}, "img1", "window-compact.png"},
                             Mode{false, {1180, 720}, "text1", "window-studio.png"}}) {
        store->setIsCompactPopupMode(mode.compact);
        if (!view)
            showWindow(mode.size);
        view->resize(mode.size);
        store->setSelectedId(mode.selected);
        // Screenshots decode on worker threads; wait for the preview before the picture.
        settle(400);
        // The picture shows the top of the history.
        QQuickItem* list = find(QStringLiteral("clipList"));
        list->setProperty("contentY", list->property("originY"));
        settle(50);
        const QImage picture = view->grabWindow();
        ASSERT_EQ(picture.size(), mode.size);
        // Not a blank frame: the background gradient and the sections put many colours on it.
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 7)
            for (int x = 0; x < picture.width(); x += 7)
                colours.insert(picture.pixel(x, y));
        EXPECT_GT(colours.size(), 50) << mode.file.toStdString();
        EXPECT_TRUE(picture.save(pictureDir() + QLatin1Char('/') + mode.file));
    }
}
