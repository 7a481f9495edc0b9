#include "EventLoop.h"
#include "KeelBundleArchive.h"
#include "KeelBundleSignature.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

const QByteArray kOldProgram = "#!/bin/sh\necho old\n";
const QByteArray kNewProgram = "#!/bin/sh\necho new\n";
const KeelBundleSignature::Release kRelease{"pebbler", "2.0"};

// A running bundle in a folder whose name holds spaces, quotes and dollar signs, a server that announces
// a newer release, and a store that has seen the announcement.
class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The step's downloads and extraction folders land in this test's own folder, where the test
        // can tell that none stays behind.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        ASSERT_TRUE(server.isRunning());
        ASSERT_TRUE(KeelBundleSignature::generateKeyPair(secretKey, publicKey));
        home = root.filePath(QStringLiteral("Apps with 'single' \"double\" $HOME and $(touch pwned)"));
        runningBundle = home + QStringLiteral("/Pebbler.app");
        makeBundle(runningBundle, kOldProgram);
        downloadURL = server.site() + QStringLiteral("/api/download?platform=pebbler-zip");
    }

    void TearDown() override
    {
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    void announce(const QString& url)
    {
        server.put(QStringLiteral("releases/versions.json"), manifestJson(QStringLiteral("2.0"), url));
        KeelUpdateConfig config = testConfig(server.site(), publicKey, runningBundle);
        config.limits = limits;
        // The fallback opens the browser before anything is cleared away: what the step left in the
        // temporary folder is looked at then.
        const auto record = [this, urls = opened.urls](const QUrl& url) {
            urls->append(url);
            if (atFallback)
                atFallback();
        };
        store = std::make_unique<KeelUpdateStore>(record, QStringLiteral("pebbler"), QStringLiteral("Pebbler"),
                                                  QStringLiteral("1.0"), config);
        ASSERT_TRUE(waitFor([this] { return store->isOutOfDate() && !store->checkingForUpdates(); }));
    }

    // Runs the install step and returns the status texts it published.
    QStringList install()
    {
        QStringList texts;
        const auto connection = QObject::connect(store.get(), &KeelUpdateStore::updateStatusTextChanged,
                                                 [&] { texts.append(store->updateStatusText()); });
        bool done = false;
        store->downloadAndInstallUpdate([&done] { done = true; });
        EXPECT_TRUE(waitFor([&done] { return done; }));
        EXPECT_FALSE(store->installingUpdate());
        QObject::disconnect(connection);
        return texts;
    }

    // A release archive holding a bundle made by build(path) and signed with key (unsigned when empty).
    void serveRelease(const std::function<void(const QString&)>& build, const QByteArray& key,
                      const QString& bundleName = QStringLiteral("Pebbler.app"))
    {
        QTemporaryDir staging;
        const QString bundle = staging.filePath(bundleName);
        makeBundle(bundle, kNewProgram);
        if (!key.isEmpty()) {
            ASSERT_TRUE(KeelBundleSignature::sign(bundle, key, kRelease));
        }
        build(bundle);
        const QString zip = staging.filePath(QStringLiteral("release.zip"));
        ASSERT_TRUE(writeZip(zip, treeEntries(bundle)));
        server.put(QStringLiteral("api/download"), readFile(zip));
    }

    void expectNothingInstalled()
    {
        EXPECT_EQ(readFile(runningBundle + QStringLiteral("/bin/pebbler")), kOldProgram);
        EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("Pebbler.app")});
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("pwned"))));
        expectNothingLeft();
    }

    // Neither the download nor anything unpacked stays in the temporary folder.
    void expectNothingLeft()
    {
        EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("KeelUpdate*")},
                                             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{});
    }

    QTemporaryDir tmp;
    QByteArray savedTmp;
    KeelUpdateLimits limits;
    LocalHttpServer server;
    QTemporaryDir root;
    QString home;
    QString runningBundle;
    QString downloadURL;
    QByteArray secretKey;
    QByteArray publicKey;
    OpenedURLs opened;
    std::function<void()> atFallback;
    std::unique_ptr<KeelUpdateStore> store;
};

