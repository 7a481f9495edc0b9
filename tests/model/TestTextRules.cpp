#include "TextRules.h"

#include <gtest/gtest.h>

#include <unicode/regex.h>

#include <memory>

namespace {

TEST(TextRules, WhiteSpaceIsExactlyWhatIcuBackslashSMatches)
{
    // Hand-written scans stand in for "\s" passes, so the two sets must never drift apart.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(u"\\s", 0, status));
    ASSERT_TRUE(U_SUCCESS(status));
    for (UChar32 c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const icu::UnicodeString s(c);
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(s, status));
        ASSERT_EQ(TextRules::isWhiteSpaceOrLineEnd(static_cast<char32_t>(c)), bool(matcher->matches(status)))
            << std::hex << c;
    }
}

TEST(TextRules, BlanksAreTabAndSpaceSeparatorsOnly)
{
    for (char32_t c : {U'\t', U' ', U'\u00A0', U'\u2003', U'\u3000', U'\u202F'})
        EXPECT_TRUE(TextRules::isBlank(c)) << std::hex << uint32_t(c);
    for (char32_t c : {U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u2028', U'\u2029', U'a', U'\u200B'})
        EXPECT_FALSE(TextRules::isBlank(c)) << std::hex << uint32_t(c);
}

TEST(TextRules, TrimRemovesWhiteSpaceAndLineEndsAtBothEndsOnly)
{
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {QString::fromUtf16(u"\u2028\u00A0a b\u0085\u2029\u3000"), "a b"},
        {"  a \n b  ", "a \n b"},
        // Invisible format characters are no white space.
        {QString::fromUtf16(u"\u200Bx\u200B"), QString::fromUtf16(u"\u200Bx\u200B")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextRules::trimmed(c.input), c.expected) << c.input.toStdString();
}

TEST(TextRules, CountsAndCutsExtendedGraphemeClusters)
{
    struct Case {
        QString text;
        qint64 count;
        QString firstTwo;
        QString lastTwo;
    };
    const QString family = QString::fromUtf16(u"👨\u200D👩\u200D👧");
    const QString flags = QString::fromUtf16(u"🇩🇪🇫🇷🇮");
    const QString thumbs = QString::fromUtf16(u"👍🏽");
    const Case cases[] = {
        {"", 0, "", ""},
        {"abc", 3, "ab", "bc"},
        {"a\r\nb", 3, "a\r\n", "\r\nb"},
        {QString::fromUtf16(u"e\u0301x\u0308\u0323"), 2, QString::fromUtf16(u"e\u0301x\u0308\u0323"),
         QString::fromUtf16(u"e\u0301x\u0308\u0323")},
        {family + "a", 2, family + "a", family + "a"},
        // A lone regional indicator after two flags stands alone.
        {flags, 3, QString::fromUtf16(u"🇩🇪🇫🇷"), QString::fromUtf16(u"🇫🇷🇮")},
        {"x" + thumbs + "y", 3, "x" + thumbs, thumbs + "y"},
        // ASCII next to a combining mark must not be counted on the ASCII fast path.
        {QString::fromUtf16(u"ab\u0301cd"), 4, QString::fromUtf16(u"ab\u0301"), "cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TextRules::graphemeCount(c.text), c.count);
        EXPECT_EQ(TextRules::graphemePrefix(c.text, 2), c.firstTwo);
        EXPECT_EQ(TextRules::graphemeSuffix(c.text, 2), c.lastTwo);
        EXPECT_EQ(TextRules::graphemeCountUpTo(c.text, 1), std::min<qint64>(c.count, 1));
    }
    EXPECT_EQ(TextRules::graphemePrefix(QString("abc"), 0), "");
    EXPECT_EQ(TextRules::graphemeSuffix(QString("abc"), 10), "abc");
}

TEST(TextRules, ComparesCanonicallyEquivalentTextsAsEqualAndCaseSensitively)
{
    const QString composed = QString::fromUtf16(u"caf\u00E9");
    const QString decomposed = QString::fromUtf16(u"cafe\u0301");
    EXPECT_TRUE(TextRules::canonicallyEqual(composed, decomposed));
    EXPECT_EQ(TextRules::canonicalForm(decomposed), composed);
    EXPECT_FALSE(TextRules::canonicallyEqual("Cafe", "cafe"));
    EXPECT_FALSE(TextRules::canonicallyEqual(composed, "cafe"));

    EXPECT_TRUE(TextRules::canonicallyStartsWith(decomposed + " au lait", composed));
    EXPECT_TRUE(TextRules::canonicallyStartsWith(composed, decomposed));
    // A prefix must end at a character boundary: "cafe" is no prefix of "café".
    EXPECT_FALSE(TextRules::canonicallyStartsWith(decomposed, "cafe"));
    EXPECT_FALSE(TextRules::canonicallyStartsWith("abc", "B"));

    EXPECT_TRUE(TextRules::canonicallyContains("un " + decomposed + " noir", composed));
    EXPECT_FALSE(TextRules::canonicallyContains(decomposed, "e"));
    EXPECT_TRUE(TextRules::canonicallyContains("abc", ""));
}

}
