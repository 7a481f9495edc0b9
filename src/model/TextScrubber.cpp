#include "TextScrubber.h"

#include "IcuSupport.h"
#include "LinkDetector.h"
#include "TextRules.h"

#include <QSet>

#include <unicode/uchar.h>

#include <array>
#include <vector>

namespace {

// ICU patterns, in the order the block test tries them.
constexpr std::array<std::u16string_view, 8> kBlockPatternTexts = {
    u"^\\s*$",
    u"^\\s*[-*+•]\\s",
    u"^\\s*\\d+[.)]\\s",
    u"^\\s*>",
    u"^\\s*#",
    u"^\\s*\\|",
    u"^\\s*```",
    u"^\\s{4}",
};

const std::vector<std::unique_ptr<icu::RegexPattern>>& compiledBlockPatterns()
{
    static const auto compiled = IcuSupport::compileAll(kBlockPatternTexts);
    return compiled;
}

// One matcher per block pattern, reused for every line of one unwrapping: making a matcher costs
// more than a search that is anchored at the line's start.
class BlockMatchers {
public:
    BlockMatchers()
    {
        for (const auto& pattern : compiledBlockPatterns()) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
            if (U_SUCCESS(status))
                matchers.push_back(std::move(matcher));
        }
    }

    bool isBlockStart(QStringView line)
    {
        const icu::UnicodeString text = IcuSupport::alias(line);
        bool found = false;
        for (const auto& matcher : matchers) {
            UErrorCode status = U_ZERO_ERROR;
            matcher->reset(text);
            if (matcher->find(status) && U_SUCCESS(status)) {
                found = true;
                break;
            }
        }
        // The matchers must not keep referring to the line's text.
        for (const auto& matcher : matchers)
            matcher->reset(icu::UnicodeString());
        return found;
    }

private:
    std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
};

bool isSpaceUnit(QChar unit)
{
    return !unit.isSurrogate() && TextRules::isWhiteSpaceOrLineEnd(unit.unicode());
}

bool isBlankUnit(QChar unit)
{
    return !unit.isSurrogate() && TextRules::isBlank(unit.unicode());
}

// "\s+$" replaced by nothing. Every character at which ICU's "$" can stand before the end is itself
// white space, so the match is always the whole trailing run.
QStringView withoutTrailingSpace(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && isSpaceUnit(line[end - 1]))
        --end;
    return line.first(end);
}

// "^\s+" replaced by nothing.
QStringView withoutLeadingSpace(QStringView line)
{
    qsizetype begin = 0;
    while (begin < line.size() && isSpaceUnit(line[begin]))
        ++begin;
    return line.sliced(begin);
}

QStringView withoutLeadingBlanks(QStringView line)
{
    qsizetype begin = 0;
    while (begin < line.size() && isBlankUnit(line[begin]))
        ++begin;
    return line.sliced(begin);
}

