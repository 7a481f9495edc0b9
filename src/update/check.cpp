// The release check: the manifest from two addresses in turn, then the store's state from its entry.
#include "KeelUpdateStore.h"
#include "KeelVersionsManifest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

void KeelUpdateStore::checkForUpdates(bool silent, std::function<void()> whenDone)
{
    // Stays set across both addresses; it is cleared either in the finished handler, when an entry
    // was found, or in finishCheck.
    setCheckingForUpdates(true);
    if (!silent)
        setUpdateStatusText(QStringLiteral("Checking for ") + productName_ + QStringLiteral(" updates..."));
    checkAddress({config_.siteAddress + QStringLiteral("/releases/versions.json"),
                  config_.siteAddress + QStringLiteral("/api/releases/versions")},
                 silent, std::move(whenDone));
}

// Each call takes one address off the list and passes the rest on, so two addresses mean at most
// two requests before the empty list leads to finishCheck.
void KeelUpdateStore::checkAddress(QStringList addresses, bool silent, std::function<void()> whenDone)
{
    if (addresses.isEmpty()) {
        finishCheck(silent, std::move(whenDone));
        return;
    }
    const auto url = makeURL(addresses.takeFirst());
    // An unusable address is skipped without a request. With an empty site address both are
    // relative, so finishCheck and whenDone run before checkForUpdates returns.
    if (!url || !isFetchable(*url)) {
        checkAddress(std::move(addresses), silent, std::move(whenDone));
        return;
    }

    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(config_.limits.manifestTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    // An answer longer than any manifest is dropped as soon as it shows, not held whole.
    const qint64 maxBytes = config_.limits.maxManifestBytes;
    const auto tooLong = [reply, maxBytes] {
        // A missing length header reads as 0, so the second test covers answers that don't declare
        // their size. Nothing is read before the end, which makes bytesAvailable the total so far.
        // The abort leads to the finished handler, and so to the next address.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes
            || reply->bytesAvailable() > maxBytes)
            reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, tooLong);
    connect(reply, &QNetworkReply::readyRead, this, tooLong);
    connect(reply, &QNetworkReply::finished, this, [this, reply, addresses, silent, whenDone, maxBytes]() mutable {
        // The reply is still emitting its signal here, so it can't be deleted directly.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() == 200
            && reply->bytesAvailable() <= maxBytes) {
            const auto manifest = KeelVersionsManifest::decode(reply->readAll());
            if (manifest && manifest->products.contains(productId_)) {
                // The new state is in place before the checking flag drops and whenDone runs, so
                // both see the result.
                applyRemoteReleaseInfo(manifest->products.value(productId_));
                setCheckingForUpdates(false);
                if (whenDone)
                    whenDone();
                return;
            }
        }
        // Reached after a network error, a status other than 200, an overlong or malformed
        // manifest, or one without this product.
        checkAddress(std::move(addresses), silent, std::move(whenDone));
    });
}

void KeelUpdateStore::finishCheck(bool silent, std::function<void()> whenDone)
{
    // Neither address gave an entry. A manual check says so (reading "up to date" would tell a user who is
    // offline that they have the latest release); a silent one changes nothing.
    if (!silent)
        setUpdateStatusText(QStringLiteral("Could not check for updates (v") + currentVersion_ + QStringLiteral(")"));
    setCheckingForUpdates(false);
    if (whenDone)
        whenDone();
}

void KeelUpdateStore::applyRemoteReleaseInfo(const KeelProductReleaseInfo& info)
{
    // Trimmed because the status text adds its own "v", and because unpackAndCheck compares this
    // exact text with the signed version.
    const QString remote = trimVersion(info.version);

    // Only a strictly newer release counts; an equal or older one takes the other branch. A silent
    // check updates the status text here too.
    if (isVersionNewer(remote, currentVersion_)) {
        setIsOutOfDate(true);
        setAvailableVersion(remote);
        setUpdateNotes(info.notes);
        setUpdateDownloadURL(info.downloadURL);
        setUpdateStatusText(QStringLiteral("Out of date: v") + remote + QStringLiteral(" available (you have v")
                            + currentVersion_ + QStringLiteral(")"));
    } else {
        setIsOutOfDate(false);
        // Without an announced version, unpackAndCheck refuses any bundle.
        setAvailableVersion(std::nullopt);
        setUpdateStatusText(QStringLiteral("Up to date (v") + currentVersion_ + QStringLiteral(")"));
    }
}
