#include "MaccyRows.h"

#include "ClipCategory.h"
#include "model/SecretShield.h"
#include "model/TextRules.h"
#include "model/Utf8.h"

#include <algorithm>
#include <cmath>

namespace MaccyRows {

namespace {

constexpr double maccyEpochOffset = 978307200.0;

bool isLineEnd(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineEnd(text[i])) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

// Every word's first character upper case, the rest lower case; words are separated by blanks,
// tabs and line ends.
QString capitalized(const QString& text)
{
    QString out;
    bool wordStart = true;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString unit = text.mid(i, length);
        const char32_t c = unit.toUcs4().value(0);
        if (TextRules::isWhiteSpaceOrLineEnd(c) || TextRules::isBlank(c)) {
            out += unit;
            wordStart = true;
        } else {
            out += wordStart ? unit.toUpper() : unit.toLower();
            wordStart = false;
        }
        i += length;
    }
    return out;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QStringList split(const QByteArray& output)
{
    QString text = Utf8::decodeStrict(output).value_or(QString());
    // A byte order mark at the start belongs to the output, not to its first row.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return splitLines(text);
}

std::optional<QString> decodeHexUTF8(const QString& hex)
{
    QByteArray bytes;
    bytes.reserve(hex.size() / 2 + 1);
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        if (i + 1 >= hex.size()) {
            if (high >= 0)
                bytes.append(static_cast<char>(high));
            break;
        }
        const int low = hexDigit(hex[i + 1]);
        if (high >= 0 && low >= 0)
            bytes.append(static_cast<char>(high * 16 + low));
    }
    // A clip's text is kept whole, U+FEFF included, so its hexadecimal form always decodes back to it.
    return Utf8::decodeStrict(bytes);
}

std::optional<ClipItem> toClip(const QString& row, double now, QSet<QString>& seenTexts)
{
    const QStringList fields = row.split(QLatin1Char('\t'));
    if (fields.size() < 5)
        return std::nullopt;
    const std::optional<QString> decoded = decodeHexUTF8(fields[0]);
    if (!decoded)
        return std::nullopt;
    const QString clipText = TextRules::trimmed(*decoded);
    if (clipText.isEmpty())
        return std::nullopt;
    const QString key = TextRules::canonicalForm(clipText);
    if (seenTexts.contains(key))
        return std::nullopt;
    seenTexts.insert(key);

    const QString& bundleId = fields[1];
    const QString sourceApp = capitalized(bundleId.split(QLatin1Char('.')).last());

    bool ok = false;
    const qint64 copies = fields[2].toLongLong(&ok, 10);
    const qint64 copyCount = ok ? std::max<qint64>(1, copies) : 1;

    double t = fields[3].toDouble(&ok);
    // A time that is not a finite number counts as none, so it can never make the file unwritable.
    if (!ok || !std::isfinite(t))
        t = 0;
    const double lastCopiedAt = t > 0 ? t + maccyEpochOffset : now;

    const bool isPinned = !fields[4].isEmpty();
    const bool isSecret = SecretShield::isSensitive(clipText, bundleId);
    return ClipItem(QString(), clipText, sourceApp, bundleId, lastCopiedAt, lastCopiedAt, copyCount, isPinned, isSecret,
                    false, clipCategory(clipText, isSecret));
}

} // namespace MaccyRows