const QStringList kDownloading{QStringLiteral("Downloading Pebbler update...")};

} // namespace

TEST_F(Install, StopsEarlyWithoutADownloadWhenNoArchiveCanBeInstalled)
{
    struct Case {
        const char* name;
        QString url;
        QString bundle;
        std::optional<QString> opened;
    };
    const QString site = server.site();
    const Case cases[] = {
        {"empty address: the downloads page", QString(), runningBundle, site + QStringLiteral("/pebbler#downloads")},
        {"no archive named", site + QStringLiteral("/pebbler/notes.html"), runningBundle, site + QStringLiteral("/pebbler/notes.html")},
        {"no valid address", QStringLiteral("http://[bad"), runningBundle, std::nullopt},
        {"plain http to another host", QStringLiteral("http://example.com/Pebbler-2.0.zip"), runningBundle,
         QStringLiteral("http://example.com/Pebbler-2.0.zip")},
        {"run from a build tree", downloadURL, root.path(), downloadURL},
        {"bundle with another extension", downloadURL, home + QStringLiteral("/Pebbler.App"), downloadURL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.urls->clear();
        server.put(QStringLiteral("releases/versions.json"), manifestJson(QStringLiteral("2.0"), c.url));
        store = std::make_unique<KeelUpdateStore>(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"),
                                                  QStringLiteral("1.0"), testConfig(server.site(), publicKey, c.bundle));
        ASSERT_TRUE(waitFor([this] { return store->isOutOfDate() && !store->checkingForUpdates(); }));
        const QString before = store->updateStatusText();
        const qsizetype requests = server.requests().size();
        bool installingSeen = false;
        QObject::connect(store.get(), &KeelUpdateStore::installingUpdateChanged, [&] { installingSeen = true; });
        EXPECT_TRUE(install().isEmpty());
        EXPECT_FALSE(installingSeen);
        EXPECT_EQ(store->updateStatusText(), before);
        EXPECT_EQ(server.requests().size(), requests);
        EXPECT_EQ(*opened.urls, c.opened ? QList<QUrl>{QUrl(*c.opened)} : QList<QUrl>{});
    }
    expectNothingInstalled();
}

TEST_F(Install, DownloadFailuresOpenTheDownloadOrTheProductPage)
{
    announce(downloadURL); // nothing served there yet: 404
    EXPECT_EQ(install(), kDownloading + QStringList{QStringLiteral("Opened download page in browser.")});
    EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(server.site() + QStringLiteral("/pebbler"))});

    opened.urls->clear();
    const QString unreachable = deadSite() + QStringLiteral("/Pebbler-2.0.zip");
    announce(unreachable);
    EXPECT_EQ(install(), kDownloading + QStringList{QStringLiteral("Opened download in browser.")});
    EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(unreachable)});
    expectNothingInstalled();
}

TEST_F(Install, HostileOrUnusableArchivesEndInTheInstallerFallbackWithNothingWritten)
{
    QTemporaryDir outside;
    const QByteArray outsidePath = QFile::encodeName(outside.path());
    const QByteArray escapes = QFile::encodeName(QDir::temp().relativeFilePath(outside.path()));
    struct Case {
        const char* name;
        QList<ZipEntry> entries;
    };
    const Case cases[] = {
        {"an HTML page", {}},
        {"zip slip", {{"Pebbler.app/", {}, 0755, {}}, {"Pebbler.app/../../" + escapes + "/slipped", "x", 0644, {}}}},
        {"absolute path", {{"Pebbler.app/", {}, 0755, {}}, {outsidePath + "/absolute", "x", 0644, {}}}},
        {"write through a link", {{"Pebbler.app/", {}, 0755, {}}, {"Pebbler.app/out", {}, 0777, outsidePath},
                                  {"Pebbler.app/out/through-link", "x", 0644, {}}}},
        {"no bundle at the top", {{"Release/Pebbler.app/bin/pebbler", kNewProgram, 0755, {}}}},
        {"a file named like a bundle", {{"Pebbler.app", kNewProgram, 0755, {}}}},
    };
    announce(downloadURL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.urls->clear();
        if (c.entries.isEmpty()) {
            server.put(QStringLiteral("api/download"), "<!doctype html><html><body>Download Pebbler</body></html>");
        } else {
            QTemporaryDir staging;
            ASSERT_TRUE(writeZip(staging.filePath(QStringLiteral("a.zip")), c.entries));
            server.put(QStringLiteral("api/download"), readFile(staging.filePath(QStringLiteral("a.zip"))));
        }
        EXPECT_EQ(install(), kDownloading + QStringList{QStringLiteral("Opened installer download in browser.")});
        EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(downloadURL)});
        EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_TRUE(store->isOutOfDate()); // the banner stays, so the user can try again
        expectNothingLeft();
    }
    expectNothingInstalled();
}

