// Download and install: the release archive is fetched, unpacked into a private folder, its bundle's
// signature checked, and a detached shell swaps the bundles and starts the new program.
#include "KeelBundleArchive.h"
#include "KeelBundleSignature.h"
#include "KeelInstallScript.h"
#include "KeelUpdateStore.h"
#include "KeelVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <memory>

QString KeelUpdateStore::runningBundlePath() const
{
    if (!config_.bundlePath.isEmpty())
        return config_.bundlePath;
    if (!QCoreApplication::instance())
        return {};
    // The executable is <bundle>/bin/pebbler.
    return QFileInfo(QCoreApplication::applicationDirPath()).absolutePath();
}

void KeelUpdateStore::downloadAndInstallUpdate(std::function<void()> whenDone)
{
    const auto done = [whenDone] {
        if (whenDone)
            whenDone();
    };
    const QString address = updateDownloadURL_.isEmpty() ? downloadsPageAddress() : updateDownloadURL_;
    const auto url = makeURL(address);
    if (!url)
        return done();
    // A program run from a build tree has no bundle to replace: the user installs by hand.
    const QFileInfo bundle(runningBundlePath());
    if (bundle.suffix() != QLatin1String("app") || bundle.completeBaseName().isEmpty()) {
        openURL_(*url);
        return done();
    }
    if (!address.contains(QLatin1String(".zip")) && !address.contains(QLatin1String("platform="))) {
        openURL_(*url);
        return done();
    }
    // Code is fetched over https only; any other address is the user's to open.
    if (!isFetchable(*url)) {
        openURL_(*url);
        return done();
    }

    setInstallingUpdate(true);
    setUpdateStatusText(QStringLiteral("Downloading ") + productName_ + QStringLiteral(" update..."));

    auto file = std::make_shared<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("KeelUpdate-download-XXXXXX.zip")));
    file->setAutoRemove(false);
    if (!file->open())
        return fallBack(Fallback::Download, *url, whenDone);

    // The version the install was started for: what the signed bundle must have been released as, even
    // should a check meanwhile change what the banner shows.
    const std::optional<QString> announcedVersion = availableVersion_;
    QNetworkRequest request(*url);
    request.setTransferTimeout(config_.limits.downloadStallTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    // Past the size bound the download stops and nothing more is written.
    const qint64 maxBytes = config_.limits.maxDownloadBytes;
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, maxBytes, tooLarge] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, file, maxBytes, tooLarge] {
        if (*tooLarge)
            return;
        if (file->size() + reply->bytesAvailable() > maxBytes) {
            *tooLarge = true;
            reply->abort();
            return;
        }
        file->write(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, file, downloadURL = *url, announcedVersion, whenDone, tooLarge] {
                reply->deleteLater();
                // The download goes once it has been given up, a cut-off one included (the install
                // removes it once unpacked).
                auto removeDownload = qScopeGuard([file] { file->remove(); });
                if (*tooLarge)
                    return fallBack(Fallback::Installer, downloadURL, whenDone);
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (status.isValid() && status.toInt() != 200)
                    return fallBack(Fallback::DownloadPage, downloadURL, whenDone);
                if (reply->error() != QNetworkReply::NoError)
                    return fallBack(Fallback::Download, downloadURL, whenDone);
                if (file->size() + reply->bytesAvailable() > config_.limits.maxDownloadBytes)
                    return fallBack(Fallback::Installer, downloadURL, whenDone);
                file->write(reply->readAll());
                if (!file->flush())
                    return fallBack(Fallback::Download, downloadURL, whenDone);
                file->close();
                removeDownload.dismiss();
                install(file->fileName(), downloadURL, announcedVersion, whenDone);
            });
}

namespace {

// What unpacking and checking a release gave; made off the main thread.
struct Unpacked {
    enum Outcome { NoFolder, Refused, Ready } outcome = NoFolder;
    QString folder; // the unpacked folder, once made; left for the caller to remove
    QString bundle;
};

Unpacked unpackAndCheck(const QString& archivePath, const QString& folderTemplate, const KeelBundleArchive::Limits& limits,
                        const QByteArray& publicKey, const QByteArray& productId,
                        const std::optional<QString>& announcedVersion, const QString& currentVersion,
                        const std::atomic<bool>& stop)
{
    // A fresh private folder (mode 0700, unpredictable name): a fixed name in the shared temporary folder
    // could be made beforehand by another user, who would then control what gets installed.
    QTemporaryDir folder(folderTemplate);
    // The download goes once unpacked (or refused), before the install shell starts: its termination
    // signal may end this process at once.
    const auto removeArchive = qScopeGuard([&archivePath] { QFile::remove(archivePath); });
    if (!folder.isValid())
        return {};
    folder.setAutoRemove(false);
    const Unpacked refused{Unpacked::Refused, folder.path(), {}};
    // The store going (the program quits) stops the unpacking and the check at their next piece; what
    // was unpacked goes with it, as nothing will run the install any more.
    const auto removeWhenStopped = qScopeGuard([&folder, &stop] {
        if (stop.load())
            folder.remove();
    });
    if (!KeelBundleArchive::extract(archivePath, folder.path(), limits, &stop))
        return refused;
    const QFileInfoList entries = QDir(folder.path()).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const auto newBundle = std::find_if(entries.begin(), entries.end(), [](const QFileInfo& entry) {
        return entry.suffix() == QLatin1String("app") && !entry.completeBaseName().isEmpty();
    });
    if (newBundle == entries.end() || newBundle->isSymLink() || !newBundle->isDir())
        return refused;
    // Signed by the same key is not enough: an older signed release (one with a known flaw) or another
    // product's must not install because a manifest calls it the newer one.
    const auto release = KeelBundleSignature::verify(newBundle->absoluteFilePath(), publicKey, &stop);
    if (!release || !announcedVersion || release->product != productId
        || release->version != announcedVersion->toUtf8() || !KeelVersion::isNewer(*announcedVersion, currentVersion))
        return refused;
    return {Unpacked::Ready, folder.path(), newBundle->absoluteFilePath()};
}

} // namespace

