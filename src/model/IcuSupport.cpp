/*
 * Lends Qt text to ICU without copying it and runs ICU regular expressions under a bounded amount
 * of work. Both find and replaceAll alias the text, make a matcher and attach a WorkLimit before
 * the first search. ICU and Qt both index UTF-16 units, so match offsets apply directly to the Qt
 * text.
 */
#include "IcuSupport.h"

#include <unicode/locid.h>

#include <climits>

namespace IcuSupport {

const icu::UnicodeString& emptyText()
{
    static const icu::UnicodeString empty;
    return empty;
}

icu::UnicodeString alias(QStringView text)
{
    // ICU strings are indexed by int32_t; a text beyond that is seen up to the limit.
    const auto length = static_cast<int32_t>(std::min<qsizetype>(text.size(), INT32_MAX));
    // The false says that no NUL need follow the last unit, as a view may end inside a longer
    // string.
    return icu::UnicodeString(false, icu::ConstChar16Ptr(text.utf16()), length);
}

QString toQString(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The thread owns the iterator and its callers share it, so one use must finish before another
// begins. A failed creation is kept as null and not tried again on that thread.
icu::BreakIterator* graphemeIterator()
{
    // Creating one costs far more than using it, and an iterator may serve one thread at a time.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    return iterator.get();
}

// A text of 1,000,000 units gets 1000 + 1000 = 2000 ticks, about 20 million steps. The matcher
// keeps this object's address, and the count is not refilled between searches.
WorkLimit::WorkLimit(icu::RegexMatcher& matcher, qsizetype textLength)
    // ICU reports every 10000 engine steps.
    : ticksLeft(1000 + textLength / 1000)
{
    UErrorCode status = U_ZERO_ERROR;
    matcher.setMatchCallback(&WorkLimit::tick, this, status);
}

UBool WorkLimit::tick(const void* context, int32_t)
{
    auto* limit = static_cast<WorkLimit*>(const_cast<void*>(context));
    // With 1000 ticks, 999 calls return true and the 1000th returns false, which stops the search.
    return --limit->ticksLeft > 0;
}

std::unique_ptr<icu::RegexPattern> compile(std::u16string_view pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), 0, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return compiled;
}

// A dropped pattern shifts those after it, so positions in the result need not match positions in
// the input.
std::vector<std::unique_ptr<icu::RegexPattern>> compileAll(std::span<const std::u16string_view> patterns)
{
    std::vector<std::unique_ptr<icu::RegexPattern>> list;
    for (const auto text : patterns) {
        if (auto pattern = compile(text))
            list.push_back(std::move(pattern));
    }
    return list;
}

QString replaceAll(const icu::RegexPattern* pattern, const QString& text, const QString& replacement)
{
    if (!pattern)
        return text;
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return text;
    WorkLimit limit(*matcher, text.size());
    // Assembled here rather than by ICU's replaceAll, which copies its growing result over and over
    // on large texts. "$n" inserts group n and a backslash takes the next character literally, as
    // in ICU replacements.
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (matcher->find(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status))
            return text;
        out.append(text.constData() + copied, start - copied);
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            const QChar c = replacement[i];
            if (c == u'\\' && i + 1 < replacement.size()) {
                out += replacement[++i];
            } else if (c == u'$' && i + 1 < replacement.size() && replacement[i + 1].isDigit()) {
                // Only one digit is read, so "$12" is group 1 followed by a literal "2". With "$1
                // ($2)", a match whose groups are "a" and "b" gives "a (b)".
                const int group = replacement[++i].digitValue();
                const int32_t groupStart = matcher->start(group, status);
                const int32_t groupEnd = matcher->end(group, status);
                if (U_FAILURE(status))
                    return text;
                if (groupStart >= 0)
                    out.append(text.constData() + groupStart, groupEnd - groupStart);
            } else {
                out += c;
            }
        }
        copied = end;
    }
    // The loop also ends on an error, so the status tells a finished search from one cut short,
    // whose partial result is dropped.
    if (U_FAILURE(status))
        return text;
    out.append(text.constData() + copied, text.size() - copied);
    return out;
}

Search find(const icu::RegexPattern* pattern, QStringView text)
{
    if (!pattern)
        return Search::NotFound;
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return Search::GaveUp;
    WorkLimit limit(*matcher, text.size());
    const bool found = matcher->find(status);
    // Checked before found is used, because a stopped search also returns false and would pass for
    // NotFound.
    if (U_FAILURE(status))
        return Search::GaveUp;
    return found ? Search::Found : Search::NotFound;
}

}
