// The history file reader meets whatever a crash, a full disk or another program left in history.json.
// Whatever it accepts must survive the writer unchanged, or the next save would alter the history.
#include "FuzzCheck.h"
#include "model/ClipItem.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    const auto items = ClipJson::decodeArray(file);
    if (!items)
        return 0;

    // Every clip reads back alone exactly as it read within the array.
    for (const ClipItem& item : *items) {
        const auto object = ClipJson::encode(item);
        if (!object)
            continue; // a time JSON cannot hold: the writer refuses rather than write a wrong file
        const auto again = ClipJson::decode(*object);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == item);
    }

    const auto written = ClipJson::encodeArray(*items);
    if (!written)
        return 0;
    const auto reread = ClipJson::decodeArray(*written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *items);
    // Written output is a fixed point: writing what was read back gives the same bytes.
    const auto rewritten = ClipJson::encodeArray(*reread);
    FUZZ_CHECK(rewritten.has_value());
    FUZZ_CHECK(*rewritten == *written);

    // Display values read every field of every clip the window will show.
    for (const ClipItem& item : *items) {
        (void)item.previewTitle();
        (void)item.charCount();
        (void)item.lineCount();
        (void)item.wordCount();
        (void)item.relativeTimeString(1.8e9);
        (void)item.relativeTimeString(-1e300);
    }
    return 0;
}