char32_t firstCodePoint(QStringView text)
{
    if (text.size() >= 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text[0].unicode();
}

bool shouldJoinLines(BlockMatchers& blocks, QStringView previous, QStringView next)
{
    if (TextRules::graphemeCountUpTo(previous, TextScrubber::minWrappedLength) < TextScrubber::minWrappedLength)
        return false;
    if (blocks.isBlockStart(previous) || blocks.isBlockStart(next))
        return false;
    const QString last = TextRules::graphemeSuffix(previous, 1);
    if (last == u"." || last == u"!" || last == u"?" || last == u":") {
        const QStringView rest = withoutLeadingBlanks(next);
        return !rest.isEmpty() && u_hasBinaryProperty(static_cast<UChar32>(firstCodePoint(rest)), UCHAR_LOWERCASE);
    }
    return true;
}

QString withUnixLineEnds(const QString& text)
{
    if (!text.contains(u'\r'))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            result += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

// The character-level cleaners. None of their outputs is an input of a later replacement, so one
// pass over the text gives the same result as one pass per replaced character.
enum class Cleaning { Invisible = 1, Typography = 2, Full = 3 };

void appendCleaned(QString& out, QChar unit, Cleaning cleaning)
{
    const bool invisible = cleaning == Cleaning::Invisible || cleaning == Cleaning::Full;
    const bool typography = cleaning == Cleaning::Typography || cleaning == Cleaning::Full;
    const char16_t c = unit.unicode();
    if (invisible) {
        switch (c) {
        case 0x200B: case 0x200C: case 0x200D: case 0x200E: case 0x200F:
        case 0x2060: case 0xFEFF: case 0x00AD:
            return;
        case 0x2028: case 0x2029:
            out += u'\n';
            return;
        case 0x00A0: case 0x202F: case 0x2007: case 0x2000: case 0x2001: case 0x2002: case 0x2003:
        case 0x2004: case 0x2005: case 0x2006: case 0x2008: case 0x2009: case 0x200A: case 0x3000:
            out += u' ';
            return;
        default:
            break;
        }
    }
    if (typography) {
        switch (c) {
        case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2039: case 0x203A:
            out += u'\'';
            return;
        case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x00AB: case 0x00BB:
            out += u'"';
            return;
        case 0x2014: case 0x2015:
            out += QLatin1String(" - ");
            return;
        case 0x2013: case 0x2012: case 0x2212: case 0x2010: case 0x2011:
            out += u'-';
            return;
        case 0x2026:
            out += QLatin1String("...");
            return;
        default:
            break;
        }
    }
    out += unit;
}

QString cleaned(const QString& text, Cleaning cleaning)
{
    QString out;
    out.reserve(text.size());
    for (const QChar unit : text)
        appendCleaned(out, unit, cleaning);
    return out;
}

// Copies the text, letting `keep` say how many units of each maximal run of `unit` stay; the run is
// text[start, end).
template <typename Keep>
QString rewriteRuns(const QString& text, QChar unit, Keep keep)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (text[i] != unit) {
            out += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < n && text[end] == unit)
            ++end;
        out.append(text.constData() + i, keep(i, end));
        i = end;
    }
    return out;
}

// "[ ]+\n" replaced by "\n".
QString withoutSpacesBeforeLineFeeds(const QString& text)
{
    return rewriteRuns(text, u' ', [&](qsizetype start, qsizetype end) {
        return end < text.size() && text[end] == u'\n' ? 0 : end - start;
    });
}

// "([^\n ])  +" replaced by "$1 ": a run of two or more spaces after anything but a space or a
// line feed becomes one space; indentation at a line start stays.
QString withCollapsedInnerSpaces(const QString& text)
{
    return rewriteRuns(text, u' ', [&](qsizetype start, qsizetype end) {
        const bool afterContent = start > 0 && text[start - 1] != u'\n';
        return afterContent && end - start >= 2 ? 1 : end - start;
    });
}

// "\n{3,}" replaced by "\n\n".
QString withAtMostOneEmptyLine(const QString& text)
{
    return rewriteRuns(text, u'\n', [](qsizetype start, qsizetype end) { return std::min<qsizetype>(end - start, 2); });
}

QString trimmedCopy(const QString& text)
{
    return TextRules::trimmed(text);
}

}

