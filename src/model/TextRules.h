#pragma once

#include <QString>

// The one definition of each text rule the whole program shares.
namespace TextRules {

// White space and line ends: Unicode space, line and paragraph separators, \t \n \v \f \r and U+0085.
bool isWhiteSpaceOrLineEnd(char32_t c);
// Blanks: tab and the Unicode space separators only.
bool isBlank(char32_t c);
// Removes white space and line ends at both ends.
QString trimmed(const QString& text);

// Extended grapheme clusters.
qint64 graphemeCount(const QString& text);
// The first n grapheme clusters (the whole text when it has fewer).
QString graphemePrefix(const QString& text, qint64 n);
// The last n grapheme clusters.
QString graphemeSuffix(const QString& text, qint64 n);

// Case-sensitive equality that treats canonically equivalent sequences as equal.
bool canonicallyEqual(const QString& a, const QString& b);
bool canonicallyStartsWith(const QString& text, const QString& prefix);
bool canonicallyContains(const QString& text, const QString& part);
// NFC form, the key under which equal texts compare equal.
QString canonicalForm(const QString& text);

}