TEST_F(Install, BundlesThatFailTheSignatureCheckAreNotInstalled)
{
    QByteArray otherSecret;
    QByteArray otherPublic;
    ASSERT_TRUE(KeelBundleSignature::generateKeyPair(otherSecret, otherPublic));
    struct Case {
        const char* name;
        QByteArray key;
        std::function<void(const QString&)> change;
    };
    const auto noChange = [](const QString&) {};
    const Case cases[] = {
        {"unsigned", {}, noChange},
        {"signed by another key", otherSecret, noChange},
        {"one byte changed", secretKey, [](const QString& b) {
             QByteArray bytes = readFile(b + QStringLiteral("/lib/libpebbler-support.so.1"));
             bytes[1500] = 'X';
             writeFile(b + QStringLiteral("/lib/libpebbler-support.so.1"), bytes);
         }},
        {"a file added", secretKey, [](const QString& b) { writeFile(b + QStringLiteral("/bin/.extra"), "sh"); }},
        {"an empty folder added", secretKey, [](const QString& b) { QDir().mkpath(b + QStringLiteral("/qml")); }},
        {"a folder's mode changed", secretKey, [](const QString& b) { setMode(b + QStringLiteral("/lib"), 0700); }},
        {"a link retargeted", secretKey, [](const QString& b) {
             QFile::remove(b + QStringLiteral("/lib/libpebbler-support.so"));
             QFile::link(QStringLiteral("/usr/lib"), b + QStringLiteral("/lib/libpebbler-support.so"));
         }},
        {"program made non-executable", secretKey, [](const QString& b) {
             QFile::setPermissions(b + QStringLiteral("/bin/pebbler"), QFile::ReadOwner | QFile::WriteOwner);
         }},
        {"garbled signature", secretKey, [](const QString& b) { writeFile(b + QStringLiteral("/SIGNATURE"), "00ff\n"); }},
    };
    announce(downloadURL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.urls->clear();
        serveRelease(c.change, c.key);
        EXPECT_EQ(install(), kDownloading + QStringList{QStringLiteral("Opened installer download in browser.")});
        EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(downloadURL)});
        expectNothingLeft();
    }
    expectNothingInstalled();

    // The same bundle, correctly signed, does verify once unpacked.
    QTemporaryDir check;
    const QString bundle = check.filePath(QStringLiteral("Pebbler.app"));
    makeBundle(bundle, kNewProgram);
    ASSERT_TRUE(KeelBundleSignature::sign(bundle, secretKey, kRelease));
    EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), kRelease);
    EXPECT_FALSE(KeelBundleSignature::verify(bundle, otherPublic));
    EXPECT_FALSE(KeelBundleSignature::verify(bundle, QByteArray()));
}

