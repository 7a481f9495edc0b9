#pragma once

#include "model/ClipItem.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The Maccy import's reading of the sqlite3 tool's tab-separated output. Pure, so the import's row
// rules can be tested and fuzzed without a store, a database or the tool.
namespace MaccyRows {

// The output's rows: split at every line end; output that is not valid UTF-8 gives one empty row.
QStringList split(const QByteArray& output);
// Pairs of hexadecimal digits as bytes (a pair that is no number is skipped), read as strict UTF-8.
std::optional<QString> decodeHexUTF8(const QString& hex);
// The clip one row stands for, or nothing for a row the import skips. seenTexts holds the canonical
// forms of the texts earlier rows of this import gave; a repeat is skipped. The id is left empty for the
// caller to fill; now is the time given to rows without one.
std::optional<ClipItem> toClip(const QString& row, double now, QSet<QString>& seenTexts);

} // namespace MaccyRows
