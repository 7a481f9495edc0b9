#include "StoppablePng.h"

#include "EventLoop.h"

#include <QColorSpace>
#include <QElapsedTimer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <thread>

namespace {

QImage pixelsOf(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGBA64);
}

void appendTo(png_structp png, png_bytep data, size_t size)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A damaged file: a palette of three colours, and a pixel of every row pointing at a sixth one.
QByteArray paletteWithAStrayIndex()
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendTo, nullptr);
    png_set_IHDR(png, info, 6, 4, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    const png_color colours[3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}};
    png_set_PLTE(png, info, colours, 3);
    png_set_check_for_invalid_index(png, 0);
    png_write_info(png, info);
    png_byte row[6] = {0, 1, 2, 5, 1, 0};
    for (int y = 0; y < 4; ++y)
        png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Qt writes no interlaced PNG; web pictures often are.
QByteArray interlacedPng(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendTo, nullptr);
    png_set_IHDR(png, info, png_uint_32(rgba.width()), png_uint_32(rgba.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (int y = 0; y < rgba.height(); ++y)
        rows.push_back(const_cast<png_bytep>(rgba.constScanLine(y)));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

// Every kind of PNG a program puts on the clipboard comes back with the same pixels (16 bits kept,
// transparency kept) after a decode and an encode, and Qt reads the stored file as it read the copy.
// A palette or grey picture stays one, so its stored file is no larger than Qt made it.
TEST(StoppablePng, KeepsThePixelsOfEveryKindOfPng)
{
    const std::atomic<bool> go = false;
    const QImage noise = noiseImage(QSize(37, 23)); // odd sizes: rows are not 4-byte multiples
    QImage translucent = noise.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixelColor(x, y, QColor(x * 6, y * 9, 40, (x * 7 + y * 3) % 256));
    QImage palette = noise.convertToFormat(QImage::Format_Indexed8, {qRgb(10, 20, 30), qRgb(200, 100, 0), qRgb(0, 0, 255)});
    QImage paletteClear = palette;
    paletteClear.setColor(1, qRgba(0, 0, 0, 0));
    QImage deep(37, 23, QImage::Format_RGBA64);
    for (int y = 0; y < deep.height(); ++y)
        for (int x = 0; x < deep.width(); ++x)
            deep.setPixelColor(x, y, QColor::fromRgba64(x * 1771 + 3, y * 2803 + 1, 257 * x + y, 65535 - x * y * 13));
    QImage greyDeep(37, 23, QImage::Format_Grayscale16);
    for (int y = 0; y < greyDeep.height(); ++y)
        for (int x = 0; x < greyDeep.width(); ++x)
            reinterpret_cast<quint16*>(greyDeep.scanLine(y))[x] = quint16(x * 1771 + y * 7);

    const struct {
        const char* name;
        QByteArray source;
    } cases[] = {
        {"RGB", encoded(noise.convertToFormat(QImage::Format_RGB32), "PNG")},
        {"RGBA", encoded(translucent, "PNG")},
        {"palette", encoded(palette, "PNG")},
        {"palette with a transparent colour", encoded(paletteClear, "PNG")},
        {"1-bit", encoded(noise.convertToFormat(QImage::Format_Mono), "PNG")},
        {"grey", encoded(noise.convertToFormat(QImage::Format_Grayscale8), "PNG")},
        {"16-bit grey", encoded(greyDeep, "PNG")},
        {"16-bit RGBA", encoded(deep, "PNG")},
        {"16-bit RGB", encoded(deep.convertToFormat(QImage::Format_RGBX64), "PNG")},
        {"interlaced", interlacedPng(translucent)},
        {"a palette index past the palette", paletteWithAStrayIndex()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray& source = c.source;
        const QImage qtRead = QImage::fromData(source);
        ASSERT_FALSE(qtRead.isNull());
        const std::optional<StoppablePng::Picture> picture = StoppablePng::decode(source, go);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(pixelsOf(picture->image), pixelsOf(qtRead));
        const QByteArray stored = StoppablePng::encode(picture->image, picture->colour, go);
        const QImage storedRead = QImage::fromData(stored, "PNG");
        EXPECT_EQ(pixelsOf(storedRead), pixelsOf(qtRead));
        EXPECT_EQ(storedRead.hasAlphaChannel(), qtRead.hasAlphaChannel());
        EXPECT_EQ(storedRead.depth() == 64 || storedRead.format() == QImage::Format_Grayscale16,
                  qtRead.depth() == 64 || qtRead.format() == QImage::Format_Grayscale16);
        EXPECT_LE(stored.size(), encoded(qtRead, "PNG").size() * 11 / 10);
    }
}

// A palette picture Qt decoded from another format (BMP, GIF, TIFF) may point past its palette: it is
// stored as Qt draws it, not with such pixels taking a colour of the palette.
TEST(StoppablePng, StoresAPaletteIndexPastThePaletteAsQtShowsIt)
{
    const std::atomic<bool> go = false;
    for (const QList<QRgb>& table : {QList<QRgb>{qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250)},
                                     QList<QRgb>{qRgb(250, 0, 0)}, QList<QRgb>(16, qRgb(9, 9, 9))}) {
        SCOPED_TRACE(table.size());
        QImage picture(6, 4, QImage::Format_Indexed8);
        picture.setColorTable(table);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.scanLine(y)[x] = uchar(x == 3 ? table.size() + 2 : 0);
        const QImage stored = QImage::fromData(StoppablePng::encode(picture, {}, go), "PNG");
        ASSERT_FALSE(stored.isNull());
        // As Qt draws it (through ARGB32; its 64-bit conversion makes such a pixel opaque black instead).
        EXPECT_EQ(stored.convertToFormat(QImage::Format_ARGB32), picture.convertToFormat(QImage::Format_ARGB32));
    }
}

// The copy's colour profile goes to the stored file, from a PNG and from an image Qt decoded.
TEST(StoppablePng, KeepsTheColourProfile)
{
    const std::atomic<bool> go = false;
    QImage wide = noiseImage(QSize(16, 8));
    wide.setColorSpace(QColorSpace::DisplayP3);
    const QByteArray source = encoded(wide, "PNG");
    ASSERT_TRUE(source.contains("iCCP"));
    const std::optional<StoppablePng::Picture> picture = StoppablePng::decode(source, go);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(QImage::fromData(StoppablePng::encode(picture->image, picture->colour, go)).colorSpace(),
              QColorSpace(QColorSpace::DisplayP3));
    const QImage fromTiff = QImage::fromData(encoded(wide, "TIFF"));
    EXPECT_EQ(QImage::fromData(StoppablePng::encode(fromTiff, StoppablePng::colourOf(fromTiff), go)).colorSpace(),
              fromTiff.colorSpace());
}

// A stop, damaged data or an image past Qt's allocation limit give no picture or no PNG, and libpng
// says nothing on standard error. A stop during a long encoding ends it at its next row.
TEST(StoppablePng, StopsAndRefusesQuietly)
{
    const std::atomic<bool> go = false;
    const std::atomic<bool> stopped = true;
    const QImage big = noiseImage(QSize(3000, 2000));
    const QByteArray source = encoded(big, "PNG");
    const QByteArray stderrText = standardErrorOf([&] {
        EXPECT_FALSE(StoppablePng::decode(source, stopped));
        EXPECT_TRUE(StoppablePng::encode(big, {}, stopped).isEmpty());
        EXPECT_FALSE(StoppablePng::decode(source.left(source.size() / 2), go));
        EXPECT_FALSE(StoppablePng::decode(QByteArray("\x89PNG\r\n\x1a\n broken", 16), go));
        EXPECT_FALSE(StoppablePng::decode(QByteArray("GIF89a"), go));

        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(16); // MB; the picture needs 3000 × 2000 × 3
        EXPECT_FALSE(StoppablePng::decode(source, go));
        QImageReader::setAllocationLimit(limit);

        std::atomic<bool> stop = false;
        QElapsedTimer clock;
        clock.start();
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stop = true;
        });
        const QByteArray cut = StoppablePng::encode(big, {}, stop);
        stopper.join();
        std::printf("[ stopped  ] after %lld ms\n", static_cast<long long>(clock.elapsed()));
        EXPECT_TRUE(cut.isEmpty());
    });
    EXPECT_EQ(stderrText.toStdString(), "");
}
