#include "StoppablePng.h"

#include <QColorSpace>
#include <QImageReader>
#include <QScopeGuard>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

// libpng reports an error by a long jump back to the setjmp of the call that started the work. The
// functions that set one (readHeader, readRows, readEnd, writeAll) keep nothing but plain values in
// their own frame, and what they fill belongs to their caller, so a jump skips no destructor.

namespace StoppablePng {

namespace {

constexpr bool kLittleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

[[noreturn]] void quietError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void quietWarning(png_structp, png_const_charp) { }

struct Source {
    const uchar* data;
    size_t size;
    size_t at;
    const std::atomic<bool>* stop;
};

void readFrom(png_structp png, png_bytep out, size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->stop->load(std::memory_order_relaxed) || length > source->size - source->at)
        png_error(png, "stopped, or the data ends early");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool grey = false;    // grey without transparency stays grey
    bool palette = false; // a palette stays a palette
    bool alpha = false;
    bool sixteen = false;
    int passes = 1;
    size_t rowBytes = 0;
};

void readColour(png_structp png, png_infop info, Colour* colour)
{
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma))
        colour->gamma = gamma;
    int intent = 0;
    if (png_get_sRGB(png, info, &intent))
        colour->srgbIntent = intent;
    png_fixed_point c[8] = {};
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]))
        colour->chromaticities = std::array<int, 8>{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0)
        colour->iccProfile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
}

void readPalette(png_structp png, png_infop info, QList<QRgb>* table)
{
    png_colorp colours = nullptr;
    int count = 0;
    if (!png_get_PLTE(png, info, &colours, &count))
        return;
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (!png_get_tRNS(png, info, &alphas, &alphaCount, nullptr))
        alphaCount = 0;
    table->resize(count);
    for (int i = 0; i < count; ++i)
        (*table)[i] = qRgba(colours[i].red, colours[i].green, colours[i].blue, i < alphaCount ? alphas[i] : 255);
}

bool readHeader(png_structp png, png_infop info, Header* header, Colour* colour, QList<QRgb>* table)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
    readColour(png, info, colour);
    header->width = width;
    header->height = height;
    header->alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    header->sixteen = depth == 16;
    header->grey = type == PNG_COLOR_TYPE_GRAY && !header->alpha;
    header->palette = type == PNG_COLOR_TYPE_PALETTE;
    if (header->palette) {
        readPalette(png, info, table);
        // One byte per pixel below 8 bits too.
        png_set_packing(png);
    } else {
        // Grey below 8 bits to 8, a transparent colour to alpha; grey with alpha to RGBA.
        png_set_expand(png);
        if (!(type & PNG_COLOR_MASK_COLOR) && !header->grey)
            png_set_gray_to_rgb(png);
    }
    if (header->sixteen && !header->alpha && !header->grey)
        png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
    if (header->sixteen && kLittleEndian)
        png_set_swap(png);
    header->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool readRows(png_structp png, png_bytep* rows, png_uint_32 height, int passes, const std::atomic<bool>* stop)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            if (stop->load(std::memory_order_relaxed))
                return false;
            png_read_row(png, rows[y], nullptr);
        }
    }
    return true;
}

// The chunks after the pixels hold nothing kept; a file cut short after its last row still gives them.
void readEnd(png_structp png)
{
    if (setjmp(png_jmpbuf(png)))
        return;
    png_read_end(png, nullptr);
}

struct Sink {
    QByteArray* out;
    const std::atomic<bool>* stop;
};

