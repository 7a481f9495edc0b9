// Every transform of TextScrubber runs on each copied text, so none may crash, hang or break the
// properties its rules guarantee, whatever the clipboard holds.
#include "FuzzCheck.h"
#include "model/TextRules.h"
#include "model/TextScrubber.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// What the character cleaners remove or replace; none of it can be left after them.
const char16_t kCleaned[] = {
    0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2060, 0xFEFF, 0x00AD, // invisible
    0x2028, 0x2029,                                                 // separators
    0x00A0, 0x202F, 0x2007, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2008, 0x2009,
    0x200A, 0x3000, // spaces
};
const char16_t kTypography[] = {0x2018, 0x2019, 0x201A, 0x201B, 0x201C, 0x201D, 0x201E,
                                0x201F, 0x00AB, 0x00BB, 0x2039, 0x203A, 0x2014, 0x2013,
                                0x2012, 0x2015, 0x2212, 0x2010, 0x2011, 0x2026};

bool containsAny(const QString& text, const char16_t* begin, const char16_t* end)
{
    for (const char16_t* c = begin; c != end; ++c) {
        if (text.contains(QChar(*c)))
            return true;
    }
    return false;
}

// True when the text after the character steps can still lose a block start in the later steps: it
// starts with white space (the final trim strips the first line's indentation or hides its fence) or
// holds white space other than the space and the line feed (a form feed or U+0085 before two spaces
// makes an indented-code line, and step 8 then collapses those spaces, so a second clean joins it).
bool cleanMayRejoin(const QString& text)
{
    if (!text.isEmpty() && TextRules::isWhiteSpaceOrLineEnd(text.at(0).unicode()))
        return true;
    for (const QChar c : text) {
        if (c.isSpace() && c != QChar(u' ') && c != QChar(u'\n'))
            return true;
    }
    return false;
}

// The five character-level steps that precede unwrapping in the full clean.
QString characterSteps(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    text = TextScrubber::asciifyTypography(TextScrubber::stripInvisibleWatermarks(text));
    text.replace(QChar(u'\t'), QStringLiteral("    "));
    return text;
}

void checkCleanFull(const QString& input)
{
    static const QRegularExpression spaceRunAfterCharacter(QStringLiteral("[^\\n ]  "));
    const QString once = TextScrubber::cleanFull(input);
    FUZZ_CHECK(!once.contains(QChar(u'\r')));
    FUZZ_CHECK(!once.contains(QChar(u'\t')));
    FUZZ_CHECK(!containsAny(once, std::begin(kCleaned), std::end(kCleaned)));
    FUZZ_CHECK(!containsAny(once, std::begin(kTypography), std::end(kTypography)));
    FUZZ_CHECK(!once.contains(QStringLiteral(" \n")));
    FUZZ_CHECK(!once.contains(QStringLiteral("\n\n\n")));
    FUZZ_CHECK(!once.contains(spaceRunAfterCharacter));
    FUZZ_CHECK(once == TextRules::trimmed(once));

    // Where no block start can be lost, the clean output is a fixed point; elsewhere the second clean
    // may join lines once more, and from then on the text is stable.
    const QString twice = TextScrubber::cleanFull(once);
    if (!cleanMayRejoin(characterSteps(input)))
        FUZZ_CHECK(twice == once);
    FUZZ_CHECK(TextScrubber::cleanFull(twice) == twice);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);

    const QString stripped = TextScrubber::stripInvisibleWatermarks(text);
    FUZZ_CHECK(!containsAny(stripped, std::begin(kCleaned), std::end(kCleaned)));
    FUZZ_CHECK(TextScrubber::stripInvisibleWatermarks(stripped) == stripped);

    const QString ascii = TextScrubber::asciifyTypography(text);
    FUZZ_CHECK(!containsAny(ascii, std::begin(kTypography), std::end(kTypography)));
    FUZZ_CHECK(TextScrubber::asciifyTypography(ascii) == ascii);

    const QString unwrapped = TextScrubber::unwrapHardLineBreaks(text);
    FUZZ_CHECK(!unwrapped.contains(QChar(u'\r')));
    FUZZ_CHECK(unwrapped.count(QChar(u'\n')) <= text.count(QChar(u'\n')) + text.count(QChar(u'\r')));

    checkCleanFull(text);

    const QString plain = TextScrubber::stripMarkdown(text);
    FUZZ_CHECK(plain == TextRules::trimmed(plain));

    const QString code = TextScrubber::extractCodeBlocks(text);
    if (!text.contains(QStringLiteral("```")))
        FUZZ_CHECK(code == text);

    const QString urls = TextScrubber::extractURLs(text);
    if (urls != text) {
        QStringList lines = urls.split(QChar(u'\n'));
        FUZZ_CHECK(lines.removeDuplicates() == 0);
        for (const QString& line : lines)
            FUZZ_CHECK(!line.isEmpty());
    }

    const QStringList lines = text.split(QChar(u'\n'));
    for (qsizetype i = 0; i + 1 < lines.size() && i < 64; ++i) {
        (void)TextScrubber::isBlockStart(lines[i]);
        (void)TextScrubber::shouldJoin(lines[i], lines[i + 1]);
    }
    return 0;
}
