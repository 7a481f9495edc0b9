#include "TextScrubber.h"

#include "IcuSupport.h"
#include "LinkDetector.h"
#include "TextRules.h"

#include <QSet>

#include <unicode/uchar.h>

#include <array>
#include <cstring>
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

bool isSpaceUnit(QChar unit);
char32_t firstCodePoint(QStringView text);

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
        if (!mayBeBlockStart(line))
            return false;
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
            matcher->reset(IcuSupport::emptyText());
        return found;
    }

private:
    // Every pattern is "^\s*" followed by one of a few characters, or four white-space characters,
    // or nothing but white space; a line that fits none of these shapes needs no search.
    static bool mayBeBlockStart(QStringView line)
    {
        qsizetype k = 0;
        while (k < line.size() && isSpaceUnit(line[k]))
            ++k;
        if (k >= 4 || k == line.size())
            return true;
        const char32_t c = firstCodePoint(line.sliced(k));
        const bool marker = c < 0x10000 && QStringView(u"-*+\u2022>#|`").contains(QChar(char16_t(c)));
        return marker || u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
    }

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
    // Between two ASCII characters there is always a character boundary, so the last one stands
    // alone; anything else asks ICU.
    const qsizetype n = previous.size();
    const bool asciiEnd = previous[n - 1].unicode() < 0x80 && previous[n - 2].unicode() < 0x80;
    const QString last = asciiEnd ? previous.last(1).toString() : TextRules::graphemeSuffix(previous, 1);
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

// Writes the cleaned form of one code unit at `out` and returns the position after it; at most
// three units are written.
char16_t* writeCleaned(char16_t* out, char16_t c, Cleaning cleaning)
{
    const bool invisible = cleaning == Cleaning::Invisible || cleaning == Cleaning::Full;
    const bool typography = cleaning == Cleaning::Typography || cleaning == Cleaning::Full;
    if (c < 0xA0) {
        *out = c;
        return out + 1;
    }
    if (invisible) {
        switch (c) {
        case 0x200B: case 0x200C: case 0x200D: case 0x200E: case 0x200F:
        case 0x2060: case 0xFEFF: case 0x00AD:
            return out;
        case 0x2028: case 0x2029:
            *out = u'\n';
            return out + 1;
        case 0x00A0: case 0x202F: case 0x2007: case 0x2000: case 0x2001: case 0x2002: case 0x2003:
        case 0x2004: case 0x2005: case 0x2006: case 0x2008: case 0x2009: case 0x200A: case 0x3000:
            *out = u' ';
            return out + 1;
        default:
            break;
        }
    }
    if (typography) {
        switch (c) {
        case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2039: case 0x203A:
            *out = u'\'';
            return out + 1;
        case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x00AB: case 0x00BB:
            *out = u'"';
            return out + 1;
        case 0x2014: case 0x2015:
            out[0] = u' ';
            out[1] = u'-';
            out[2] = u' ';
            return out + 3;
        case 0x2013: case 0x2012: case 0x2212: case 0x2010: case 0x2011:
            *out = u'-';
            return out + 1;
        case 0x2026:
            out[0] = out[1] = out[2] = u'.';
            return out + 3;
        default:
            break;
        }
    }
    *out = c;
    return out + 1;
}

// Line ends (for the full clean), invisible characters, typography and tabs in one pass. A
// carriage return is judged by the character after it in the original, as separate passes would.
QString cleaned(const QString& text, Cleaning cleaning)
{
    const bool full = cleaning == Cleaning::Full;
    // Room for the characters that grow: a tab to four spaces, dashes and the ellipsis to three.
    qsizetype growth = 0;
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        growth += (c == u'\t' && full) ? 3 : (c == 0x2014 || c == 0x2015 || c == 0x2026) ? 2 : 0;
    }
    QString out(text.size() + growth, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* write = begin;
    const char16_t* read = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = read + text.size();
    for (; read != end; ++read) {
        const char16_t c = *read;
        if (full && c == u'\r') {
            *write++ = u'\n';
            if (read + 1 != end && read[1] == u'\n')
                ++read;
        } else if (full && c == u'\t') {
            write[0] = write[1] = write[2] = write[3] = u' ';
            write += 4;
        } else {
            write = writeCleaned(write, c, cleaning);
        }
    }
    out.truncate(write - begin);
    return out;
}

