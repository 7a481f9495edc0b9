#include "TextScrubber.h"

#include <gtest/gtest.h>

#include <unicode/regex.h>

#include <memory>

namespace {

struct Case {
    QString input;
    QString expected;
};

void expectAll(QString (*transform)(const QString&), std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(transform(c.input), c.expected) << "input: " << c.input.toStdString();
}

QString u(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// A line of exactly `length` characters ending in `end`, with words so it reads like prose.
QString line(int length, const QString& end = "x")
{
    QString text;
    while (text.size() < length - end.size())
        text += text.size() % 6 == 5 ? u' ' : u'a';
    return text + end;
}

TEST(TextScrubber, BlockStartsAreTheEightIcuPatterns)
{
    ASSERT_EQ(TextScrubber::blockPatterns().size(), 8);
    EXPECT_EQ(TextScrubber::blockPatterns().first(), "^\\s*$");
    for (const QString& blockLine :
         {QString(""), QString(" \t"), QString("- item"), QString("  * item"), u(u"• item"), QString("12. step"),
          QString("3) step"), QString("> quote"), QString("# heading"), QString("| a | b |"), QString("  ```cpp"),
          QString("\t   code"), u(u"\u00A0\u00A0\u00A0\u00A0code"), u(u"\u0663. Arabic-Indic digit")})
        EXPECT_TRUE(TextScrubber::isBlockStart(blockLine)) << blockLine.toStdString();
    for (const QString& plainLine : {QString("plain"), QString("-dash"), QString("12.5 percent"), QString("   x")})
        EXPECT_FALSE(TextScrubber::isBlockStart(plainLine)) << plainLine.toStdString();
}

TEST(TextScrubber, ShouldJoinWeighsLengthBlocksAndSentenceEnds)
{
    struct JoinCase {
        QString previous;
        QString next;
        bool join;
    };
    const JoinCase cases[] = {
        {line(60), "next words", true},
        {line(47), "next words", false},
        {line(48), "next words", true},
        {u(u"👍🏽").repeated(47), "next", false},
        {line(60, "."), "Next", false},
        {line(60, "."), "  next", true},
        {line(60, ":"), u(u"\u00E9t\u00E9"), true},
        {line(60, "?"), "", false},
        {line(60, u(u".\u201D")), "Next", true},
        {"- " + line(70), "continued", false},
        {line(60), "> quote", false},
        {line(60), "    code", false},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(TextScrubber::shouldJoin(c.previous, c.next), c.join)
            << c.previous.toStdString() << " | " << c.next.toStdString();
}

TEST(TextScrubber, UnwrapJoinsSoftWrapsAndKeepsLayout)
{
    const QString a = line(60), b = line(60), c = line(60);
    const QString short1 = line(40), short2 = line(40);
    expectAll(TextScrubber::unwrapHardLineBreaks, {
        {"", ""},
        {a + "\n" + b + "\n" + c, a + " " + b + " " + c},
        {short1 + "\n" + short2, short1 + "\n" + short2},
        // Once the paragraph is long, its short last line joins as well.
        {a + "\nend", a + " end"},
        {line(60, ".") + "\nThe end", line(60, ".") + "\nThe end"},
        {line(60, ".") + "\nthe end", line(60, ".") + " the end"},
        {a + "\n   leading", a + " leading"},
        {short1 + "\n   leading", short1 + "\n   leading"},
        {a + "\n- item", a + "\n- item"},
        {a + "\n2) item", a + "\n2) item"},
        {a + "\n\t   code", a + "\n\t   code"},
        {a + "\n\n" + b, a + "\n\n" + b},
        {"1. " + a + "\ncontinued", "1. " + a + "\ncontinued"},
        // Line ends: CR LF and CR become LF, trailing white space goes outside fences, a final LF stays.
        {a + "\r\n" + b + "\r" + short1 + "  \t\n", a + " " + b + " " + short1 + "\n"},
        {"keep  \n", "keep\n"},
        // Inside a fence lines pass untouched; the fence lines lose their trailing blanks.
        {"```py  \n" + a + "  \n" + b + "\n```  \n" + c, "```py\n" + a + "  \n" + b + "\n```\n" + c},
        // An unclosed fence protects everything after it.
        {a + "\n```\n" + b + " \n" + c, a + "\n```\n" + b + " \n" + c},
        {"```x```\n" + a + "\n" + b, "```x```\n" + a + "\n" + b},
    });
}

TEST(TextScrubber, CharacterCleanersReplaceTheirTables)
{
    expectAll(TextScrubber::stripInvisibleWatermarks, {
        {u(u"a\u200Bb co\u00ADop"), "ab coop"},
        {u(u"\u200C\u200D\u200E\u200F\u2060\uFEFFx"), "x"},
        {u(u"a\u00A0b\u2028c\u2029d"), "a b\nc\nd"},
        {u(u"\u202F\u2007\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2008\u2009\u200A\u3000"), QString(13, u' ')},
        {"plain  \t text\r\n", "plain  \t text\r\n"},
    });
    expectAll(TextScrubber::asciifyTypography, {
        {u(u"\u2018a\u2019 \u201Ab\u201B \u201Cc\u201D \u201Ed\u201F \u00ABe\u00BB \u2039f\u203A"),
         "'a' 'b' \"c\" \"d\" \"e\" 'f'"},
        {u(u"a\u2014b\u2015c"), "a - b - c"},
        {u(u"1\u20132\u20123\u22124\u20105\u20116"), "1-2-3-4-5-6"},
        {u(u"wait\u2026"), "wait..."},
        {"already 'plain' - text...", "already 'plain' - text..."},
        {u(u"prime\u2032 dash\u2E3A"), u(u"prime\u2032 dash\u2E3A")},
    });
}

TEST(TextScrubber, CleanFullChainsEveryStep)
{
    const QString a = line(60), b = line(60);
    expectAll(TextScrubber::cleanFull, {
        {"", ""},
        {" \t\n \r\n ", ""},
        {"a\tb", "a b"},
        {"first\n\tindented", "first\n    indented"},
        {"\tfirst", "first"},
        {"one\n\n\n\n\ntwo", "one\n\ntwo"},
        {"one  \n\n \n\ntwo", "one\n\ntwo"},
        {u(u"smart \u201Cquotes\u201D\u00A0and\u200B\u2014dashes"), "smart \"quotes\" and - dashes"},
        {a + "\r\n" + b, a + " " + b},
        // A fenced block keeps its lines, losing only trailing spaces and inner runs of spaces.
        {"```\nx  =  1   \n    indented\n```", "```\nx = 1\n    indented\n```"},
        {u(u"a\u2028\u2028\u2028\u2028b"), "a\n\nb"},
    });
}

// The hand-written passes of cleanFull stand in for ICU replacements; compare them on awkward input.
TEST(TextScrubber, CleanFullSpacePassesMatchTheirIcuPatterns)
{
    const QString inputs[] = {
        "  a  b   \n  c    d \n\n\n\n e  ",
        u(u"\U0001F600  x  \n\n\n   \n\n y   z"),
        "a" + QString(5000, u' ') + "b\n" + QString(10, u'\n') + "c",
        // A NUL is a character like any other before a run of spaces.
        QString::fromUtf16(u"\0fefo\n   \0  \0ge   ", 18),
    };
    const auto icuReplace = [](const QString& text, const char16_t* pattern, const char16_t* replacement) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, status));
        const icu::UnicodeString input(text.utf16(), static_cast<int32_t>(text.size()));
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
        const icu::UnicodeString out = matcher->replaceAll(replacement, status);
        return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    };
    for (const QString& input : inputs) {
        QString expected = icuReplace(input, u"[ ]+\\n", u"\n");
        expected = icuReplace(expected, u"([^\\n ])  +", u"$1 ");
        expected = icuReplace(expected, u"\\n{3,}", u"\n\n");
        expected = expected.trimmed();
        // No line here is long enough to unwrap, so the passes alone decide the result.
        EXPECT_EQ(TextScrubber::cleanFull(input), expected) << input.toStdString();
    }
}

