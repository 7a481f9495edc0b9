// The real program under a private X server takes a long run of copies from other X clients (xclip):
// texts of 10 B to 1 MB, repeats, secrets, images and file lists. Afterwards history.json must hold
// exactly what the capture rules keep, in order and with the right counts.
//
// Copies closer together than one 0.25 s poll merge by design, so each copy waits until the program
// has stored it (or, for a secret, read it from its owner and saved since) before the next one goes out. That makes the run
// as fast as the poll allows, about 4 copies a second. PEBBLER_SOAK_COPIES sets the count (1000 by
// default; bench/soak-long runs a longer one). Latency is printed, never asserted; memory may grow by
// less than a tenth over the second half of the run, once the history has filled up.
#include "ChildProcess.h"
#include "XvfbServer.h"
#include "model/ClipItem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

const QString kPebbler = QStringLiteral(PEBBLER_EXECUTABLE);
constexpr int kHistoryLimit = 400;
constexpr double kSecretLifetime = 60;
const QString kImageLabel = QStringLiteral("🖼 Screenshot / Image (");

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

QByteArray readHead(const QString& path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// When the file was last written, in nanoseconds.
qint64 modified(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The text as the history file writes it, without the quotes.
QByteArray escaped(const QString& text)
{
    const ClipItem probe(QStringLiteral("x"), text, {}, {}, 0, 0, 1, false, false, false, {});
    const std::string object = ClipJson::encode(probe).value();
    const std::string::size_type start = object.find("\"text\":\"") + 8;
    const std::string::size_type end = object.find("\",\"sourceApp\"");
    return QByteArray::fromStdString(object.substr(start, end - start));
}

qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// What the capture rules make of the copies: the history in memory, newest first.
struct ModelClip {
    QString kind; // "text", "secret", "image", "file"
    QString key;  // the text, or the file path; empty for an image
    int copies = 1;
    double lastCopiedAt = 0;
};

class HistoryModel {
public:
    // A text merges with an equal clip; a new one goes in front and cuts the history to 400. The
    // secrets still in memory count toward the cut; which of them the expiry sweep (every 2.5 s) has
    // already removed is known only to within its period, so the model keeps both bounds.
    void copyText(const QString& text, bool secret, double now)
    {
        for (auto* list : {&early, &late}) {
            const auto found = std::find_if(list->begin(), list->end(), [&](const ModelClip& c) {
                return (c.kind == QLatin1String("text") || c.kind == QLatin1String("secret")) && c.key == text;
            });
            if (found != list->end()) {
                ModelClip clip = *found;
                list->erase(found);
                ++clip.copies;
                clip.lastCopiedAt = now;
                list->insert(list->begin(), clip);
                continue;
            }
            // Secrets surely gone (early: as soon as they may go; late: only once they must be gone).
            const double gone = list == &early ? kSecretLifetime : kSecretLifetime + 4;
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&](const ModelClip& c) {
                                           return c.kind == QLatin1String("secret") && now - c.lastCopiedAt > gone;
                                       }),
                        list->end());
            list->insert(list->begin(), ModelClip{secret ? QStringLiteral("secret") : QStringLiteral("text"), text, 1, now});
            if (list->size() > size_t(kHistoryLimit))
                list->resize(kHistoryLimit);
        }
    }
    void copyImage(double now)
    {
        for (auto* list : {&early, &late})
            list->insert(list->begin(), ModelClip{QStringLiteral("image"), {}, 1, now});
    }
    void copyFile(const QString& path, double now)
    {
        for (auto* list : {&early, &late}) {
            const auto found = std::find_if(list->begin(), list->end(), [&](const ModelClip& c) {
                return c.kind == QLatin1String("file") && c.key == path;
            });
            ModelClip clip{QStringLiteral("file"), path, 1, now};
            if (found != list->end()) {
                clip = *found;
                list->erase(found);
                ++clip.copies;
            }
            list->insert(list->begin(), clip);
        }
    }
    // What the file holds: every clip but the unpinned secrets (nothing here is pinned).
    static std::vector<ModelClip> stored(const std::vector<ModelClip>& list)
    {
        std::vector<ModelClip> out;
        std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                     [](const ModelClip& c) { return c.kind != QLatin1String("secret"); });
        return out;
    }

    std::vector<ModelClip> early, late;
};