void writeTo(png_structp png, png_bytep data, size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (sink->stop->load(std::memory_order_relaxed))
        png_error(png, "stopped");
    sink->out->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void flushNothing(png_structp) { }

struct Layout {
    int colourType;
    int bitDepth;
    QImage::Format rowFormat;
    bool filler; // a fourth channel in the rows that the file does not hold
    size_t rowBytes;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha; // up to the last entry that is not opaque
};

// Row y in the layout's format: the image's own row where it has that format, else converted into buffer.
const uchar* rowOf(const QImage& image, int y, const Layout& layout, uchar* buffer)
{
    if (image.format() == layout.rowFormat)
        return image.constScanLine(y);
    QImage row(image.constScanLine(y), image.width(), 1, image.bytesPerLine(), image.format());
    if (!image.colorTable().isEmpty())
        row.setColorTable(image.colorTable());
    const QImage converted = row.convertToFormat(layout.rowFormat);
    std::memcpy(buffer, converted.constBits(), layout.rowBytes);
    return buffer;
}

bool writeAll(png_structp png, png_infop info, const QImage* image, const Layout* layout, const Colour* colour,
              uchar* buffer, const std::atomic<bool>* stop)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(image->width()), png_uint_32(image->height()), layout->bitDepth,
                 layout->colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!layout->palette.empty())
        png_set_PLTE(png, info, layout->palette.data(), int(layout->palette.size()));
    if (!layout->paletteAlpha.empty())
        png_set_tRNS(png, info, layout->paletteAlpha.data(), int(layout->paletteAlpha.size()), nullptr);
    // A colour chunk libpng finds inconsistent is left out (a warning, here silent), not an error.
    if (!colour->iccProfile.isEmpty()) {
        // The profile's name in the file means nothing to a reader; a fixed one is always a valid keyword.
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(colour->iccProfile.constData()),
                     png_uint_32(colour->iccProfile.size()));
    }
    if (colour->srgbIntent)
        png_set_sRGB(png, info, *colour->srgbIntent);
    if (colour->gamma)
        png_set_gAMA_fixed(png, info, *colour->gamma);
    if (const auto& c = colour->chromaticities)
        png_set_cHRM_fixed(png, info, (*c)[0], (*c)[1], (*c)[2], (*c)[3], (*c)[4], (*c)[5], (*c)[6], (*c)[7]);
    png_write_info(png, info);
    if (layout->bitDepth < 8)
        png_set_packing(png);
    if (layout->filler)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    if (layout->bitDepth == 16 && kLittleEndian)
        png_set_swap(png);
    for (int y = 0; y < image->height(); ++y) {
        if (stop->load(std::memory_order_relaxed))
            return false;
        png_write_row(png, const_cast<png_bytep>(rowOf(*image, y, *layout, buffer)));
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool isPng(const QByteArray& data)
{
    return data.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(data.constData()), 0, 8) == 0;
}

