// The store against a damaged, read-only or full storage folder and against being killed mid-write.
// Each case runs the store in a child process (pebbler_store_child), so it can be another user, live
// under a file-size limit, or die at any instruction; the test then judges what is left on disk.
#include "ChildProcess.h"
#include "SoakText.h"
#include "model/ClipItem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

struct Home {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString storage() const { return dir.path() + QStringLiteral("/.local/share/pebbler"); }
    QString history() const { return storage() + QStringLiteral("/history.json"); }
    Home() { QDir().mkpath(storage()); }
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

ClipItem clip(const QString& id, const QString& text)
{
    return ClipItem(id, text, QStringLiteral("Editor"), QStringLiteral("editor"), 1.7e9, 1.7e9, 1, false, false,
                    false, QStringLiteral("text"));
}

QByteArray twoClipHistory()
{
    const auto json = ClipJson::encodeArray({clip(QStringLiteral("B"), QStringLiteral("older note")),
                                             clip(QStringLiteral("A"), QStringLiteral("oldest note"))});
    return QByteArray::fromStdString(json.value());
}

std::optional<QStringList> historyTexts(const QString& path)
{
    const auto items = ClipJson::decodeArray(readAll(path).toStdString());
    if (!items)
        return std::nullopt;
    QStringList texts;
    for (const ClipItem& item : *items)
        texts.append(item.text);
    return texts;
}

// The child's report lines, {"loaded":N}, {"room":N} and {"items":N}, folded into one object, with
// the banner and the toasts at each.
struct Report {
    int exitCode = -1;
    int loaded = -1;
    int items = -1;
    QString loadedBanner, roomBanner, banner;
    QStringList toasts;
    QByteArray err;
};

Report runStore(const QStringList& prefix, const Home& home, int count, int bytes, int timeoutMs = 120000,
                bool paced = false, const QString& mode = {})
{
    QStringList argv =
        prefix + QStringList{QStringLiteral(STORE_CHILD), home.path(), QString::number(count), QString::number(bytes)};
    if (paced)
        argv.append(QStringLiteral("paced"));
    else if (!mode.isEmpty())
        argv.append(mode);
    const ChildResult result = runChild(argv, timeoutMs);
    Report report;
    report.exitCode = result.timedOut ? -1 : result.exitCode;
    report.err = result.err;
    for (const QByteArray& line : result.out.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString banner = object.value(QStringLiteral("banner")).toString();
        if (object.contains(QStringLiteral("loaded"))) {
            report.loaded = object.value(QStringLiteral("loaded")).toInt();
            report.loadedBanner = banner;
        }
        if (object.contains(QStringLiteral("room")))
            report.roomBanner = banner;
        if (object.contains(QStringLiteral("items"))) {
            report.items = object.value(QStringLiteral("items")).toInt();
            report.banner = banner;
            for (const QJsonValue& toast : object.value(QStringLiteral("toasts")).toArray())
                report.toasts.append(toast.toString());
        }
    }
    if (report.exitCode != 0)
        ADD_FAILURE() << "store child failed: " << result.err.toStdString();
    return report;
}

// The clip texts that a run of `captured` copies leaves, newest first, above what the file held before.
QStringList expectedTexts(int captured, int bytes, const QStringList& before = {})
{
    QStringList texts;
    for (int i = captured - 1; i >= 0; --i)
        texts.append(soakClipText(i, bytes));
    texts += before;
    return texts.mid(0, 400);
}

bool chownTree(const QString& root, uid_t uid)
{
    bool ok = ::chown(QFile::encodeName(root).constData(), uid, uid) == 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::chown(QFile::encodeName(it.next()).constData(), uid, uid) == 0 && ok;
    return ok;
}

// Polls `done` every 10 ms for up to a minute, long enough for a child starting on a loaded machine.
bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        QThread::msleep(10);
    }
    return done();
}

QStringList asNobody()
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups")};
}

} // namespace

// Starts the store over a history file holding `content` and checks that it starts empty, captures
// into a fresh file and keeps the damaged bytes in a file of their own beside it.
static void expectKeptAsideAndFreshStart(const QByteArray& content, int timeoutMs = 120000)
{
    Home home;
    writeAll(home.history(), content);
    const QByteArray damaged = digest(home.history());

    const Report report = runStore({}, home, 3, 40, timeoutMs);
    EXPECT_EQ(report.loaded, 0);
    EXPECT_EQ(report.items, 3);
    EXPECT_EQ(historyTexts(home.history()), expectedTexts(3, 40));

    int keptAside = 0;
    for (const QFileInfo& entry : QDir(home.storage()).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (entry.fileName() != QLatin1String("history.json") && entry.size() == content.size() &&
            digest(entry.filePath()) == damaged)
            ++keptAside;
    }
    EXPECT_EQ(keptAside, 1) << "the damaged file's bytes must survive next to the new history";
}

