/*
 * Decides what counts as white space, trims text, counts and cuts it by grapheme clusters, and
 * compares texts in NFC form. The cluster functions borrow the thread's one ICU iterator: they
 * point it at an alias of the text, step through it and point it back at the empty text before the
 * alias goes, so one borrowing must not be nested in another. The prefix and substring tests
 * normalise both texts first, then accept a match only at cluster boundaries of the normalised
 * text.
 */
#include "TextRules.h"

#include "IcuSupport.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

namespace TextRules {

bool isWhiteSpaceOrLineEnd(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r');
    // U+0085 is a control character, so the category test below would miss it.
    if (c == 0x85)
        return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isBlank(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || c == '\t';
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

namespace {

// Every white-space and line-end character lies in the BMP, so a single code unit decides; a
// surrogate is never one of them.
bool isTrimUnit(QChar unit)
{
    return !unit.isSurrogate() && isWhiteSpaceOrLineEnd(unit.unicode());
}

bool isAscii(char16_t unit)
{
    return unit < 0x80;
}

// Counts clusters of a piece that starts and ends at cluster boundaries, stopping at limit.
qint64 countWithIterator(QStringView piece, qint64 limit)
{
    icu::BreakIterator* iterator = IcuSupport::graphemeIterator();
    if (!iterator)
        return std::min<qint64>(piece.size(), limit);
    const icu::UnicodeString text = IcuSupport::alias(piece);
    iterator->setText(text);
    qint64 count = 0;
    iterator->first();
    while (count < limit && iterator->next() != icu::BreakIterator::DONE)
        ++count;
    // The iterator must not keep pointing into a buffer that is about to go.
    iterator->setText(IcuSupport::emptyText());
    return count;
}

}

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimUnit(text[begin]))
        ++begin;
    // On a text of white space alone begin has already reached end, so the result is an empty view
    // that still points into the text.
    while (end > begin && isTrimUnit(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimmed(const QString& text)
{
    const QStringView view = trimmedView(text);
    if (view.size() == text.size())
        return text;
    return view.toString();
}

qint64 graphemeCountUpTo(QStringView text, qint64 limit)
{
    // Between two ASCII characters there is always a cluster boundary except inside CR LF, so
    // ASCII runs are counted directly and only the stretches around other characters go to ICU.
    // Each stretch starts and ends at such a boundary, with nothing but ASCII before it, so ICU
    // sees the same context it would see in the whole text.
    const qsizetype n = text.size();
    qint64 count = 0;
    qsizetype i = 0;
    while (i < n && count < limit) {
        const char16_t unit = text[i].unicode();
        if (isAscii(unit) && (i + 1 == n || isAscii(text[i + 1].unicode()))) {
            i += (unit == '\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
            ++count;
            continue;
        }
        // For "abe", U+0301, "cd" the stretch is "e", U+0301, "c": it ends between "c" and "d",
        // ICU counts 2 clusters in it, and with "a", "b" and "d" the total is 5 for 6 units. A
        // stretch is not ended between CR and LF, which form one cluster.
        qsizetype j = i + 1;
        while (j < n && !(isAscii(text[j - 1].unicode()) && isAscii(text[j].unicode())
                          && !(text[j - 1] == u'\r' && text[j] == u'\n')))
            ++j;
        count += countWithIterator(text.sliced(i, j - i), limit - count);
        i = j;
    }
    return count;
}

qint64 graphemeCount(QStringView text)
{
    return graphemeCountUpTo(text, std::numeric_limits<qint64>::max());
}

qint64 graphemeCount(const QString& text)
{
    return graphemeCount(QStringView(text));
}

QString graphemePrefix(QStringView text, qint64 n)
{
    if (n <= 0)
        return QString();
    icu::BreakIterator* iterator = IcuSupport::graphemeIterator();
    if (!iterator)
        return text.first(std::min<qsizetype>(text.size(), n)).toString();
    const icu::UnicodeString icuText = IcuSupport::alias(text);
    iterator->setText(icuText);
    // For "e", U+0301, "x" and n = 1 the first step gives 2, so both units of the cluster are
    // kept. With fewer than n clusters, end stays at the last boundary reached.
    int32_t end = iterator->first();
    for (qint64 i = 0; i < n; ++i) {
        const int32_t next = iterator->next();
        if (next == icu::BreakIterator::DONE)
            break;
        end = next;
    }
    iterator->setText(IcuSupport::emptyText());
    return text.first(end).toString();
}

QString graphemePrefix(const QString& text, qint64 n)
{
    return graphemePrefix(QStringView(text), n);
}

QString graphemeSuffix(QStringView text, qint64 n)
{
    if (n <= 0)
        return QString();
    icu::BreakIterator* iterator = IcuSupport::graphemeIterator();
    if (!iterator)
        return text.last(std::min<qsizetype>(text.size(), n)).toString();
    const icu::UnicodeString icuText = IcuSupport::alias(text);
    iterator->setText(icuText);
    // Starts at the text's length and walks back: for "x", "e", U+0301 and n = 1 it goes from 3 to
    // 1, and the last two units are returned.
    int32_t start = iterator->last();
    for (qint64 i = 0; i < n; ++i) {
        const int32_t previous = iterator->previous();
        if (previous == icu::BreakIterator::DONE)
            break;
        start = previous;
    }
    iterator->setText(IcuSupport::emptyText());
    return text.sliced(start).toString();
}

QString graphemeSuffix(const QString& text, qint64 n)
{
    return graphemeSuffix(QStringView(text), n);
}

QString canonicalForm(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    // The instance belongs to ICU and must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    const icu::UnicodeString source = IcuSupport::alias(text);
    // Most texts are already NFC; answering that is much cheaper than normalising.
    if (nfc->quickCheck(source, status) == UNORM_YES && U_SUCCESS(status))
        return text;
    // ICU functions do nothing when handed a failed status, so an error from the check must be
    // cleared before normalising.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status))
        return text;
    return IcuSupport::toQString(normalized);
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    return canonicalForm(a) == canonicalForm(b);
}

namespace {

bool isBoundary(const QString& text, qsizetype offset)
{
    // Both ends of a text are boundaries, so an empty prefix or a match of the whole text passes
    // without ICU.
    if (offset <= 0 || offset >= text.size())
        return true;
    icu::BreakIterator* iterator = IcuSupport::graphemeIterator();
    if (!iterator)
        return true;
    const icu::UnicodeString icuText = IcuSupport::alias(text);
    iterator->setText(icuText);
    const bool boundary = iterator->isBoundary(static_cast<int32_t>(offset));
    iterator->setText(IcuSupport::emptyText());
    return boundary;
}

}

// The boundary test matters where NFC has no single character: "x" + U+0301 starts with "x" unit
// by unit, but offset 1 lies inside the cluster, so the answer is false.
bool canonicallyStartsWith(const QString& text, const QString& prefix)
{
    const QString canonicalText = canonicalForm(text);
    const QString canonicalPrefix = canonicalForm(prefix);
    return canonicalText.startsWith(canonicalPrefix) && isBoundary(canonicalText, canonicalPrefix.size());
}

bool canonicallyContains(const QString& text, const QString& part)
{
    const QString canonicalText = canonicalForm(text);
    const QString canonicalPart = canonicalForm(part);
    // An occurrence that cuts a cluster is passed over and the search resumes one unit later: in
    // "x", U+0301, "x" the part "x" fails at 0 and is accepted at 2. An empty part is found at
    // once at offset 0.
    for (qsizetype at = canonicalText.indexOf(canonicalPart); at >= 0;
         at = canonicalText.indexOf(canonicalPart, at + 1)) {
        if (isBoundary(canonicalText, at) && isBoundary(canonicalText, at + canonicalPart.size()))
            return true;
    }
    return false;
}

}
