// Each imported Maccy text arrives as the hexadecimal form sqlite3 prints of its bytes. The decoder
// must take any field the tool or a damaged database gives, and agree with a model of its rules:
// pairs of hexadecimal digits (a lone last digit counts alone) become bytes, other pairs are skipped,
// and the bytes are the text when they are valid UTF-8.
#include "FuzzCheck.h"
#include "MaccyRows.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace {

int modelDigit(char16_t c)
{
    static const QByteArray digits("0123456789abcdef");
    if (c >= u'A' && c <= u'F')
        c = static_cast<char16_t>(c - u'A' + u'a');
    return c < 0x80 ? static_cast<int>(digits.indexOf(static_cast<char>(c))) : -1;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool modelValidUtf8(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= bytes.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString hex = fuzzText(data, size);
    const std::optional<QString> text = MaccyRows::decodeHexUTF8(hex);

    QByteArray bytes;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int high = modelDigit(hex[i].unicode());
        const int low = i + 1 < hex.size() ? modelDigit(hex[i + 1].unicode()) : -2;
        if (high >= 0 && low == -2)
            bytes.append(static_cast<char>(high));
        else if (high >= 0 && low >= 0)
            bytes.append(static_cast<char>(high * 16 + low));
    }
    FUZZ_CHECK(text.has_value() == modelValidUtf8(bytes));
    if (!text)
        return 0;
    // The text is exactly those bytes: the hexadecimal form of the text, in either case, gives it back.
    FUZZ_CHECK(text->toUtf8() == bytes);
    FUZZ_CHECK(MaccyRows::decodeHexUTF8(QString::fromLatin1(bytes.toHex().toUpper())) == text);
    FUZZ_CHECK(MaccyRows::decodeHexUTF8(QString::fromLatin1(bytes.toHex())) == text);
    return 0;
}