TEST_F(Install, ExtractsIntoAFreshPrivateFolderEachTimeAndRemovesItWithTheDownload)
{
    announce(downloadURL);
    serveRelease([](const QString&) {}, {});
    QStringList seen;
    atFallback = [&] {
        const QFileInfoList folders = QDir(tmp.path()).entryInfoList({QStringLiteral("KeelUpdate-pebbler-*")}, QDir::Dirs);
        ASSERT_EQ(folders.size(), 1);
        const QFileInfo& folder = folders.first();
        const QRegularExpression name(QStringLiteral("^KeelUpdate-pebbler-\\d{10}-\\w{6}$"));
        EXPECT_TRUE(name.match(folder.fileName()).hasMatch()) << folder.fileName().toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder.filePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(QFileInfo::exists(folder.filePath() + QStringLiteral("/Pebbler.app/bin/pebbler")));
        // The download went as soon as it was unpacked.
        EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("KeelUpdate-download-*")}, QDir::Files), QStringList{});
        seen.append(folder.fileName());
    };
    install();
    expectNothingLeft();
    install();
    expectNothingLeft();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_NE(seen[0], seen[1]);
}

namespace {

// What lies below a folder: the number of entries and the bytes of its files.
std::pair<int, qint64> contentsOf(const QString& folder)
{
    int entries = 0;
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++entries;
        if (it.fileInfo().isFile())
            bytes += it.fileInfo().size();
    }
    return {entries, bytes};
}

} // namespace

TEST_F(Install, PastASizeBoundTheInstallerFallbackRunsAndNothingMoreIsWritten)
{
    // Random bytes do not compress, so the archive stays larger than the download bound.
    QByteArray noise(16 * 1024, '\0');
    QRandomGenerator random(7);
    for (char& byte : noise)
        byte = char(random.bounded(256));
    struct Case {
        const char* name;
        std::function<void(KeelUpdateLimits&)> limit;
        QList<ZipEntry> entries;
        QString written; // the folder whose contents must stay within the bound
    };
    const QList<ZipEntry> many{{"Pebbler.app/", {}, 0755, {}}, {"Pebbler.app/a", "a", 0644, {}}, {"Pebbler.app/b", "b", 0644, {}},
                               {"Pebbler.app/c", "c", 0644, {}}, {"Pebbler.app/d", "d", 0644, {}}};
    const Case cases[] = {
        {"download", [](KeelUpdateLimits& l) { l.maxDownloadBytes = 4096; }, {{"Pebbler.app/noise", noise, 0644, {}}}, {}},
        {"unpacked bytes", [](KeelUpdateLimits& l) { l.maxExtractedBytes = 4096; },
         {{"Pebbler.app/zeros", QByteArray(1024 * 1024, '\0'), 0644, {}}}, QStringLiteral("KeelUpdate-pebbler-*")},
        {"entries", [](KeelUpdateLimits& l) { l.maxExtractedEntries = 3; }, many, QStringLiteral("KeelUpdate-pebbler-*")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        limits = KeelUpdateLimits{};
        c.limit(limits);
        QTemporaryDir staging;
        ASSERT_TRUE(writeZip(staging.filePath(QStringLiteral("a.zip")), c.entries));
        server.put(QStringLiteral("api/download"), readFile(staging.filePath(QStringLiteral("a.zip"))));
        announce(downloadURL);
        opened.urls->clear();
        // At the fallback, what was written stays within the bounds; then it goes, the cut-off download too.
        bool looked = false;
        atFallback = [&] {
            looked = true;
            // A cut-off download may still be there (Qt keeps a temporary file nameless until its
            // name is asked for), within the bound; one that was unpacked went at once.
            const QFileInfoList downloads = QDir(tmp.path()).entryInfoList({QStringLiteral("KeelUpdate-download-*")}, QDir::Files);
            ASSERT_LE(downloads.size(), c.written.isEmpty() ? 1 : 0);
            for (const QFileInfo& download : downloads)
                EXPECT_LE(download.size(), limits.maxDownloadBytes);
            if (!c.written.isEmpty()) {
                const QFileInfoList folders = QDir(tmp.path()).entryInfoList({c.written}, QDir::Dirs);
                ASSERT_EQ(folders.size(), 1);
                // The archive's directory already shows it is past the bound: nothing was unpacked.
                EXPECT_EQ(contentsOf(folders.first().filePath()), std::make_pair(0, qint64(0)));
            }
        };
        EXPECT_EQ(install(), kDownloading + QStringList{QStringLiteral("Opened installer download in browser.")});
        EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(downloadURL)});
        EXPECT_TRUE(looked);
        atFallback = nullptr;
        expectNothingLeft();
    }
    expectNothingInstalled();
}