TEST(TextScrubber, StripMarkdownRemovesMarkup)
{
    expectAll(TextScrubber::stripMarkdown, {
        {"# Title\nSome **bold** and `code` and [link](https://x.org).",
         "Title\nSome bold and code and link (https://x.org)."},
        {"__strong__ *em* _kept_", "strong em _kept_"},
        {"2 * 3 * 4", "2  3  4"},
        {"![alt](img.png)", "!alt (img.png)"},
        {"```swift\nlet x = 1\n```\n", "let x = 1"},
        {"intro\n#\n\n## Next", "intro\nNext"},
        {"#hashtag", "#hashtag"},
        {"   ", ""},
    });
}

TEST(TextScrubber, ExtractCodeBlocksReturnsTrimmedBodies)
{
    expectAll(TextScrubber::extractCodeBlocks, {
        {"a\n```py\nprint(1)\n```\nb\n```\n  x = 2  \n```", "print(1)\n\nx = 2"},
        {"no fences here", "no fences here"},
        {"``` py\ncode\n```", "``` py\ncode\n```"},
        {"```\n```", ""},
        {"```js\nfoo() ``` tail", "foo()"},
        {"```\nunclosed", "```\nunclosed"},
    });
}

TEST(TextScrubber, ExtractUrlsFindsAbsoluteAddressesOnceEach)
{
    expectAll(TextScrubber::extractURLs, {
        {"no links in notes.txt or v1.2.3", "no links in notes.txt or v1.2.3"},
        {"see https://example.com/a?b=1, then example.com and https://example.com/a?b=1.",
         "https://example.com/a?b=1\nhttp://example.com"},
        {"(docs at www.qt.io/docs) and ftp://files.example.org/x", "http://www.qt.io/docs\nftp://files.example.org/x"},
        {"mail me: someone@example.co.uk!", "mailto:someone@example.co.uk"},
        {"https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"},
        {"localhost:8080 and example.com:8080/path#frag", "http://example.com:8080/path#frag"},
        {u(u"b\u00FCcher.de"), u(u"http://b\u00FCcher.de")},
        // Sentence punctuation and quotes or brackets the address did not open stay outside it.
        {".https://example.com/x", "https://example.com/x"},
        {"the end.https://example.com/y", "https://example.com/y"},
        {u(u"\u201Chttps://example.com/a\u201D, ok"), "https://example.com/a"},
        {u(u"\u00ABhttps://example.com/b\u00BB; \u300Chttps://example.com/c\u300D\u3002"),
         "https://example.com/b\nhttps://example.com/c"},
        {u(u"\u2018https://example.com/q?x=\u201Cy\u201D\u2019\u2026"), u(u"https://example.com/q?x=\u201Cy\u201D")},
        // Zero-width and other invisible format characters end an address.
        {u(u"https://example.com/d\u200Bnext https://example.com/e\uFEFF and example.org/f\u2060g"),
         "https://example.com/d\nhttps://example.com/e\nhttp://example.org/f"},
    });
}

TEST(TextScrubber, PathologicalTextsEndInsteadOfHanging)
{
    // Each "[" starts a search to the end of the text for a "]": quadratic work that the work limit
    // cuts short, leaving that step's text as it was.
    const QString brackets(300'000, u'[');
    EXPECT_EQ(TextScrubber::stripMarkdown(brackets), brackets);
    const QString stars = QString("**a").repeated(100'000);
    EXPECT_EQ(TextScrubber::stripMarkdown(stars), QString(100'000, u'a'));
    EXPECT_EQ(TextScrubber::extractURLs(QString("a.").repeated(300'000)), QString("a.").repeated(300'000));
}

}
