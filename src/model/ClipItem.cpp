#include "ClipItem.h"

#include "IcuSupport.h"
#include "SecretShield.h"
#include "TextRules.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <utility>

ClipItem::ClipItem(QString id, QString text, QString sourceApp, QString sourceBundleId, double createdAt,
                   double lastCopiedAt, qint64 copyCount, bool isPinned, bool isSecret, bool wasCleaned,
                   QString category, std::optional<QString> imagePath, std::optional<QString> filePath,
                   std::optional<QString> ocrText, std::optional<QString> windowTitle,
                   std::optional<QString> aiSummary, std::optional<QString> imageDimensions)
    : id(std::move(id))
    , text(std::move(text))
    , sourceApp(std::move(sourceApp))
    , sourceBundleId(std::move(sourceBundleId))
    , createdAt(createdAt)
    , lastCopiedAt(lastCopiedAt)
    , copyCount(copyCount)
    , isPinned(isPinned)
    , isSecret(isSecret)
    , wasCleaned(wasCleaned)
    , category(std::move(category))
    , imagePath(std::move(imagePath))
    , filePath(std::move(filePath))
    , ocrText(std::move(ocrText))
    , windowTitle(std::move(windowTitle))
    , aiSummary(std::move(aiSummary))
    , imageDimensions(std::move(imageDimensions))
{
}

namespace {

char32_t codePointAt(QStringView text, qsizetype i, qsizetype* width)
{
    const QChar unit = text[i];
    if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(unit, text[i + 1]);
    }
    *width = 1;
    return unit.unicode();
}

// The one-line form of a text: every line feed replaced by the marker with a space on each side,
// every run of white space made one space, trimmed, and cut after `limit` clusters with "..." added.
//
// A title needs only the start of the text, so the collapsed form is built a chunk at a time and
// the work stops as soon as the cut is decided; the result equals that of the whole-text passes.
// Grapheme boundaries depend only on what comes before a position and the code point after it, so
// once the collapsed prefix holds limit + 2 clusters its first limit + 1 boundaries are final, and
// since collapsed spaces never stand side by side, the text goes on past the cut after trimming.
QString oneLine(QStringView text, QStringView lineFeedMarker, qint64 limit)
{
    QString collapsed;
    bool pendingSpace = false;
    qsizetype i = 0;
    qsizetype chunk = 1024;
    const auto emitSpace = [&] {
        // Leading white space is trimmed away.
        pendingSpace = !collapsed.isEmpty();
    };
    const auto flushSpace = [&] {
        if (pendingSpace)
            collapsed += u' ';
        pendingSpace = false;
    };
    while (i < text.size()) {
        const qsizetype stop = std::min(text.size(), i + chunk);
        while (i < stop) {
            qsizetype width = 1;
            const char32_t c = codePointAt(text, i, &width);
            if (c == '\n') {
                emitSpace();
                flushSpace();
                collapsed += lineFeedMarker;
                pendingSpace = true;
            } else if (TextRules::isWhiteSpaceOrLineEnd(c)) {
                if (!pendingSpace)
                    emitSpace();
            } else {
                flushSpace();
                collapsed += text.sliced(i, width);
            }
            i += width;
        }
        if (i < text.size() && TextRules::graphemeCountUpTo(collapsed, limit + 2) >= limit + 2)
            return TextRules::graphemePrefix(collapsed, limit) + QStringLiteral("...");
        chunk *= 2;
    }
    // A pending space at the end is the trailing white space that trimming removes.
    if (TextRules::graphemeCountUpTo(collapsed, limit + 1) > limit)
        return TextRules::graphemePrefix(collapsed, limit) + QStringLiteral("...");
    return collapsed;
}

}

QString fileNameOf(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == u'/')
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
    return path.mid(start, end - start);
}

QString ClipItem::previewTitle() const
{
    if (isSecret)
        return QStringLiteral("🔒 ") + SecretShield::maskPreview(text);
    if (category == QLatin1String("image")) {
        if (aiSummary && !aiSummary->isEmpty())
            return QStringLiteral("\U0001F5BC ") + *aiSummary;
        if (ocrText) {
            const QStringView recognised = TextRules::trimmedView(*ocrText);
            if (!recognised.isEmpty())
                return QStringLiteral("\U0001F5BC OCR: ") + oneLine(recognised, u"·", 95);
        }
    }
    return oneLine(text, u"⏎", 140);
}

qint64 ClipItem::charCount() const
{
    return TextRules::graphemeCount(text);
}

qint64 ClipItem::lineCount() const
{
    return text.count(u'\n') + 1;
}

qint64 ClipItem::wordCount() const
{
    // Words are counted in the same characters as charCount: a combining mark or joiner belongs to
    // the character before it, so it neither starts a word nor turns a separator into one, except at
    // the start and after a line break or tab, where it starts a character of its own. A character is
    // a separator when its first code point is white space or a line end.
    const QStringView view(text);
    const bool ascii = std::all_of(view.begin(), view.end(), [](QChar c) { return c.unicode() < 0x80; });
    icu::BreakIterator* iterator = ascii ? nullptr : IcuSupport::graphemeIterator();
    const icu::UnicodeString icuText = IcuSupport::alias(iterator ? view : QStringView());
    if (iterator) {
        iterator->setText(icuText);
        iterator->first();
    }
    qint64 words = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < view.size();) {
        // Between two ASCII characters every position is a boundary; CR LF is one separator either way.
        qsizetype next = i + 1;
        if (iterator) {
            const int32_t boundary = iterator->next();
            next = boundary == icu::BreakIterator::DONE ? view.size() : boundary;
        }
        qsizetype width = 1;
        const bool separator = TextRules::isWhiteSpaceOrLineEnd(codePointAt(view, i, &width));
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
        i = next;
    }
    if (iterator)
        iterator->setText(IcuSupport::emptyText());
    return words;
}

QString ClipItem::relativeTimeString() const
{
    return relativeTimeString(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

QString ClipItem::relativeTimeString(double now) const
{
    const double age = now - lastCopiedAt;
    // A damaged stored time can make the age not a number or too large for an integer: the
    // unknown age shows as new, an endless one as the largest age there is.
    qint64 seconds = 0;
    if (std::isnan(age) || age <= 0)
        seconds = 0;
    else if (age >= 9223372036854775807.0)
        seconds = std::numeric_limits<qint64>::max();
    else
        seconds = static_cast<qint64>(age);
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral("s ago");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral("m ago");
    if (seconds < 86400)
        return QString::number(seconds / 3600) + QStringLiteral("h ago");
    return QString::number(seconds / 86400) + QStringLiteral("d ago");
}