QString randomWords(QRandomGenerator& random, int bytes)
{
    static const QStringList words{QStringLiteral("pebble"), QStringLiteral("copy"), QStringLiteral("über"),
                                   QStringLiteral("naïve"), QStringLiteral("日本語"), QStringLiteral("🙂"),
                                   QStringLiteral("line\n"), QStringLiteral("tab\t"), QStringLiteral("\"quote\""),
                                   QStringLiteral("a/b\\c"), QStringLiteral("x"), QStringLiteral("1234")};
    QString text;
    for (qsizetype size = 0; size < bytes;) {
        const QString& word = words[random.bounded(int(words.size()))];
        text += word + QLatin1Char(' ');
        size += word.toUtf8().size() + 1;
    }
    return text;
}

QString randomToken(QRandomGenerator& random, int length)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString token;
    for (int i = 0; i < length; ++i)
        token += alphabet[random.bounded(int(alphabet.size()))];
    return token;
}

class ClipboardSoak : public ::testing::Test {
protected:
    void SetUp() override
    {
        XvfbServer::Options options;
        options.width = 1280;
        options.height = 800;
        server = std::make_unique<XvfbServer>(options);
        ASSERT_TRUE(server->isReady()) << server->errorString().toStdString();
        server->exportDisplay();
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(home.path()).mkpath(QStringLiteral("files"));
    }

    std::unique_ptr<ChildGroup> startPebbler()
    {
        ChildGroup::Options options;
        options.environment = {QStringLiteral("HOME=") + home.path(),
                               QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral(".config")),
                               QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral(".local/share")),
                               QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath(QStringLiteral("run")),
                               QStringLiteral("DISPLAY=") + server->display()};
        options.stdoutPath = home.filePath(QStringLiteral("pebbler.out"));
        options.stderrPath = home.filePath(QStringLiteral("pebbler.err"));
        return std::make_unique<ChildGroup>(QStringList{kPebbler}, options);
    }

    QString historyFile() const { return home.filePath(QStringLiteral(".local/share/pebbler/history.json")); }

    void xclip(const QStringList& target, const QByteArray& input)
    {
        runChild(QStringList{QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard")} +
                     target + QStringList{QStringLiteral("-i")},
                 20000, input, true);
    }

    // Copies `text` from an xclip that logs each transfer it completes (one so far: "Waiting for
    // selection request number 2"; asking for the targets is none) and serves until the next copy.
    // Returns the log's path.
    QString copySecret(const QString& text)
    {
        const QString input = home.filePath(QStringLiteral("secret.txt"));
        QFile file(input);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.toUtf8());
        file.close();
        ChildGroup::Options options;
        options.stdinPath = input;
        options.stderrPath = home.filePath(QStringLiteral("secret-owner-%1.log").arg(++secretOwners));
        ChildGroup owner({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                          QStringLiteral("-verbose"), QStringLiteral("-i")},
                         options);
        owner.detach();
        return options.stderrPath;
    }

    // The newest clip in the file is the one just copied: its text follows the first id directly.
    bool newestTextIs(const QByteArray& escapedText)
    {
        const QByteArray head = readHead(historyFile(), escapedText.size() + 64);
        // [{"id":"<36-character UUID>","text":"
        return head.size() >= 53 + escapedText.size() && head.mid(44, 10) == "\",\"text\":\"" &&
               head.mid(54, escapedText.size() + 1) == escapedText + '"';
    }
    bool newestTextStartsWith(const QByteArray& escapedPrefix)
    {
        const QByteArray head = readHead(historyFile(), escapedPrefix.size() + 64);
        return head.mid(44, 10) == "\",\"text\":\"" && head.mid(54, escapedPrefix.size()) == escapedPrefix;
    }
    QByteArray newestId() { return readHead(historyFile(), 44).mid(8, 36); }

    std::unique_ptr<XvfbServer> server;
    QTemporaryDir home;
    int secretOwners = 0;
};

