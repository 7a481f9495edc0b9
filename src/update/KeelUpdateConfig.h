#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How long the updater waits and how much the network can make it hold.
struct KeelUpdateLimits {
    int manifestTimeoutMs = 8000;        // each manifest request
    int downloadStallTimeoutMs = 60000;  // a download that receives nothing for this long fails
    qint64 maxManifestBytes = 1LL << 20; // a longer answer is no manifest
    qint64 maxDownloadBytes = 512LL << 20;
    qint64 maxExtractedBytes = 2LL << 30;
    qint64 maxExtractedEntries = 100000;
};

// What the updater takes from the build and the running process. Only tests replace these values:
// they point the site at a server on 127.0.0.1, the bundle at a temporary Pebbler.app, trust their own
// signing key, and shorten the limits.
struct KeelUpdateConfig {
    QString siteAddress;   // scheme and host without a trailing slash; empty in developer and test builds
    QString bundleVersion; // the running bundle's version
    QByteArray publicKey;  // Ed25519 key (raw 32 bytes) that a new bundle's SIGNATURE must verify under
    QString bundlePath;    // the running bundle; empty means the folder two levels above the executable
    QStringList arguments; // the process's command line, for the out-of-date simulation flag
    KeelUpdateLimits limits;

    static KeelUpdateConfig fromBuild();
};
