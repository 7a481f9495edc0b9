#include "TesseractRecognizer.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const QStringList kLines = {
    "Pebbler keeps every clip you copy",
    "Screenshots become searchable text",
    "Quarterly revenue grew 42 percent",
};

// White page, black DejaVu Sans text: what a screenshot of a document window looks like.
QImage drawLines(const QStringList& lines, QSize size = {1400, 420})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = 90;
    for (const QString& line : lines) {
        painter.drawText(60, y, line);
        y += 100;
    }
    return image;
}

} // namespace

TEST(TesseractRecognizer, ReadsDrawnLinesInReadingOrder)
{
    // Through a PNG, as screenshots reach the recognizer from the images folder.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(drawLines(kLines).save(&buffer, "PNG"));
    const QImage decoded = QImage::fromData(png, "PNG");
    ASSERT_FALSE(decoded.isNull());

    TesseractRecognizer recognizer;
    EXPECT_EQ(recognizer.recognizeLines(decoded), kLines);
}

TEST(TesseractRecognizer, ReadsTheSameFromSeveralThreadsAtOnce)
{
    TesseractRecognizer recognizer;
    const QImage image = drawLines(kLines);
    std::vector<QStringList> results(4);
    std::vector<std::thread> threads;
    for (QStringList& result : results)
        threads.emplace_back([&recognizer, &image, &result] { result = recognizer.recognizeLines(image); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QStringList& lines : results)
        EXPECT_EQ(lines, kLines);
}

TEST(TesseractRecognizer, GivesNoLinesForBlankOrEmptyImages)
{
    TesseractRecognizer recognizer;
    QImage blank(800, 600, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(recognizer.recognizeLines(blank).isEmpty());
    EXPECT_TRUE(recognizer.recognizeLines(QImage()).isEmpty());
    EXPECT_TRUE(recognizer.recognizeLines(QImage(1, 1, QImage::Format_RGB32)).isEmpty());
}

// Fonts need an application object; drawing into an image needs no display, also when the list is read.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
