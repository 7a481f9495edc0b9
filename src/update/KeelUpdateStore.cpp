/*
 * Sets up the updater's state and schedule: construction settles the running version, then either
 * fills in a simulated release or starts the recurring silent checks. Results of checks and
 * installs reach the views through the setters at the end, which store a value and then emit its
 * signal. Addresses pass two separate gates: makeURL decides whether a text is usable at all,
 * isFetchable whether the updater may load it itself instead of handing it to openURL_.
 * Destruction has to end the worker jobs first, because they use the store.
 */
#include "KeelUpdateStore.h"
#include "KeelVersion.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int kCheckIntervalSeconds = 21600;
const QString kSimulateFlag = QStringLiteral("--simulate-out-of-date");
int liveStores = 0; // main thread only

} // namespace

KeelUpdateStore::KeelUpdateStore(OpenURL openURL, const QString& productId, const QString& productName,
                                 const std::optional<QString>& currentVersion, const KeelUpdateConfig& config,
                                 QObject* parent)
    : QObject(parent)
    , openURL_(std::move(openURL))
    , config_(config)
    , productId_(productId)
    , productName_(productName)
    , network_(new QNetworkAccessManager(this))
{
    // The caller's version wins even when it is an empty text, which isVersionNewer then compares
    // as all zeros. The bundle's version comes next, and the fixed text serves only when neither
    // is given.
    if (currentVersion)
        currentVersion_ = *currentVersion;
    else if (!config_.bundleVersion.isEmpty())
        currentVersion_ = config_.bundleVersion;
    else
        currentVersion_ = QStringLiteral("0.9.0");
    ++liveStores;
    // Has to come last: the simulated branch reads config_, productId_ and currentVersion_
    // straight away.
    startAutomaticUpdateChecks();
}

KeelUpdateStore::~KeelUpdateStore()
{
    // The flag goes up before the wait, so that a running unpackAndCheck can break off early
    // instead of finishing a whole archive. The wait is still needed, since the jobs hold this and
    // read stopping_.
    stopping_.store(true);
    installWork_.waitForDone();
    --liveStores;
}

int KeelUpdateStore::instances()
{
    return liveStores;
}

QString KeelUpdateStore::trimVersion(const QString& text)
{
    return KeelVersion::trimmed(text);
}

bool KeelUpdateStore::isVersionNewer(const QString& candidate, const QString& reference)
{
    return KeelVersion::isNewer(candidate, reference);
}

void KeelUpdateStore::startAutomaticUpdateChecks()
{
    // The variable counts only when it is exactly "1". Simulation returns before the timer is
    // made, so no automatic check overwrites the pretended release.
    const bool simulate = qgetenv("KEEL_SIMULATE_OUT_OF_DATE") == "1" || config_.arguments.contains(kSimulateFlag);
    if (simulate) {
        setIsOutOfDate(true);
        setAvailableVersion(QStringLiteral("0.9.9"));
        setUpdateNotes(QStringLiteral("Faster start-up, live update notifications and a smoother clip list."));
        // For the product id "pebbler" the address ends in "platform=pebbler-zip"; the "platform="
        // part is what lets downloadAndInstallUpdate treat it as an archive.
        setUpdateDownloadURL(config_.siteAddress + QStringLiteral("/api/download?platform=") + productId_
                             + QStringLiteral("-zip"));
        setUpdateStatusText(QStringLiteral("Out of date (v") + currentVersion_ + QStringLiteral(" -> v0.9.9 available)"));
        return;
    }

    // Queued, so the first check starts once the window content that creates the store has been built.
    QPointer<KeelUpdateStore> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->checkForUpdates(true);
    });

    if (updateTimer_)
        updateTimer_->stop();
    updateTimer_ = new QTimer(this);
    updateTimer_->setObjectName(QStringLiteral("updateTimer"));
    // QTimer counts in milliseconds: 21600 * 1000 = 21,600,000, well within an int.
    updateTimer_->setInterval(kCheckIntervalSeconds * 1000);
    connect(updateTimer_, &QTimer::timeout, this, [self] {
        if (self)
            self->checkForUpdates(true);
    });
    updateTimer_->start();
}

void KeelUpdateStore::checkForUpdates(bool silent)
{
    checkForUpdates(silent, {});
}

void KeelUpdateStore::downloadAndInstallUpdate()
{
    downloadAndInstallUpdate({});
}

QString KeelUpdateStore::downloadsPageAddress() const
{
    return config_.siteAddress + QStringLiteral("/") + productId_ + QStringLiteral("#downloads");
}

std::optional<QUrl> KeelUpdateStore::makeURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // With an empty site address and the id "pebbler", the downloads page is "/pebbler#downloads":
    // it has no scheme, so it is relative and gives nullopt.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

bool KeelUpdateStore::isFetchable(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void KeelUpdateStore::openWhatsNew()
{
    if (const auto url = makeURL(downloadsPageAddress()))
        openURL_(*url);
}

// Every assignment notifies, also when the value does not change: the views rely on it.
void KeelUpdateStore::setIsOutOfDate(bool value)
{
    // Stored before the signal, here and in the setters below, because a directly connected
    // handler reads the getter during the emit.
    isOutOfDate_ = value;
    emit isOutOfDateChanged();
}

void KeelUpdateStore::setAvailableVersion(const std::optional<QString>& value)
{
    availableVersion_ = value;
    emit availableVersionChanged();
}

void KeelUpdateStore::setUpdateNotes(const QString& value)
{
    updateNotes_ = value;
    emit updateNotesChanged();
}

void KeelUpdateStore::setUpdateDownloadURL(const QString& value)
{
    updateDownloadURL_ = value;
    emit updateDownloadURLChanged();
}

void KeelUpdateStore::setCheckingForUpdates(bool value)
{
    checkingForUpdates_ = value;
    emit checkingForUpdatesChanged();
}

void KeelUpdateStore::setInstallingUpdate(bool value)
{
    installingUpdate_ = value;
    emit installingUpdateChanged();
}

void KeelUpdateStore::setUpdateStatusText(const QString& value)
{
    updateStatusText_ = value;
    emit updateStatusTextChanged();
}