TEST_F(ClipboardSoak, EveryKeptCopyIsStoredOnceInOrderWithItsCount)
{
    const int copies = qEnvironmentVariableIsSet("PEBBLER_SOAK_COPIES") ? qEnvironmentVariableIntValue("PEBBLER_SOAK_COPIES")
                                                                         : 1000;
    auto pebbler = startPebbler();
    // Ready once a copy reaches the file; the program ignores what the clipboard held at its start.
    HistoryModel model;
    bool ready = false;
    for (int attempt = 0; attempt < 30 && !ready && pebbler->isRunning(); ++attempt) {
        const QString warmUp = QStringLiteral("warm-up %1").arg(attempt);
        xclip({}, warmUp.toUtf8());
        ready = waitUntil([&] { return newestTextIs(escaped(warmUp)); }, 2000);
    }
    ASSERT_TRUE(ready) << "pebbler did not start: "
                       << readHead(home.filePath(QStringLiteral("pebbler.err")), 4096).toStdString();
    {
        QFile file(historyFile());
        file.open(QIODevice::ReadOnly);
        const auto start = ClipJson::decodeArray(file.readAll().toStdString()).value_or(std::vector<ClipItem>{});
        for (const ClipItem& item : start) {
            model.early.push_back(ModelClip{QStringLiteral("text"), item.text, int(item.copyCount), 0});
            model.late.push_back(model.early.back());
        }
    }

    QRandomGenerator random(20261217);
    QStringList recentTexts;
    std::vector<qint64> latenciesMs;
    qint64 rssMid = -1;
    int missed = 0;
    QElapsedTimer clock;
    clock.start();

    for (int i = 0; i < copies; ++i) {
        const QByteArray idBefore = newestId();
        const double now = clock.elapsed() / 1000.0;
        const int roll = random.bounded(100);
        QElapsedTimer latency;
        latency.start();
        std::function<bool()> stored;

        if (roll < 5) {
            // A secret is never written, and other saves (a text recognition, the expiry sweep) rewrite
            // the file too. Its capture is the save that follows the program taking the text from its
            // owner: the clipboard is read when its owner changes, and the next poll captures it.
            const QString secret = QStringLiteral("token ghp_") + randomToken(random, 36);
            const QString log = copySecret(secret);
            model.copyText(secret, true, now);
            stored = [this, log] {
                return readHead(log, 4096).contains("Waiting for selection request number 2")
                       && modified(historyFile()) >= modified(log);
            };
        } else if (roll < 10) {
            QImage image(64 + random.bounded(256), 48 + random.bounded(256), QImage::Format_RGB32);
            image.fill(QColor::fromRgb(random.generate()));
            const QString path = home.filePath(QStringLiteral("image.png"));
            image.save(path, "PNG");
            QFile png(path);
            png.open(QIODevice::ReadOnly);
            xclip({QStringLiteral("-t"), QStringLiteral("image/png")}, png.readAll());
            model.copyImage(now);
            stored = [&] { return newestTextStartsWith(escaped(kImageLabel)) && newestId() != idBefore; };
        } else if (roll < 15) {
            // A file list: the first file is the clip; the same file again is a repeat.
            QString first;
            do // the newest clip again would leave the file as it is, and nothing would show the capture
                first = home.filePath(QStringLiteral("files/report %1.txt").arg(random.bounded(20)));
            while (!model.early.empty() && model.early.front().key == first);
            const QString second = home.filePath(QStringLiteral("files/other.txt"));
            for (const QString& path : {first, second}) {
                QFile file(path);
                file.open(QIODevice::WriteOnly);
            }
            xclip({QStringLiteral("-t"), QStringLiteral("text/uri-list")},
                  QUrl::fromLocalFile(first).toEncoded() + "\r\n" + QUrl::fromLocalFile(second).toEncoded() + "\r\n");
            model.copyFile(first, now);
            const QByteArray label =
                escaped(QStringLiteral("📁 ") + QFileInfo(first).fileName() + QStringLiteral(" (") + first + QLatin1Char(')'));
            stored = [this, label] { return newestTextIs(label); };
        } else {
            QString text;
            if (roll < 30 && !recentTexts.isEmpty())
                text = recentTexts[random.bounded(int(recentTexts.size()))]; // a repeat of a recent copy
            if (text.isEmpty() || (!model.early.empty() && model.early.front().key == text)) {
                const int size = roll == 99 && random.bounded(4) == 0 ? (i % 2 ? 1024 * 1024 : 100 * 1024 + random.bounded(900 * 1024))
                                                                      : 10 + random.bounded(300);
                text = QStringLiteral("#%1 ").arg(i) + randomWords(random, size);
                recentTexts.append(text);
                if (recentTexts.size() > 50)
                    recentTexts.removeFirst();
            }
            xclip({}, text.toUtf8());
            model.copyText(text, false, now);
            const QByteArray expected = escaped(text);
            stored = [this, expected] { return newestTextIs(expected); };
        }

        if (waitUntil(stored, 10000)) {
            latenciesMs.push_back(latency.elapsed());
        } else {
            ++missed;
            std::printf("copy %d (roll %d) not seen stored\n", i, roll);
            std::fflush(stdout);
        }
        if (i == copies / 2)
            rssMid = residentKilobytes(pebbler->pid());
    }
    const qint64 rssEnd = residentKilobytes(pebbler->pid());
    const double seconds = clock.elapsed() / 1000.0;
    EXPECT_TRUE(pebbler->isRunning());
    pebbler->stop();

    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto percentile = [&](double p) {
        return latenciesMs.empty() ? -1 : latenciesMs[std::min(latenciesMs.size() - 1, size_t(p * latenciesMs.size()))];
    };
    std::printf("soak: %d copies in %.0f s, %d not seen stored; copy to stored median %lld ms, p95 %lld ms; "
                "RSS %lld KiB at the middle, %lld KiB at the end (%+.1f %% over the second half)\n",
                copies, seconds, missed, static_cast<long long>(percentile(0.5)), static_cast<long long>(percentile(0.95)),
                static_cast<long long>(rssMid), static_cast<long long>(rssEnd),
                rssMid > 0 ? 100.0 * double(rssEnd - rssMid) / double(rssMid) : 0.0);
    std::fflush(stdout);
    EXPECT_EQ(missed, 0) << "copies that never reached the history";
    EXPECT_LT(rssEnd, rssMid * 11 / 10) << "resident memory grew by a tenth or more over the second half";

    QFile file(historyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto items = ClipJson::decodeArray(file.readAll().toStdString());
    ASSERT_TRUE(items.has_value()) << "the history file must parse";

    const std::vector<ModelClip> most = HistoryModel::stored(model.early);
    const std::vector<ModelClip> least = HistoryModel::stored(model.late);
    EXPECT_GE(items->size(), least.size());
    EXPECT_LE(items->size(), most.size());
    QSet<QString> ids;
    for (size_t i = 0; i < std::min(items->size(), most.size()); ++i) {
        SCOPED_TRACE(i);
        const ClipItem& item = (*items)[i];
        const ModelClip& expected = most[i];
        EXPECT_FALSE(ids.contains(item.id)) << "a clip stored twice";
        ids.insert(item.id);
        EXPECT_FALSE(item.isSecret);
        EXPECT_EQ(item.copyCount, expected.copies);
        if (expected.kind == QLatin1String("image")) {
            EXPECT_EQ(item.category, QStringLiteral("image"));
            EXPECT_TRUE(item.text.startsWith(kImageLabel));
        } else if (expected.kind == QLatin1String("file")) {
            EXPECT_EQ(item.category, QStringLiteral("file"));
            EXPECT_EQ(item.filePath, expected.key);
        } else {
            ASSERT_EQ(item.text, expected.key) << "clip out of order or lost";
        }
        if (i > 0) {
            EXPECT_GE((*items)[i - 1].lastCopiedAt, item.lastCopiedAt);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
