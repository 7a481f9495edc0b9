#include "PebblerStore.h"

#include "platform/files/DataFolder.h"
#include "HistoryWriter.h"
#include "MaccyRows.h"
#include "MainThreadTask.h"
#include "PebblerHUD.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The whole file, read straight into a buffer that ends in the decoder's padding, so the decoder
// reads it in place. The buffer is not cleared first (for a huge file that costs as much as the
// reading); only the padding is.
struct FileText {
    QByteArray bytes; // the text, then ClipJson::readPadding zero bytes
    qint64 size = 0;  // of the text alone
};

// A large buffer filled page by page takes a page fault for every 4 KiB; on a virtual machine each
// one costs tens of microseconds, most of the time spent on a file of some hundred megabytes. Where
// the system allows it (transparent huge pages "madvise"), 2 MiB pages fill it with few faults.
void adviseHugePages(QByteArray& buffer)
{
    constexpr qsizetype hugePage = 2 * 1024 * 1024;
    if (buffer.size() < 4 * hugePage)
        return;
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto begin = (reinterpret_cast<quintptr>(buffer.data()) + quintptr(page) - 1) & ~quintptr(page - 1);
    const auto end = (reinterpret_cast<quintptr>(buffer.data()) + quintptr(buffer.size())) & ~quintptr(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::optional<FileText> readWhole(QFile& file)
{
    constexpr auto padding = qint64(ClipJson::readPadding);
    const qint64 expected = std::max<qint64>(file.size(), 0);
    FileText text;
    text.bytes = QByteArray(expected + padding, Qt::Uninitialized);
    adviseHugePages(text.bytes);
    while (text.size < expected) {
        const qint64 n = file.read(text.bytes.data() + text.size, expected - text.size);
        if (n <= 0)
            break;
        text.size += n;
    }
    // A file that grew while it was read (or one whose size the file system does not tell).
    const QByteArray rest = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    text.bytes.truncate(text.size);
    text.bytes.append(rest);
    text.size += rest.size();
    text.bytes.append(QByteArray(padding, '\0'));
    return text;
}

} // namespace

QString PebblerStore::maccyDatabasePath() const
{
    return homeFolder_ + QStringLiteral("/Library/Containers/org.p0deje.Maccy/Data/Library/Application Support/Maccy/Storage.sqlite");
}

void PebblerStore::loadFromDiskOrImportMaccy()
{
    // A folder of another user's is not read from: its history could be anybody's.
    if (dataFolder_) {
        // Opened without waiting (a FIFO or a device at the name must not hold the start) and without
        // following a link; read only when it is a plain file of a size a history can have.
        const int fd = ::openat(dataFolder_->fd(), "history.json", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            std::optional<std::vector<ClipItem>> decoded;
            QString why;
            struct stat info {};
            if (fd < 0) {
                why = errno == ELOOP ? QStringLiteral("it is a link") : DataFolder::errorText(errno);
            } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                why = QStringLiteral("it is not a plain file");
            } else if (info.st_size > historyFileLimitBytes) {
                why = QStringLiteral("it is larger than any history of %1 clips").arg(historyLimit);
            } else {
                QFile file;
                try {
                    if (file.open(fd, QIODevice::ReadOnly)) {
                        if (const std::optional<FileText> text = readWhole(file)) {
                            decoded = ClipJson::decodeArray(std::string_view(text->bytes.constData(), size_t(text->size)),
                                                            size_t(text->bytes.size()));
                        }
                    }
                } catch (const std::bad_alloc&) {
                    decoded.reset();
                }
                why = QStringLiteral("it does not hold a history");
            }
            if (fd >= 0)
                ::close(fd);
            if (!decoded) {
                keepUnreadableHistoryAside(why);
            } else if (!decoded->empty()) {
                setItems(QList<ClipItem>(decoded->begin(), decoded->end()));
                return;
            }
        }
    }
    importFromMaccySQLiteIfAvailable();
}

void PebblerStore::keepUnreadableHistoryAside(const QString& why)
{
    const QByteArray said = "The history file could not be read (" + why.toUtf8() + "); ";
    if (!writableDataFolder()) {
        historyFileBlocked_ = true;
        DataFolder::sayOnce("Pebbler: " + said + "it is kept as it is and this run writes no history.");
        return;
    }
    // Renamed in the folder held open, never over another file; the file itself is not opened again.
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    QByteArray aside;
    int renamed = -1;
    for (int n = 0; n < 1000 && renamed != 0; ++n) {
        aside = "history.json.unreadable-" + stamp + (n == 0 ? QByteArray() : '-' + QByteArray::number(n));
        renamed = ::renameat2(dataFolder_->fd(), "history.json", dataFolder_->fd(), aside.constData(), RENAME_NOREPLACE);
        if (renamed != 0 && errno != EEXIST)
            break;
    }
    // When the file cannot be moved aside, never write over it: the history then lives in memory.
    historyFileBlocked_ = renamed != 0;
    const QByteArray outcome = historyFileBlocked_ ? said + "it could not be moved aside, so this run writes no history."
                                                   : said + "it was kept as " + aside + " and a new history begins.";
    DataFolder::sayOnce("Pebbler: " + outcome);
    setStatusBanner(QString::fromUtf8(outcome));
    PebblerHUD::shared().show(QStringLiteral("History file kept aside: it could not be read"),
                              QStringLiteral("exclamationmark.triangle.fill"), ToastTint::Orange, 2.2);
}

void PebblerStore::saveToDisk()
{
    saveToDisk(items_);
}

void PebblerStore::saveToDisk(const QList<ClipItem>& items)
{
    const std::shared_ptr<const DataFolder> folder = writableDataFolder();
    if (historyFileBlocked_ || !folder)
        return;
    if (!historyWriter_) {
        historyWriter_ = std::make_unique<HistoryWriter>(folder, QStringLiteral("history.json"),
                                                         [](const std::optional<QString>& failure) {
                                                             applyOnMainThread([failure](PebblerStore& store) {
                                                                 store.historyWriteFinished(failure);
                                                             });
                                                         });
    }
    historyWriter_->save(items);
}

void PebblerStore::historyWriteFinished(const std::optional<QString>& failure)
{
    if (failure == historySaveFailure_)
        return;
    const QString shown = historySaveFailure_ ? QString::fromUtf8(saveFailedBanner) + *historySaveFailure_ : QString();
    historySaveFailure_ = failure;
    if (!failure) {
        if (statusBanner_ == shown)
            setStatusBanner(QString::fromUtf8(readyBanner));
        return;
    }
    const QString message = QString::fromUtf8(saveFailedBanner) + *failure;
    DataFolder::sayOnce("Pebbler: " + message.toUtf8());
    setStatusBanner(message);
    PebblerHUD::shared().show(message, QStringLiteral("exclamationmark.triangle.fill"), ToastTint::Orange, 2.2);
}

void PebblerStore::flushHistory()
{
    if (historyWriter_)
        historyWriter_->flush();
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

    QList<ClipItem> imported;
    QSet<QString> seen;
    const double now = currentTime();
    for (const QString& row : MaccyRows::split(output)) {
        if (std::optional<ClipItem> clip = MaccyRows::toClip(row, now, seen)) {
            clip->id = newClipId();
            imported.append(std::move(*clip));
        }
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
    return MaccyRows::decodeHexUTF8(hex);
}
