/*
 * Compares dotted version texts as lists of integers. Each text is trimmed, split at the dots and
 * parsed piece by piece, and the first differing position decides. Malformed input never raises an
 * error: pieces that are no number simply drop out of the list.
 */
#include "KeelVersion.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

namespace KeelVersion {

namespace {

// An optional sign and one or more ASCII digits that fit in 64 bits; anything else is no number.
std::optional<qint64> versionNumber(const QString& piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) {
        negative = piece[i] == u'-';
        ++i;
    }
    if (i == piece.size())
        return std::nullopt;
    // Accumulate towards the negative side so that the most negative value still fits.
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // For "12" the value runs 0, -1, -12. The builtins report true on overflow, so a number
        // too long for 64 bits is dropped, not wrapped.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, qint64(c - u'0'), &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart in qint64, so negating it would overflow.
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

QList<qint64> versionNumbers(const QString& version)
{
    QList<qint64> numbers;
    for (const QString& piece : trimmed(version).split(u'.', Qt::SkipEmptyParts)) {
        // A skipped piece closes the gap: "1.beta.2" gives 1, 2.
        if (const auto number = versionNumber(piece))
            numbers.append(*number);
    }
    return numbers;
}

} // namespace

QString trimmed(const QString& text)
{
    const auto strip = [](QChar c) { return c == u'v' || c == u'V' || c == u' '; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isNewer(const QString& candidate, const QString& reference)
{
    const QList<qint64> a = versionNumbers(candidate);
    const QList<qint64> b = versionNumbers(reference);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // "1.2" and "1.2.0" are therefore equal, while "0.10" beats "0.9" because 10 > 9.
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace KeelVersion
