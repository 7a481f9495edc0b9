#pragma once

#include <QString>
#include <QStringView>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

// Glue between Qt strings and ICU, shared by the model's sources only.
namespace IcuSupport {

// A read-only ICU string over the view's storage: no copy, so the view must outlive it.
icu::UnicodeString alias(QStringView text);
QString toQString(const icu::UnicodeString& text);
// What an iterator or matcher is pointed at when its text is about to go away.
const icu::UnicodeString& emptyText();

// A grapheme-cluster iterator of this thread; null only when ICU has no break rules.
icu::BreakIterator* graphemeIterator();

// Null when the pattern does not compile.
std::unique_ptr<icu::RegexPattern> compile(std::u16string_view pattern);
// The patterns that compile, in order; one that does not is left out without a word.
std::vector<std::unique_ptr<icu::RegexPattern>> compileAll(std::span<const std::u16string_view> patterns);

// A cap on the backtracking work of one search over a text: about ten engine steps per character
// plus a fixed allowance, far above what any of the model's patterns needs on ordinary text, so only a
// pathological text (a megabyte of "[" against a link pattern) is given up on. A search that runs
// out stops with U_REGEX_STOPPED_BY_CALLER. The limit must outlive the matcher's searches.
class WorkLimit {
public:
    WorkLimit(icu::RegexMatcher& matcher, qsizetype textLength);

private:
    static UBool tick(const void* context, int32_t steps);
    qint64 ticksLeft;
};

// Every match replaced ("$1" inserts group 1); the text unchanged when the pattern is missing or
// matching gives up (a WorkLimit or ICU's backtracking limit reached on a hostile text).
QString replaceAll(const icu::RegexPattern* pattern, const QString& text, const QString& replacement);
enum class Search { Found, NotFound, GaveUp };
// Whether the pattern matches anywhere in the text; NotFound when the pattern is missing, GaveUp when
// the work limit (or ICU itself) stopped the search before it had an answer.
Search find(const icu::RegexPattern* pattern, QStringView text);

}
