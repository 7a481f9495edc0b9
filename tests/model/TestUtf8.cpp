/*
 * Runs one table of byte strings through both decoders: the lenient one puts U+FFFD where bytes
 * are invalid, the strict one gives no value for such input.
 */
#include "Utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, KeepsEveryCharacterAndMarksInvalidBytes)
{
    struct Case {
        QByteArray bytes;
        QString lenient;
        std::optional<QString> strict;
    };
    const QString bom(QChar(0xFEFF));
    const QString replacement(QChar(0xFFFD));
    // Literals are split, as in "\xFF" "b", because a hex escape would otherwise take the b as
    // another digit.
    const Case cases[] = {
        {"\xEF\xBB\xBF" "a", bom + "a", bom + "a"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", bom + bom, bom + bom},
        {"a\xEF\xBB\xBF", "a" + bom, "a" + bom},
        {"", "", QString()},
        {"\xC3\xA9\xF0\x9F\x87\xA9", QString::fromUtf16(u"é🇩"), QString::fromUtf16(u"é🇩")},
        {"a\xFF" "b", "a" + replacement + "b", std::nullopt},
        {"a\xC3", "a" + replacement, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(Utf8::decode(c.bytes), c.lenient);
        EXPECT_EQ(Utf8::decodeStrict(c.bytes), c.strict);
    }
}

} // namespace
