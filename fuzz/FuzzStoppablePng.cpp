// Copied PNGs come from any program on the desktop and are decoded and written again by our own libpng
// code: whatever it reads must be written so that reading the stored file gives the same picture.
#include "FuzzCheck.h"
#include "StoppablePng.h"

#include <QImageReader>

#include <atomic>

#include <zlib.h>

namespace {

// The input with each chunk's checksum made right: a mutation that breaks one stops libpng at once, so
// without this few inputs would reach the chunks' contents.
QByteArray withChunkChecksums(QByteArray png)
{
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto* header = reinterpret_cast<const uchar*>(png.constData() + at);
        const quint32 length = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) | header[3];
        if (length > quint32(png.size() - at - 12))
            break;
        const auto crc = quint32(crc32(0, header + 4, uInt(length + 4)));
        char* out = png.data() + at + 8 + length;
        out[0] = char(crc >> 24);
        out[1] = char(crc >> 16);
        out[2] = char(crc >> 8);
        out[3] = char(crc);
        at += 12 + qsizetype(length);
    }
    return png;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::atomic<bool> running{false};
    // Headers may claim any size; the limit keeps the fuzzer's memory small, and is itself checked.
    static const bool limited = (QImageReader::setAllocationLimit(32), true);
    (void)limited;
    const QByteArray file = withChunkChecksums(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const auto picture = StoppablePng::decode(file, running);
    if (!picture)
        return 0;
    FUZZ_CHECK(!picture->image.isNull());

    const QByteArray stored = StoppablePng::encode(picture->image, picture->colour, running);
    FUZZ_CHECK(!stored.isEmpty());
    const auto again = StoppablePng::decode(stored, running);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->image.size() == picture->image.size());
    FUZZ_CHECK(again->image.format() == picture->image.format());
    FUZZ_CHECK(again->image == picture->image);
    FUZZ_CHECK(again->colour.iccProfile == picture->colour.iccProfile || picture->colour.iccProfile.isEmpty());
    return 0;
}