TEST(StoreFaults, DamagedHistoryIsKeptAsideAndTheStoreStartsEmpty)
{
    const QByteArray good = twoClipHistory();
    QByteArray wrongType = good;
    wrongType.replace("\"copyCount\":1,\"isPinned\":false", "\"copyCount\":1,\"isPinned\":\"no\"");
    ASSERT_NE(wrongType, good);
    QRandomGenerator random(7);
    QByteArray garbage(64 * 1024, '\0');
    for (char& byte : garbage)
        byte = char(random.bounded(256));
    const struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"binary garbage", garbage},
        {"wrong type in one clip", wrongType},
        {"an object, not an array", "{\"items\":[]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectKeptAsideAndFreshStart(c.content);
    }
}

TEST(StoreFaults, HugeDamagedHistoryIsKeptAsideAndTheStoreStartsEmpty)
{
    // 200 MB of one text that never ends: not JSON, and far more than any history holds. The JSON
    // reader gets through it at roughly 10 MB/s, so the start takes tens of seconds on a busy machine.
    QByteArray huge = "[{\"id\":\"H\",\"text\":\"";
    huge.append(QByteArray(200 * 1024 * 1024, 'h'));
    expectKeptAsideAndFreshStart(huge, 540000);
}

// Runs the rest of the command line with `folder` mounted read-only, in a mount namespace of its own
// (a user namespace too when not root).
QStringList readOnlyMount(const QString& folder)
{
    QStringList prefix{QStringLiteral("unshare")};
    if (::geteuid() != 0)
        prefix += {QStringLiteral("--user"), QStringLiteral("--map-root-user")};
    return prefix + QStringList{QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\""),
                                folder};
}

TEST(StoreFaults, AStorageFolderThatCannotBeWrittenIsReadAndSaysTheHistoryCannotBeSaved)
{
    const QByteArray before = twoClipHistory();
    struct Case {
        const char* name;
        bool needsRoot;
        int loaded;
        const char* banner;
    };
    // A folder of the user's own on a read-only file system, or one its owner may not write, still holds
    // the user's history; a folder of another user's is not read at all (its history could be anybody's).
    const Case cases[] = {
        {"read-only file system", false, 2, "Could not save the history: Read-only file system"},
        {"own folder at 0500", true, 2, "Could not save the history: Permission denied"},
        {"another user's folder", true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        Home home;
        writeAll(home.history(), before);
        QStringList prefix;
        if (!c.needsRoot) {
            prefix = readOnlyMount(home.storage());
        } else {
            ASSERT_TRUE(chownTree(home.path(), kNobody));
            if (c.loaded == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(home.storage()).constData(), 0, 0), 0);
            }
            ASSERT_EQ(::chmod(QFile::encodeName(home.storage()).constData(), c.loaded == 0 ? 0755 : 0500), 0);
            prefix = asNobody();
        }

        const Report report = runStore(prefix, home, 5, 100);
        EXPECT_EQ(report.loaded, c.loaded) << report.err.toStdString();
        EXPECT_EQ(report.items, c.loaded + 5);
        EXPECT_EQ(readAll(home.history()), before);
        EXPECT_EQ(QDir(home.storage()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("history.json")});
        if (c.banner) {
            // Said at start, once, and not taken back by the writes that fail the same way.
            EXPECT_EQ(report.loadedBanner, QLatin1String(c.banner));
            EXPECT_EQ(report.banner, QLatin1String(c.banner));
            EXPECT_EQ(report.toasts, QStringList{QLatin1String(c.banner)});
            EXPECT_EQ(QString::fromUtf8(report.err).count(QLatin1String(c.banner)), 1) << report.err.toStdString();
        }
    }
}