const QStringList& TextScrubber::blockPatterns()
{
    static const QStringList texts = [] {
        QStringList list;
        for (const auto text : kBlockPatternTexts)
            list.append(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
        return list;
    }();
    return texts;
}

bool TextScrubber::isBlockStart(const QString& line)
{
    BlockMatchers blocks;
    return blocks.isBlockStart(line);
}

bool TextScrubber::shouldJoin(const QString& previous, const QString& next)
{
    BlockMatchers blocks;
    return shouldJoinLines(blocks, previous, next);
}

QString TextScrubber::unwrapHardLineBreaks(const QString& text)
{
    const QString source = withUnixLineEnds(text);
    const QStringView view(source);
    BlockMatchers blocks;
    QStringList output;
    output.reserve(source.count(u'\n') + 1);
    bool insideFence = false;
    qsizetype start = 0;
    while (true) {
        const qsizetype lineEnd = view.indexOf(u'\n', start);
        const QStringView line = view.sliced(start, (lineEnd < 0 ? view.size() : lineEnd) - start);
        const QStringView trimmedLine = withoutTrailingSpace(line);
        if (withoutLeadingBlanks(trimmedLine).startsWith(u"```")) {
            insideFence = !insideFence;
            output.append(trimmedLine.toString());
        } else if (insideFence) {
            output.append(line.toString());
        } else if (!output.isEmpty() && shouldJoinLines(blocks, output.last(), trimmedLine)) {
            QString& last = output.last();
            last += u' ';
            last += withoutLeadingSpace(trimmedLine);
        } else {
            output.append(trimmedLine.toString());
        }
        if (lineEnd < 0)
            break;
        start = lineEnd + 1;
    }
    return output.join(u'\n');
}

QString TextScrubber::stripInvisibleWatermarks(const QString& text)
{
    return cleaned(text, Cleaning::Invisible);
}

QString TextScrubber::asciifyTypography(const QString& text)
{
    return cleaned(text, Cleaning::Typography);
}

QString TextScrubber::cleanFull(const QString& text)
{
    // Line ends, invisible characters, typography and tabs in one pass: a carriage return is
    // judged by the character that follows it in the original, as the first two passes would.
    QString prepared;
    prepared.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar unit = text[i];
        if (unit == u'\r') {
            prepared += u'\n';
            if (i + 1 < n && text[i + 1] == u'\n')
                ++i;
        } else if (unit == u'\t') {
            prepared += QLatin1String("    ");
        } else {
            appendCleaned(prepared, unit, Cleaning::Full);
        }
    }
    QString result = unwrapHardLineBreaks(prepared);
    result = withoutSpacesBeforeLineFeeds(result);
    result = withCollapsedInnerSpaces(result);
    result = withAtMostOneEmptyLine(result);
    return trimmedCopy(result);
}

QString TextScrubber::stripMarkdown(const QString& text)
{
    struct Step {
        std::u16string_view pattern;
        std::u16string_view replacement;
    };
    static constexpr std::array<Step, 7> kSteps = {{
        {u"```[a-zA-Z0-9_-]*\\n?", u""},
        {u"`([^`]+)`", u"$1"},
        {u"\\*\\*([^*]+)\\*\\*", u"$1"},
        {u"__([^_]+)__", u"$1"},
        {u"\\*([^*]+)\\*", u"$1"},
        {u"\\[([^\\]]+)\\]\\(([^)]+)\\)", u"$1 ($2)"},
        {u"(?m)^#{1,6}\\s+", u""},
    }};
    static const std::vector<std::unique_ptr<icu::RegexPattern>> patterns = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> list;
        for (const Step& step : kSteps)
            list.push_back(IcuSupport::compile(step.pattern));
        return list;
    }();
    QString result = text;
    for (size_t i = 0; i < kSteps.size(); ++i) {
        const auto replacement = kSteps[i].replacement;
        result = IcuSupport::replaceAll(patterns[i].get(), result,
                                        QString::fromUtf16(replacement.data(), static_cast<qsizetype>(replacement.size())));
    }
    return trimmedCopy(result);
}

QString TextScrubber::extractCodeBlocks(const QString& text)
{
    static const std::unique_ptr<icu::RegexPattern> pattern =
        IcuSupport::compile(u"```(?:[a-zA-Z0-9_-]+)?\\n([\\s\\S]*?)```");
    if (!pattern)
        return text;
    const icu::UnicodeString input = IcuSupport::alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return text;
    QStringList bodies;
    while (matcher->find(status)) {
        const int32_t start = matcher->start(1, status);
        const int32_t end = matcher->end(1, status);
        if (U_FAILURE(status))
            break;
        bodies.append(TextRules::trimmedView(QStringView(text).sliced(start, end - start)).toString());
    }
    // A search that gave up part of the way (ICU's backtracking limit) has no trustworthy result.
    if (U_FAILURE(status) || bodies.isEmpty())
        return text;
    return bodies.join(QLatin1String("\n\n"));
}

QString TextScrubber::extractURLs(const QString& text)
{
    const QStringList links = LinkDetector::links(text);
    if (links.isEmpty())
        return text;
    QStringList retained;
    QSet<QString> seen;
    for (const QString& link : links) {
        if (!seen.contains(link)) {
            seen.insert(link);
            retained.append(link);
        }
    }
    return retained.join(u'\n');
}
