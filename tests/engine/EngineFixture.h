#pragma once

#include "EventLoop.h"
#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

// A store over the fake platform in a temporary home, with its settings file there too.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("pebbler.conf")), QSettings::IniFormat);
    }

    void TearDown() override
    {
        store.reset();
        settings.reset();
    }

    PebblerStore& start()
    {
        store.reset();
        store = std::make_unique<PebblerStore>(fake.platform(), home.path(), settings.get());
        return *store;
    }

    // Another application's copy, then one poll tick, until the copy is in the history (an image or a
    // huge text is prepared off the main thread and filed from the event loop).
    void copyText(const QString& text)
    {
        fake.pasteboard.copyString(text);
        store->pollPasteboard();
        settle();
    }

    void copy(const FakePasteboard::Content& content)
    {
        fake.pasteboard.copy(content);
        store->pollPasteboard();
        settle();
    }

    // Runs the event loop until every copy polled so far is filed.
    void settle()
    {
        ASSERT_TRUE(spinUntil([&] { return !store->hasCapturesInFlight(); }, 120000));
    }

    QString storageFolder() const { return home.filePath(QStringLiteral(".local/share/pebbler")); }
    QString historyPath() const { return storageFolder() + QStringLiteral("/history.json"); }

    // The file once the store's saves so far are written (they are written behind).
    QByteArray historyBytes() const
    {
        if (store)
            store->flushHistory();
        QFile file(historyPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool historyFileExists() const
    {
        if (store)
            store->flushHistory();
        return QFile::exists(historyPath());
    }

    std::vector<ClipItem> historyOnDisk() const
    {
        return ClipJson::decodeArray(historyBytes().toStdString()).value_or(std::vector<ClipItem>{});
    }

    // The permission bits of a file or folder, as the file system holds them.
    static unsigned modeOf(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    static ClipItem textClip(const QString& id, const QString& text, bool pinned = false, bool secret = false)
    {
        return ClipItem(id, text, QStringLiteral("Editor"), QStringLiteral("editor"), 1000, 1000, 1, pinned, secret,
                        false, secret ? QStringLiteral("secret") : QStringLiteral("text"));
    }

    QTemporaryDir home;
    FakePlatform fake;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<PebblerStore> store;
};