// The passes after unwrapping only ever shorten the text, so they work in place: writing stays
// behind reading, and on a text of many megabytes a fresh buffer per pass costs more than the pass.
// `keep` says how many units of each maximal run of `unit` stay, given the unit before the run
// (-1 at the start) and the one after it (-1 at the end).
template <typename Keep>
void rewriteRunsInPlace(QString& text, char16_t unit, Keep keep)
{
    char16_t* const d = reinterpret_cast<char16_t*>(text.data());
    const qsizetype n = text.size();
    qsizetype read = 0;
    qsizetype write = 0;
    while (read < n) {
        qsizetype start = QStringView(d, n).indexOf(QChar(unit), read);
        if (start < 0)
            start = n;
        if (write != read)
            std::memmove(d + write, d + read, sizeof(char16_t) * size_t(start - read));
        write += start - read;
        if (start == n)
            break;
        qsizetype end = start;
        while (end < n && d[end] == unit)
            ++end;
        // The unit before the run is still the original: everything written so far lies before it
        // or is that very unit, copied.
        const int before = start > 0 ? d[start - 1] : -1;
        const int after = end < n ? d[end] : -1;
        for (qsizetype kept = keep(before, end - start, after); kept > 0; --kept)
            d[write++] = unit;
        read = end;
    }
    text.truncate(write);
}

// "[ ]+\n" replaced by "\n".
void removeSpacesBeforeLineFeeds(QString& text)
{
    rewriteRunsInPlace(text, u' ', [](int, qsizetype length, int after) {
        return after == '\n' ? 0 : length;
    });
}

// "([^\n ])  +" replaced by "$1 ": a run of two or more spaces after anything but a space or a
// line feed becomes one space; indentation at a line start stays.
void collapseInnerSpaces(QString& text)
{
    rewriteRunsInPlace(text, u' ', [](int before, qsizetype length, int) {
        const bool afterContent = before >= 0 && before != '\n';
        return afterContent && length >= 2 ? 1 : length;
    });
}

// "\n{3,}" replaced by "\n\n".
void limitEmptyLines(QString& text)
{
    rewriteRunsInPlace(text, u'\n', [](int, qsizetype length, int) { return std::min<qsizetype>(length, 2); });
}

void trimInPlace(QString& text)
{
    const QStringView kept = TextRules::trimmedView(text);
    const qsizetype begin = kept.data() - text.constData();
    text.truncate(begin + kept.size());
    text.remove(0, begin);
}

// Unwraps a text without carriage returns in its own buffer. The output never outruns the input:
// a kept line is at most as long as it came, and a join puts one space where the line feed was.
void unwrapInPlace(QString& text)
{
    char16_t* const d = reinterpret_cast<char16_t*>(text.data());
    const qsizetype n = text.size();
    BlockMatchers blocks;
    qsizetype write = 0;
    qsizetype lastLine = -1;
    const auto put = [&](QStringView piece) {
        std::memmove(d + write, piece.data(), sizeof(char16_t) * size_t(piece.size()));
        write += piece.size();
    };
    const auto appendLine = [&](QStringView line) {
        if (lastLine >= 0)
            d[write++] = u'\n';
        lastLine = write;
        put(line);
    };
    bool insideFence = false;
    qsizetype start = 0;
    while (true) {
        qsizetype lineEnd = QStringView(d, n).indexOf(u'\n', start);
        const QStringView line(d + start, (lineEnd < 0 ? n : lineEnd) - start);
        const QStringView trimmedLine = withoutTrailingSpace(line);
        if (withoutLeadingBlanks(trimmedLine).startsWith(u"```")) {
            insideFence = !insideFence;
            appendLine(trimmedLine);
        } else if (insideFence) {
            appendLine(line);
        } else if (lastLine >= 0 && shouldJoinLines(blocks, QStringView(d + lastLine, write - lastLine), trimmedLine)) {
            d[write++] = u' ';
            put(withoutLeadingSpace(trimmedLine));
        } else {
            appendLine(trimmedLine);
        }
        if (lineEnd < 0)
            break;
        start = lineEnd + 1;
    }
    text.truncate(write);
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
    QString result = withUnixLineEnds(text);
    unwrapInPlace(result);
    return result;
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
    QString result = cleaned(text, Cleaning::Full);
    unwrapInPlace(result);
    removeSpacesBeforeLineFeeds(result);
    collapseInnerSpaces(result);
    limitEmptyLines(result);
    trimInPlace(result);
    return result;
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
    IcuSupport::WorkLimit limit(*matcher, text.size());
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