namespace {

struct DeclaredEntry {
    QByteArray name;
    QByteArray content;
    quint32 declaredSize; // what the headers and the directory say it unpacks to
};

void appendLE(QByteArray& out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

// A zip archive (entries stored, not compressed) whose local headers and central directory declare
// the given sizes, whatever the entries hold: what a hostile or broken release could send.
QByteArray zipDeclaring(const QList<DeclaredEntry>& entries)
{
    QByteArray out;
    QByteArray directory;
    for (const DeclaredEntry& e : entries) {
        const bool folder = e.name.endsWith('/');
        const quint64 offset = out.size();
        appendLE(out, 0x04034b50, 4);
        appendLE(out, 20, 2); // version needed
        appendLE(out, 0, 2);  // flags
        appendLE(out, 0, 2);  // stored
        appendLE(out, 0, 2);  // time
        appendLE(out, 0x21, 2); // 1980-01-01
        appendLE(out, 0, 4);  // CRC-32, never reached
        appendLE(out, e.content.size(), 4);
        appendLE(out, e.declaredSize, 4);
        appendLE(out, e.name.size(), 2);
        appendLE(out, 0, 2);
        out += e.name + e.content;

        appendLE(directory, 0x02014b50, 4);
        appendLE(directory, 0x031e, 2); // made on Unix
        appendLE(directory, 20, 2);
        appendLE(directory, 0, 2);
        appendLE(directory, 0, 2);
        appendLE(directory, 0, 2);
        appendLE(directory, 0x21, 2);
        appendLE(directory, 0, 4);
        appendLE(directory, e.content.size(), 4);
        appendLE(directory, e.declaredSize, 4);
        appendLE(directory, e.name.size(), 2);
        appendLE(directory, 0, 2); // extra
        appendLE(directory, 0, 2); // comment
        appendLE(directory, 0, 2); // disk
        appendLE(directory, 0, 2); // internal attributes
        appendLE(directory, quint64(folder ? 040755 : 0100644) << 16, 4);
        appendLE(directory, offset, 4);
        directory += e.name;
    }
    const quint64 directoryOffset = out.size();
    out += directory;
    appendLE(out, 0x06054b50, 4);
    appendLE(out, 0, 2);
    appendLE(out, 0, 2);
    appendLE(out, qMin<qsizetype>(entries.size(), 0xffff), 2);
    appendLE(out, qMin<qsizetype>(entries.size(), 0xffff), 2);
    appendLE(out, directory.size(), 4);
    appendLE(out, directoryOffset, 4);
    appendLE(out, 0, 2);
    return out;
}

} // namespace

// At the real bounds (2 GiB unpacked, 100 000 entries), an archive whose directory lists more is
// refused from the directory alone: nothing is unpacked, where a 1.9 GiB entry once cost 18 s and
// 2 GB of disk before the refusal.
TEST(Archive, ADirectoryPastTheBoundsIsRefusedBeforeAnythingIsWritten)
{
    const KeelUpdateLimits bounds;
    const KeelBundleArchive::Limits limits{bounds.maxExtractedBytes, bounds.maxExtractedEntries};
    QList<DeclaredEntry> many{{"Pebbler.app/", {}, 0}};
    for (int i = 0; i < bounds.maxExtractedEntries; ++i)
        many.append({"Pebbler.app/f" + QByteArray::number(i), {}, 0});
    struct Case {
        const char* name;
        QList<DeclaredEntry> entries;
    };
    const Case cases[] = {
        {"3 GiB in two entries after a small one",
         {{"Pebbler.app/", {}, 0}, {"Pebbler.app/a", "a", 1}, {"Pebbler.app/big1", "b", 0x60000000u}, {"Pebbler.app/big2", "c", 0x60000000u}}},
        {"one 3.9 GiB entry", {{"Pebbler.app/", {}, 0}, {"Pebbler.app/big", "b", 0xF0000000u}}},
        {"100 001 entries", many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir staging;
        const QString zip = staging.filePath(QStringLiteral("release.zip"));
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(zipDeclaring(c.entries));
        file.close();
        QTemporaryDir into;
        EXPECT_FALSE(KeelBundleArchive::fitsLimits(zip, limits));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(KeelBundleArchive::extract(zip, into.path(), limits));
        std::printf("[ refused  ] %s in %lld ms\n", c.name, static_cast<long long>(clock.elapsed()));
        EXPECT_EQ(contentsOf(into.path()), std::make_pair(0, qint64(0)));
    }

    // Exactly at the bounds is fine as far as the directory goes.
    many.removeLast();
    QTemporaryDir staging;
    const QString zip = staging.filePath(QStringLiteral("release.zip"));
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(zipDeclaring(many));
    file.close();
    EXPECT_TRUE(KeelBundleArchive::fitsLimits(zip, limits));
}

// Unpacking and checking a large release runs beside the main thread: a timer keeps firing throughout.
TEST_F(Install, TheMainThreadKeepsAnsweringWhileAReleaseIsUnpackedAndChecked)
{
    announce(downloadURL);
    // 256 MiB of zeros: a small download that takes a while to unpack and to hash. Added after
    // signing, so the check reads all of it and then refuses the bundle.
    serveRelease([](const QString& bundle) {
        ASSERT_TRUE(writeFile(bundle + QStringLiteral("/lib/large.dat"), QByteArray(256 * 1024 * 1024, '\0')));
    }, secretKey);
    QElapsedTimer clock;
    clock.start();
    const Heartbeat heartbeat;
    EXPECT_EQ(install(), kDownloading + QStringList{QStringLiteral("Opened installer download in browser.")});
    const qint64 longestGap = heartbeat.longestMs();
    std::printf("[ stall    ] install of a 256 MiB release took %lld ms; the longest main-thread gap was %lld ms\n",
                static_cast<long long>(clock.elapsed()), static_cast<long long>(longestGap));
    // Generous: the unpacking and hashing on the main thread stalled it for the whole install.
    EXPECT_LT(longestGap, 1500);
    expectNothingLeft();
}

// Pebbler quitting while a release is unpacked: the store that goes stops the unpacking and the check
// at their next piece instead of waiting for them, and nothing of the release stays behind.
TEST_F(Install, AStoreThatGoesWhileAReleaseIsUnpackedStopsItAndLeavesNothing)
{
    announce(downloadURL);
    serveRelease([](const QString& bundle) {
        ASSERT_TRUE(writeFile(bundle + QStringLiteral("/lib/large.dat"), QByteArray(256 * 1024 * 1024, '\0')));
    }, secretKey);
    store->downloadAndInstallUpdate({});
    ASSERT_TRUE(waitFor([&] {
        return !QDir(tmp.path()).entryList({QStringLiteral("KeelUpdate*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
    }));
    QElapsedTimer clock;
    clock.start();
    store.reset();
    std::printf("[ stop     ] the store, gone during the unpacking, took %lld ms to go\n", static_cast<long long>(clock.elapsed()));
    expectNothingLeft();
}

TEST_F(Install, ADownloadThatStallsGivesUpAfterItsTimeOut)
{
    limits.downloadStallTimeoutMs = 300;
    server.hold(QStringLiteral("api/download"));
    announce(downloadURL);
    EXPECT_EQ(install(), kDownloading + QStringList{QStringLiteral("Opened download in browser.")});
    EXPECT_EQ(*opened.urls, QList<QUrl>{QUrl(downloadURL)});
    expectNothingInstalled();
}
