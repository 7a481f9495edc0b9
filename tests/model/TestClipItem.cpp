#include "ClipItem.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The character (extended grapheme cluster) boundaries ICU finds in `text`, as UTF-16 offsets from 0
// to the end.
std::vector<qsizetype> characterBoundaries(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return {};
    const icu::UnicodeString units(text.utf16(), static_cast<int32_t>(text.size()));
    characters->setText(units);
    std::vector<qsizetype> boundaries;
    for (int32_t at = characters->first(); at != icu::BreakIterator::DONE; at = characters->next())
        boundaries.push_back(at);
    return boundaries;
}

ClipItem textClip(const QString& text)
{
    return ClipItem("ID", text, "App", "org.example.app", 100, 100, 1, false, false, false, "text");
}

ClipItem imageClip(std::optional<QString> ocrText, std::optional<QString> aiSummary)
{
    return ClipItem("ID", "Image 10×10", "App", "", 0, 0, 1, false, false, false, "image", "/tmp/i.png",
                    std::nullopt, std::move(ocrText), std::nullopt, std::move(aiSummary));
}

TEST(ClipItem, OptionalFieldsDefaultToNothingAndEqualityCoversEveryField)
{
    const ClipItem a = textClip("x");
    EXPECT_FALSE(a.imagePath || a.filePath || a.ocrText || a.windowTitle || a.aiSummary || a.imageDimensions);
    ClipItem b = a;
    EXPECT_EQ(a, b);
    b.imageDimensions = "";
    EXPECT_NE(a, b);
    b = a;
    b.copyCount = 2;
    EXPECT_NE(a, b);
}

