#include "PebblerStore.h"

#include "model/SecretShield.h"
#include "model/TextRules.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <cmath>

namespace {

constexpr double maccyEpochOffset = 978307200.0;
// The history buffer is kept between saves up to this size; a history with huge clips gives it back.
constexpr size_t keptBufferLimit = 16 * 1024 * 1024;

const char* const maccyQuery = "SELECT\n"
                               "  hex(c.ZVALUE),\n"
                               "   COALESCE(i.ZAPPLICATION, 'Maccy'),\n"
                               "  COALESCE(i.ZNUMBEROFCOPIES, 1),\n"
                               "  COALESCE(i.ZLASTCOPIEDAT, 0),\n"
                               "  COALESCE(i.ZPIN, '')\n"
                               "FROM ZHISTORYITEM i\n"
                               "JOIN ZHISTORYITEMCONTENT c ON c.ZITEM = i.Z_PK\n"
                               "WHERE c.ZTYPE = 'public.utf8-plain-text' AND c.ZVALUE IS NOT NULL\n"
                               "ORDER BY i.ZLASTCOPIEDAT DESC\n"
                               "LIMIT 160;";

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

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

QString PebblerStore::maccyDatabasePath() const
{
    return homeFolder_ + QStringLiteral("/Library/Containers/org.p0deje.Maccy/Data/Library/Application Support/Maccy/Storage.sqlite");
}

void PebblerStore::loadFromDiskOrImportMaccy()
{
    if (QFile::exists(storageURL_)) {
        QFile file(storageURL_);
        std::optional<std::vector<ClipItem>> decoded;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError)
                decoded = ClipJson::decodeArray(bytes.toStdString());
        }
        file.close();
        if (!decoded) {
            keepUnreadableHistoryAside();
        } else if (!decoded->empty()) {
            setItems(QList<ClipItem>(decoded->begin(), decoded->end()));
            return;
        }
    }
    importFromMaccySQLiteIfAvailable();
}

void PebblerStore::keepUnreadableHistoryAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = storageURL_ + QStringLiteral(".unreadable-") + stamp;
    for (int n = 1; QFile::exists(aside); ++n)
        aside = storageURL_ + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    // When the file cannot be moved aside, never write over it: the history then lives in memory.
    historyFileBlocked_ = !QFile::rename(storageURL_, aside);
}

void PebblerStore::saveToDisk()
{
    if (historyFileBlocked_)
        return;
    // The file is rewritten whole after every change, but usually one clip changed: clips equal to
    // their last written form reuse its bytes, so a save costs one encoding plus a copy of the rest.
    QHash<QString, EncodedClip> encoded;
    encoded.reserve(items_.size());
    // One buffer kept between saves: a fresh megabyte-sized allocation per save costs more in page
    // faults than the copying itself.
    std::string& json = historyBuffer_;
    json.assign(1, '[');
    for (const ClipItem& item : items_) {
        if (item.isSecret && !item.isPinned)
            continue;
        std::string object;
        if (auto cached = encodedClips_.find(item.id); cached != encodedClips_.end() && cached->item == item) {
            object = std::move(cached->json);
        } else if (std::optional<std::string> fresh = ClipJson::encode(item)) {
            object = std::move(*fresh);
        } else {
            // Some cached bytes were already taken out: start the cache afresh.
            encodedClips_.clear();
            return;
        }
        if (json.size() > 1)
            json += ',';
        json += object;
        encoded.insert(item.id, EncodedClip{item, std::move(object)});
    }
    json += ']';
    encodedClips_ = std::move(encoded);

    // Pinned secrets are stored here, so the file is readable by its owner only.
    QSaveFile file(storageURL_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Qt 6.4's commit() ignores a failing final flush (a full disk, a file-size limit) and would put a
    // cut-off file in the history's place; flushing first makes that failure cancel the write.
    if (file.write(json.data(), static_cast<qint64>(json.size())) == static_cast<qint64>(json.size()) && file.flush())
        file.commit();
    else
        file.cancelWriting();
    if (json.capacity() > keptBufferLimit)
        std::string().swap(json);
}

void PebblerStore::importFromMaccySQLiteIfAvailable()
{
    const QString db = maccyDatabasePath();
    if (!QFile::exists(db))
        return;

    // Arguments go straight to the tool, never through a shell, so the path cannot change the command.
    QProcess sqlite;
    sqlite.setProgram(QStringLiteral("/usr/bin/sqlite3"));
    sqlite.setArguments({QStringLiteral("-separator"), QStringLiteral("\t"), db, QString::fromLatin1(maccyQuery)});
    sqlite.setStandardErrorFile(QProcess::nullDevice());
    sqlite.setStandardInputFile(QProcess::nullDevice());
    sqlite.start(QIODevice::ReadOnly);
    if (!sqlite.waitForStarted())
        return;
    sqlite.waitForFinished(-1);
    const QByteArray output = sqlite.readAllStandardOutput();

    const QString text = strictUtf8(output).value_or(QString());
    QList<ClipItem> imported;
    QSet<QString> seen;
    const double now = currentTime();
    for (const QString& line : splitLines(text)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 5)
            continue;
        const std::optional<QString> decoded = decodeHexUTF8(fields[0]);
        if (!decoded)
            continue;
        const QString clipText = TextRules::trimmed(*decoded);
        if (clipText.isEmpty())
            continue;
        const QString key = TextRules::canonicalForm(clipText);
        if (seen.contains(key))
            continue;
        seen.insert(key);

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
        imported.append(ClipItem(newClipId(), clipText, sourceApp, bundleId, lastCopiedAt, lastCopiedAt, copyCount,
                                 isPinned, isSecret, false, classifyCategory(clipText, isSecret)));
    }
    if (imported.isEmpty())
        return;

    const qsizetype count = imported.size();
    setItems(std::move(imported));
    saveToDisk();
    setStatusBanner(QStringLiteral("Imported ") + QString::number(count) +
                    QStringLiteral(" clips from Maccy history · SecretShield active"));
}

std::optional<QString> PebblerStore::decodeHexUTF8(const QString& hex)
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
    return strictUtf8(bytes);
}
