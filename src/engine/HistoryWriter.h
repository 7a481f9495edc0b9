#pragma once

#include "platform/files/DataFolder.h"
#include "model/ClipItem.h"

#include <QList>
#include <QMultiHash>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Writes the history file on a thread of its own, so no save holds the main thread.
//
// save() hands over the list (a shared copy, no clip is copied) and returns at once. Lists handed
// over while a write runs are folded: the next write takes only the latest. Each write replaces the
// file whole and atomically, flushed to the disk, so the file always holds one complete history; it
// skips the unpinned secrets. The file is written into the data folder held open, never through a link
// at its name (DataFolder::File), readable and writable by its owner only. A clip keeps its JSON form from the last write as long as it is
// unchanged, so a write encodes only the clips that changed.
class HistoryWriter {
public:
    // Told on the writer thread after each write: nothing when it succeeded, else why it failed
    // ("No space left on device").
    using Outcome = std::function<void(const std::optional<QString>& failure)>;

    HistoryWriter(std::shared_ptr<const DataFolder> folder, QString name, Outcome outcome = {});
    // Writes what is still pending, then ends the thread.
    ~HistoryWriter();

    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void save(QList<ClipItem> items);
    // Blocks until every list handed over so far is on disk, or its write has failed.
    void flush();

private:
    struct Encoded {
        ClipItem item;
        std::shared_ptr<const std::string> json;
    };

    void run();
    // One whole write; a failure (a time JSON cannot hold, a full disk) leaves the file as it was and
    // gives its reason.
    std::optional<QString> write(const QList<ClipItem>& items);

    const std::shared_ptr<const DataFolder> folder_;
    const QString name_;
    const Outcome outcome_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::optional<QList<ClipItem>> pending_;
    std::uint64_t handedOver_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;

    // The writer thread's own: each written clip with its JSON object, by id. Several clips may
    // share an id (a file merged by hand), so an id can have several entries.
    QMultiHash<QString, Encoded> encoded_;

    std::thread thread_;
};