void KeelUpdateStore::install(const QString& archivePath, const QUrl& downloadURL,
                              const std::optional<QString>& announcedVersion, std::function<void()> whenDone)
{
    // Unpacking up to 2 GiB and hashing all of it takes seconds: it runs on a worker, and the window
    // keeps answering meanwhile. The store waits for it when it goes.
    const QString folderTemplate = QDir::temp().filePath(QStringLiteral("KeelUpdate-") + productId_ + u'-'
                                                         + QString::number(QDateTime::currentSecsSinceEpoch())
                                                         + QStringLiteral("-XXXXXX"));
    const KeelBundleArchive::Limits limits{config_.limits.maxExtractedBytes, config_.limits.maxExtractedEntries};
    installWork_.start([this, archivePath, folderTemplate, limits, publicKey = config_.publicKey,
                        productId = productId_.toUtf8(), announcedVersion, current = currentVersion_, downloadURL,
                        whenDone] {
        const Unpacked unpacked = unpackAndCheck(archivePath, folderTemplate, limits, publicKey, productId,
                                                 announcedVersion, current, stopping_);
        if (stopping_.load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, unpacked, downloadURL, whenDone] {
                if (unpacked.outcome == Unpacked::NoFolder)
                    return fallBack(Fallback::Download, downloadURL, whenDone);
                // Whatever was unpacked goes once the fallback has run, off the main thread too; the
                // operation ends after that.
                if (unpacked.outcome == Unpacked::Refused)
                    return fallBack(Fallback::Installer, downloadURL, [this, folder = unpacked.folder, whenDone] {
                        removeUnpacked(folder, whenDone);
                    });
                startInstallShell(unpacked.folder, unpacked.bundle, downloadURL, whenDone);
            },
            Qt::QueuedConnection);
    });
}

void KeelUpdateStore::startInstallShell(const QString& folder, const QString& newBundle, const QUrl& downloadURL,
                                        std::function<void()> whenDone)
{
    setUpdateStatusText(QStringLiteral("Installing v") + availableVersion_.value_or(QStringLiteral("latest"))
                        + QStringLiteral(" & relaunching..."));
    const qint64 pid = QCoreApplication::applicationPid();
    QProcess shell;
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments(KeelInstallScript::arguments(pid, runningBundlePath(), newBundle, folder));
    // The shell outlives this process: it must not hold on to our terminal or pipes.
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    if (!shell.startDetached())
        return fallBack(Fallback::Download, downloadURL, [this, folder, whenDone] { removeUnpacked(folder, whenDone); });

    setInstallingUpdate(false);
    if (whenDone)
        whenDone();
    QCoreApplication::exit(0);
}

void KeelUpdateStore::removeUnpacked(const QString& folder, std::function<void()> whenDone)
{
    installWork_.start([this, folder, whenDone] {
        QDir(folder).removeRecursively();
        QMetaObject::invokeMethod(
            this,
            [whenDone] {
                if (whenDone)
                    whenDone();
            },
            Qt::QueuedConnection);
    });
}

void KeelUpdateStore::fallBack(Fallback fallback, const QUrl& downloadURL, std::function<void()> whenDone)
{
    QUrl target = downloadURL;
    QString text;
    switch (fallback) {
    case Fallback::Download:
        text = QStringLiteral("Opened download in browser.");
        break;
    case Fallback::DownloadPage:
        target = makeURL(config_.siteAddress + u'/' + productId_).value_or(downloadURL);
        text = QStringLiteral("Opened download page in browser.");
        break;
    case Fallback::Installer:
        text = QStringLiteral("Opened installer download in browser.");
        break;
    }
    openURL_(target);
    setUpdateStatusText(text);
    setInstallingUpdate(false);
    if (whenDone)
        whenDone();
}
