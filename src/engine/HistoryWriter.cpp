#include "HistoryWriter.h"

#include "PebblerStore.h"

#include <vector>

#include <cerrno>

HistoryWriter::HistoryWriter(std::shared_ptr<const DataFolder> folder, QString name, Outcome outcome)
    : folder_(std::move(folder)), name_(std::move(name)), outcome_(std::move(outcome)), thread_([this] { run(); })
{
}

HistoryWriter::~HistoryWriter()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void HistoryWriter::save(QList<ClipItem> items)
{
    {
        const std::lock_guard lock(mutex_);
        pending_ = std::move(items);
        ++handedOver_;
    }
    wake_.notify_one();
}

void HistoryWriter::flush()
{
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return done_ == handedOver_; });
}

void HistoryWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_)
            return;
        const QList<ClipItem> items = std::move(*pending_);
        pending_.reset();
        const std::uint64_t upTo = handedOver_;
        lock.unlock();
        std::optional<QString> failure;
        try {
            failure = write(items);
        } catch (...) {
            // Out of memory while encoding: the file stays as it was; the next save tries again.
            failure = DataFolder::errorText(ENOMEM);
        }
        if (outcome_)
            outcome_(failure);
        lock.lock();
        done_ = upTo;
        written_.notify_all();
    }
}

std::optional<QString> HistoryWriter::write(const QList<ClipItem>& items)
{
    QMultiHash<QString, Encoded> encoded;
    encoded.reserve(items.size());
    std::vector<std::shared_ptr<const std::string>> objects;
    objects.reserve(static_cast<size_t>(items.size()));
    qint64 bytes = 2;
    for (const ClipItem& item : items) {
        if (item.isSecret && !item.isPinned)
            continue;
        std::shared_ptr<const std::string> json;
        for (auto it = encoded_.constFind(item.id); it != encoded_.cend() && it.key() == item.id; ++it) {
            if (it->item == item) {
                json = it->json;
                break;
            }
        }
        if (!json) {
            std::optional<std::string> fresh = ClipJson::encode(item);
            if (!fresh)
                return QStringLiteral("a clip holds a value the file cannot store");
            json = std::make_shared<const std::string>(std::move(*fresh));
        }
        bytes += qint64(json->size()) + 1;
        objects.push_back(json);
        encoded.insert(item.id, Encoded{item, std::move(json)});
    }
    encoded_ = std::move(encoded);
    // A start sets a larger file aside unread: it is not written, and the last one that fit stays.
    if (bytes > PebblerStore::historyFileLimitBytes)
        return QStringLiteral("it would be larger than %1 MiB").arg(PebblerStore::historyFileLimitBytes >> 20);

    // Pinned secrets are stored here, so the file is readable by its owner only (DataFolder::File).
    DataFolder::File file(*folder_, name_);
    const auto put = [&file](const char* data, size_t size) { return file.write(data, size); };
    bool ok = file.isOpen() && put("[", 1);
    for (size_t i = 0; ok && i < objects.size(); ++i)
        ok = (i == 0 || put(",", 1)) && put(objects[i]->data(), objects[i]->size());
    // A failing write, flush or sync (a full disk, a file-size limit) cancels the write: the file keeps
    // what it held. commit() syncs the new file to the disk before it takes the old one's place.
    if (ok && put("]", 1) && file.commit())
        return std::nullopt;
    return DataFolder::errorText(file.error());
}
