#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the updater takes from the build and the running process. Only tests replace these values:
// they point the site at a server on 127.0.0.1, the bundle at a temporary Pebbler.app, and trust their
// own signing key.
struct KeelUpdateConfig {
    QString siteAddress;   // scheme and host without a trailing slash; empty in developer and test builds
    QString bundleVersion; // the running bundle's version
    QByteArray publicKey;  // Ed25519 key (raw 32 bytes) that a new bundle's SIGNATURE must verify under
    QString bundlePath;    // the running bundle; empty means the folder two levels above the executable
    QStringList arguments; // the process's command line, for the out-of-date simulation flag

    static KeelUpdateConfig fromBuild();
};