std::optional<Picture> decode(const QByteArray& data, const std::atomic<bool>& stop)
{
    if (!isPng(data))
        return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    const auto release = qScopeGuard([&png, &info] { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); });
    if (!info)
        return std::nullopt;
    png_set_benign_errors(png, 1);
    // Only the pixels and the colour chunks are kept; libpng would read every other chunk whole into
    // memory first, as long as its length field claims (a copied "PNG" of a few KB can claim 2 GB of text).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte colourChunks[] = "gAMA\0sRGB\0cHRM\0iCCP";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, colourChunks, 4);
    Source source{reinterpret_cast<const uchar*>(data.constData()), size_t(data.size()), 0, &stop};
    png_set_read_fn(png, &source, readFrom);

    Picture picture;
    Header header;
    QList<QRgb> table;
    if (!readHeader(png, info, &header, &picture.colour, &table))
        return std::nullopt;
    if (header.palette && table.isEmpty())
        return std::nullopt;
    // 16-bit colour rows always have four channels.
    const int channels = header.grey || header.palette ? 1 : 4 - (!header.alpha && !header.sixteen);
    const int bytesPerPixel = channels * (header.sixteen ? 2 : 1);
    // The same bound as Qt's image readers, so a huge or hostile image fails here as it did there.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (header.width == 0 || header.height == 0 || header.width > png_uint_32(INT_MAX / bytesPerPixel)
        || header.height > png_uint_32(INT_MAX)
        || (limit > 0 && qint64(header.width) * header.height * bytesPerPixel > limit))
        return std::nullopt;
    const QImage::Format format = header.palette ? QImage::Format_Indexed8
        : header.grey ? (header.sixteen ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8)
        : header.sixteen ? (header.alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                         : (header.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    picture.image = QImage(int(header.width), int(header.height), format);
    if (picture.image.isNull() || header.rowBytes > size_t(picture.image.bytesPerLine()))
        return std::nullopt;
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = picture.image.scanLine(int(y));
    if (!readRows(png, rows.data(), header.height, header.passes, &stop))
        return std::nullopt;
    readEnd(png);
    if (header.palette) {
        // A damaged file may point past its palette: such a pixel takes the first colour, as Qt's
        // reader gives it, and every stored pixel is one of the palette's.
        const auto colours = uchar(table.size() - 1);
        for (int y = 0; y < picture.image.height(); ++y) {
            uchar* line = picture.image.scanLine(y);
            std::replace_if(line, line + picture.image.width(), [colours](uchar index) { return index > colours; }, uchar(0));
        }
        picture.image.setColorTable(table);
    }
    return picture;
}

QByteArray encode(const QImage& image, const Colour& colour, const std::atomic<bool>& stop)
{
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    const bool sixteen = image.depth() >= 64 || image.format() == QImage::Format_Grayscale16;
    const bool grey = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16;
    QList<QRgb> table = image.colorTable();
    if (image.format() == QImage::Format_Indexed8 && !table.isEmpty() && table.size() < 256) {
        // A damaged picture may point past its palette; Qt shows such a pixel as transparent black,
        // and so it is stored, instead of taking a colour of the palette when packed into fewer bits.
        uchar highest = 0;
        for (int y = 0; y < image.height(); ++y) {
            const uchar* line = image.constScanLine(y);
            highest = std::max(highest, *std::max_element(line, line + image.width()));
        }
        if (highest >= table.size())
            table.resize(qsizetype(highest) + 1, qRgba(0, 0, 0, 0));
    }
    const bool palette = (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono
                          || image.format() == QImage::Format_MonoLSB)
        && !table.isEmpty() && table.size() <= 256;
    Layout layout{};
    layout.bitDepth = sixteen ? 16 : 8;
    if (palette) {
        // As few bits per pixel as the palette needs.
        layout.bitDepth = table.size() <= 2 ? 1 : table.size() <= 4 ? 2 : table.size() <= 16 ? 4 : 8;
        layout.colourType = PNG_COLOR_TYPE_PALETTE;
        layout.rowFormat = QImage::Format_Indexed8;
        layout.rowBytes = size_t(image.width());
        qsizetype lastClear = -1;
        for (qsizetype i = 0; i < table.size(); ++i) {
            layout.palette.push_back(png_color{png_byte(qRed(table[i])), png_byte(qGreen(table[i])), png_byte(qBlue(table[i]))});
            if (qAlpha(table[i]) != 255)
                lastClear = i;
        }
        for (qsizetype i = 0; i <= lastClear; ++i)
            layout.paletteAlpha.push_back(png_byte(qAlpha(table[i])));
    } else if (grey) {
        layout.colourType = PNG_COLOR_TYPE_GRAY;
        layout.rowFormat = image.format();
        layout.rowBytes = size_t(image.width()) * (sixteen ? 2 : 1);
    } else {
        layout.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        layout.rowFormat = sixteen ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                   : (alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        layout.filler = sixteen && !alpha;
        layout.rowBytes = size_t(image.width()) * (sixteen ? 8 : (alpha ? 4 : 3));
    }
    std::vector<uchar> buffer(layout.rowBytes);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    const auto release = qScopeGuard([&png, &info] { png_destroy_write_struct(&png, info ? &info : nullptr); });
    if (!info)
        return {};
    png_set_benign_errors(png, 1);
    QByteArray out;
    Sink sink{&out, &stop};
    png_set_write_fn(png, &sink, writeTo, flushNothing);
    if (!writeAll(png, info, &image, &layout, &colour, buffer.data(), &stop))
        return {};
    return out;
}

Colour colourOf(const QImage& image)
{
    Colour colour;
    const QColorSpace space = image.colorSpace();
    if (space.isValid())
        colour.iccProfile = space.iccProfile();
    return colour;
}

} // namespace StoppablePng
