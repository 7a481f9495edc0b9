// Copied PNGs come from any program on the desktop and are decoded and written again by our own libpng
// code: whatever it reads must be written so that reading the stored file gives the same picture.
#include "FuzzCheck.h"
#include "StoppablePng.h"

#include <QImageReader>

#include <atomic>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::atomic<bool> running{false};
    // Headers may claim any size; the limit keeps the fuzzer's memory small, and is itself checked.
    static const bool limited = (QImageReader::setAllocationLimit(32), true);
    (void)limited;
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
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
