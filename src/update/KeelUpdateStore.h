#pragma once

#include "KeelProductReleaseInfo.h"
#include "KeelUpdateConfig.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTimer;

// The updater's observable state and its operations: the six-hourly release check, the download and
// in-place install, and the values the update banner and status strip show. Main thread only.
class KeelUpdateStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window content creates the one update store.")
    Q_PROPERTY(QString productId READ productId CONSTANT)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(bool isOutOfDate READ isOutOfDate NOTIFY isOutOfDateChanged)
    // Undefined in QML while no newer release is known.
    Q_PROPERTY(QVariant availableVersion READ availableVersionVariant NOTIFY availableVersionChanged)
    Q_PROPERTY(QString updateNotes READ updateNotes NOTIFY updateNotesChanged)
    Q_PROPERTY(QString updateDownloadURL READ updateDownloadURL NOTIFY updateDownloadURLChanged)
    Q_PROPERTY(bool checkingForUpdates READ checkingForUpdates NOTIFY checkingForUpdatesChanged)
    Q_PROPERTY(bool installingUpdate READ installingUpdate NOTIFY installingUpdateChanged)
    Q_PROPERTY(QString updateStatusText READ updateStatusText NOTIFY updateStatusTextChanged)

public:
    using OpenURL = std::function<void(const QUrl&)>;

    // openURL shows an address in the user's browser (the workspace's openURL in the application).
    KeelUpdateStore(OpenURL openURL, const QString& productId, const QString& productName,
                    const std::optional<QString>& currentVersion = std::nullopt,
                    const KeelUpdateConfig& config = KeelUpdateConfig::fromBuild(), QObject* parent = nullptr);
    ~KeelUpdateStore() override;

    // How many stores exist in this process: none until the window is first shown, then the window's one.
    static int instances();

    static bool isVersionNewer(const QString& candidate, const QString& reference);
    // Removes "v", "V" and the plain space from both ends; other white space stays.
    static QString trimVersion(const QString& text);
    // What the updater itself fetches comes over https; plain http only from this machine (the tests'
    // local server).
    static bool isFetchable(const QUrl& url);

    QString productId() const { return productId_; }
    QString productName() const { return productName_; }
    QString currentVersion() const { return currentVersion_; }
    bool isOutOfDate() const { return isOutOfDate_; }
    std::optional<QString> availableVersion() const { return availableVersion_; }
    QString updateNotes() const { return updateNotes_; }
    QString updateDownloadURL() const { return updateDownloadURL_; }
    bool checkingForUpdates() const { return checkingForUpdates_; }
    bool installingUpdate() const { return installingUpdate_; }
    QString updateStatusText() const { return updateStatusText_; }

    // Both return at once; whenDone runs on the main thread once the operation has ended.
    Q_INVOKABLE void checkForUpdates(bool silent = false);
    void checkForUpdates(bool silent, std::function<void()> whenDone);
    // Leaves nothing in the temporary folder: the download (a cut-off one too) and whatever was
    // unpacked go once the install has been refused or has failed; after a swap the install shell
    // removes the unpacked folder. Unpacking and the signature check run off the main thread; a
    // release whose archive directory lists more than the limits is refused before anything is unpacked.
    Q_INVOKABLE void downloadAndInstallUpdate();
    void downloadAndInstallUpdate(std::function<void()> whenDone);

    // The product's downloads section on the maker's site, shown by "What's New".
    Q_INVOKABLE void openWhatsNew();

signals:
    void isOutOfDateChanged();
    void availableVersionChanged();
    void updateNotesChanged();
    void updateDownloadURLChanged();
    void checkingForUpdatesChanged();
    void installingUpdateChanged();
    void updateStatusTextChanged();

private:
    void startAutomaticUpdateChecks();
    void checkAddress(QStringList addresses, bool silent, std::function<void()> whenDone);
    void finishCheck(bool silent, std::function<void()> whenDone);
    void applyRemoteReleaseInfo(const KeelProductReleaseInfo& info);

    enum class Fallback { Download, DownloadPage, Installer };
    void install(const QString& archivePath, const QUrl& downloadURL, const std::optional<QString>& announcedVersion,
                 std::function<void()> whenDone);
    void startInstallShell(const QString& folder, const QString& newBundle, const QUrl& downloadURL,
                           std::function<void()> whenDone);
    void removeUnpacked(const QString& folder, std::function<void()> whenDone);
    void fallBack(Fallback fallback, const QUrl& downloadURL, std::function<void()> whenDone);
    QString runningBundlePath() const;
    QString downloadsPageAddress() const;
    // Only absolute addresses count: a relative one (the empty developer-build site) can reach no server.
    static std::optional<QUrl> makeURL(const QString& text);


    QVariant availableVersionVariant() const { return availableVersion_ ? QVariant(*availableVersion_) : QVariant(); }
    void setIsOutOfDate(bool value);
    void setAvailableVersion(const std::optional<QString>& value);
    void setUpdateNotes(const QString& value);
    void setUpdateDownloadURL(const QString& value);
    void setCheckingForUpdates(bool value);
    void setInstallingUpdate(bool value);
    void setUpdateStatusText(const QString& value);

    OpenURL openURL_;
    KeelUpdateConfig config_;
    QString productId_;
    QString productName_;
    QString currentVersion_;
    bool isOutOfDate_ = false;
    std::optional<QString> availableVersion_;
    QString updateNotes_;
    QString updateDownloadURL_;
    bool checkingForUpdates_ = false;
    bool installingUpdate_ = false;
    QString updateStatusText_;
    QTimer* updateTimer_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    // Unpacks and checks a downloaded release. When the store goes the work in hand is told to stop,
    // and waited for.
    std::atomic<bool> stopping_ = false;
    QThreadPool installWork_;
};