TEST(ClipItem, PreviewTitleOfTextCollapsesWhiteSpaceMarksLineFeedsAndCuts)
{
    struct Case {
        QString text;
        QString expected;
    };
    const QString x140(140, u'x');
    const Case cases[] = {
        {"", ""},
        {"hello\n", QString::fromUtf16(u"hello ⏎")},
        {"  a \t\n\n b  ", QString::fromUtf16(u"a ⏎ ⏎ b")},
        {"\nfirst", QString::fromUtf16(u"⏎ first")},
        {"a\r\nb", QString::fromUtf16(u"a ⏎ b")},
        {QString::fromUtf16(u"a\u00A0\u2028b\u0085"), "a b"},
        {x140, x140},
        {x140 + "y", x140 + "..."},
        // Trailing white space past the cut is trimmed away first, so nothing is cut.
        {x140 + "   \t ", x140},
        // Characters, not code units: 141 flags are cut after 140.
        {QString::fromUtf16(u"🇩🇪").repeated(141), QString::fromUtf16(u"🇩🇪").repeated(140) + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textClip(c.text).previewTitle(), c.expected) << c.text.toStdString();
}

TEST(ClipItem, PreviewTitleOfALongTextEqualsTheWholeTextRule)
{
    // The title is built from a prefix only; the cut must land where the whole-text rule puts it,
    // also when a cluster straddles the places where the prefix grows.
    const QString combining = QString::fromUtf16(u"e\u0301");
    const QString piece = QString::fromUtf16(u"word  \n ") + combining + QString::fromUtf16(u"👨\u200D👩\u200D👧 ");
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += piece;
    const QString title = textClip(text).previewTitle();
    ASSERT_EQ(title.right(3), "...");
    QString expected = text;
    expected.replace("\n", QString::fromUtf16(u" ⏎ "));
    expected = expected.simplified();
    const QString kept = title.chopped(3);
    ASSERT_TRUE(expected.startsWith(kept));
    // Exactly 140 characters, and the cut falls between two of them, never inside one.
    const std::vector<qsizetype> boundaries = characterBoundaries(expected);
    const auto cut = std::find(boundaries.cbegin(), boundaries.cend(), kept.size());
    ASSERT_NE(cut, boundaries.cend()) << "cut inside a character at " << kept.size();
    EXPECT_EQ(cut - boundaries.cbegin(), 140);

    // One giant cluster: a base letter followed by a million combining marks is one character.
    const QString giant = "a" + QString(1'000'000, QChar(0x0301));
    EXPECT_EQ(textClip(giant).previewTitle(), giant);
}

TEST(ClipItem, PreviewTitleRulesForSecretsAndImages)
{
    ClipItem secret = imageClip("ocr", "A summary");
    secret.isSecret = true;
    secret.text = "  sk-proj-abcdefghijklmnopqrstuvwxyz0123456789  ";
    EXPECT_EQ(secret.previewTitle(), QString::fromUtf16(u"🔒 sk-pro••••••••••••6789"));
    secret.text = "Tr0ub4dor&3x";
    EXPECT_EQ(secret.previewTitle(), QString::fromUtf16(u"🔒 ••••••••"));

    EXPECT_EQ(imageClip("ocr", " A summary ").previewTitle(), QString::fromUtf16(u"\U0001F5BC  A summary "));
    EXPECT_EQ(imageClip(" first line\nsecond\tline \n", "").previewTitle(),
              QString::fromUtf16(u"\U0001F5BC OCR: first line · second line"));
    EXPECT_EQ(imageClip(QString(100, u'o'), std::nullopt).previewTitle(),
              QString::fromUtf16(u"\U0001F5BC OCR: ") + QString(95, u'o') + "...");
    // Nothing recognised and an empty summary: the label's text rule.
    EXPECT_EQ(imageClip(" \n\t ", "").previewTitle(), QString::fromUtf16(u"Image 10×10"));
}

TEST(ClipItem, CountsCharactersLinesAndWords)
{
    struct Case {
        QString text;
        qint64 chars;
        qint64 lines;
        qint64 words;
    };
    const Case cases[] = {
        {"", 0, 1, 0},
        {"one", 3, 1, 1},
        {"one\n", 4, 2, 1},
        {"a\n\nb", 4, 3, 2},
        {"a\r\nb\r\n", 4, 3, 2},
        {" one\ttwo\n\nthree ", 16, 3, 3},
        {QString::fromUtf16(u"👍🏽 cafe\u0301\u00A0x"), 8, 1, 3},
        // A combining mark after a space belongs to it and makes no word.
        {QString::fromUtf16(u"a \u0301 b"), 4, 1, 2},
        // At the start and after a line break or tab it is a character of its own, so a word.
        {QString::fromUtf16(u"\u0301"), 1, 1, 1},
        {QString::fromUtf16(u"a\n\u0301 b"), 5, 2, 3},
        {QString::fromUtf16(u"a\t\u200D"), 3, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ClipItem clip = textClip(c.text);
        EXPECT_EQ(clip.charCount(), c.chars);
        EXPECT_EQ(clip.lineCount(), c.lines);
        EXPECT_EQ(clip.wordCount(), c.words);
    }
}

TEST(ClipItem, RelativeTimeStringTruncatesAndSteps)
{
    struct Case {
        double age;
        const char* expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, "0s ago"},          {59.9, "59s ago"},      {60, "1m ago"},    {3599, "59m ago"},
        {3600, "1h ago"},       {86399, "23h ago"},     {86400, "1d ago"}, {-5, "0s ago"},
        {-0.5, "0s ago"},       {1e30, "106751991167300d ago"},           {inf, "106751991167300d ago"},
        {-inf, "0s ago"},       {std::nan(""), "0s ago"},
    };
    ClipItem clip = textClip("x");
    for (const Case& c : cases) {
        clip.lastCopiedAt = 1'000'000;
        EXPECT_EQ(clip.relativeTimeString(1'000'000 + c.age).toStdString(), c.expected) << c.age;
    }
    clip.lastCopiedAt = std::nan("");
    EXPECT_EQ(clip.relativeTimeString(5).toStdString(), "0s ago");
}

}