TEST(StoreFaults, AFailedWriteShowsOnceIsTriedAgainAtTheNextChangeAndClearsWhenOneSucceeds)
{
    const QByteArray before = twoClipHistory();
    const QString ready = QStringLiteral("Ready · Cmd+Shift+V or Cmd+Shift+C Popup · Ctrl+Cmd+V Clean Paste · F3 Space Latch");
    struct Case {
        const char* name;
        const char* reason;
    };
    // A file-size limit (EFBIG) anywhere; a full file system (a small tmpfs, filled) where root may mount one.
    const Case cases[] = {{"file-size limit", "File too large"}, {"full tmpfs", "No space left on device"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool tmpfs = QByteArray(c.name) == "full tmpfs";
        if (tmpfs && ::geteuid() != 0)
            continue;
        Home home;
        QStringList prefix;
        QString mode = QStringLiteral("room-after=3");
        if (!tmpfs) {
            writeAll(home.history(), before);
            prefix = {QStringLiteral("prlimit"), QStringLiteral("--fsize=%1:unlimited").arg(before.size()), QStringLiteral("--")};
        } else {
            const QString filler = home.storage() + QStringLiteral("/filler");
            mode += QLatin1Char(':') + filler;
            prefix = {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$0\" && "
                                     "{ dd if=/dev/zero of=\"$0/filler\" bs=4k 2>/dev/null; exec \"$@\"; }"),
                      home.storage()};
        }
        const Report report = runStore(prefix, home, 6, 2000, 120000, false, mode);
        const QString message = QStringLiteral("Could not save the history: ") + QLatin1String(c.reason);
        EXPECT_EQ(report.roomBanner, message) << report.err.toStdString();
        EXPECT_EQ(report.toasts.count(message), 1) << report.toasts.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(report.banner, ready);
        EXPECT_EQ(report.items, tmpfs ? 6 : 8);
        if (!tmpfs) {
            EXPECT_EQ(historyTexts(home.history()),
                      expectedTexts(6, 2000, {QStringLiteral("older note"), QStringLiteral("oldest note")}));
        }
    }
}

TEST(StoreFaults, FullDiskKeepsTheLastHistoryThatFit)
{
    Home home;
    const QByteArray before = twoClipHistory();
    writeAll(home.history(), before);
    const QStringList old = historyTexts(home.history()).value();

    // No bigger file fits: every write fails and the file stays exactly as it was.
    const QStringList noRoom{QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(before.size()), QStringLiteral("--")};
    Report report = runStore(noRoom, home, 5, 2000);
    EXPECT_EQ(report.loaded, 2);
    EXPECT_EQ(report.items, 7);
    EXPECT_EQ(readAll(home.history()), before);

    // Room for a few captures: the file holds the last history that fit, a whole and readable one. The
    // copies come a save apart, as a user's do; a burst is written once, as its last history.
    const QStringList someRoom{QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(before.size() + 6000),
                               QStringLiteral("--")};
    report = runStore(someRoom, home, 6, 2000, 120000, true);
    EXPECT_EQ(report.items, 8);
    const std::optional<QStringList> after = historyTexts(home.history());
    ASSERT_TRUE(after.has_value());
    const int fitted = int(after->size()) - int(old.size());
    EXPECT_GT(fitted, 0);
    EXPECT_LT(fitted, 6);
    EXPECT_EQ(*after, expectedTexts(fitted, 2000, old));

    // With room again the next start reads that file.
    report = runStore({}, home, 0, 0);
    EXPECT_EQ(report.loaded, after->size());
}

TEST(StoreFaults, KillDuringCapturesLeavesAReadablePrefixOfTheHistory)
{
    QRandomGenerator random(20261217);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Home home;
        const QString out = home.path() + QStringLiteral("/child.out");
        ChildGroup::Options options;
        options.stdoutPath = out;
        ChildGroup child({QStringLiteral(STORE_CHILD), home.path(), QStringLiteral("1000000"), QStringLiteral("200")},
                         options);
        ASSERT_TRUE(child.started());
        // Wait for the store to be up and to have written its first history, then kill it at a random
        // moment among its captures: every round has a file to judge.
        ASSERT_TRUE(waitUntil([&] { return readAll(out).contains("loaded"); })) << "the store did not start";
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.history()); })) << "no capture was written";
        QThread::msleep(random.bounded(1, 400));
        ::kill(child.pid(), SIGKILL);
        child.stop();

        const std::optional<QStringList> texts = historyTexts(home.history());
        ASSERT_TRUE(texts.has_value()) << "the history file must always parse";
        ASSERT_FALSE(texts->isEmpty());
        const int newest = texts->first().mid(5, 6).toInt();
        EXPECT_EQ(*texts, expectedTexts(newest + 1, 200)) << "not a prefix of the captured history";
    }
}
