#pragma once

#include <QString>
#include <QStringView>

// The one definition of each text rule the whole program shares.
namespace TextRules {

// White space and line ends: Unicode space, line and paragraph separators, \t \n \v \f \r and U+0085.
// This is exactly the set that "\s" matches in an ICU pattern.
bool isWhiteSpaceOrLineEnd(char32_t c);
// Blanks: tab and the Unicode space separators only.
bool isBlank(char32_t c);
// Removes white space and line ends at both ends.
QString trimmed(const QString& text);
// The same without copying: a view of the trimmed part.
QStringView trimmedView(QStringView text);

// Extended grapheme clusters.
qint64 graphemeCount(const QString& text);
qint64 graphemeCount(QStringView text);
// Counts no further than limit, so a long text costs only its first limit clusters.
qint64 graphemeCountUpTo(QStringView text, qint64 limit);
// The first n grapheme clusters (the whole text when it has fewer).
QString graphemePrefix(const QString& text, qint64 n);
QString graphemePrefix(QStringView text, qint64 n);
// The last n grapheme clusters.
QString graphemeSuffix(const QString& text, qint64 n);
QString graphemeSuffix(QStringView text, qint64 n);

// Case-sensitive equality that treats canonically equivalent sequences as equal.
bool canonicallyEqual(const QString& a, const QString& b);
// Both only match whole grapheme clusters: "e" is no prefix of "e" + U+0301.
bool canonicallyStartsWith(const QString& text, const QString& prefix);
bool canonicallyContains(const QString& text, const QString& part);
// NFC form, the key under which equal texts compare equal.
QString canonicalForm(const QString& text);

}
