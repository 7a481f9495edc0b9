/*
 * Builds the updater's settings from compile-time macros and the process's command line.
 */
#include "KeelUpdateConfig.h"

#include <QCoreApplication>

KeelUpdateConfig KeelUpdateConfig::fromBuild()
{
    KeelUpdateConfig config;
    config.siteAddress = QStringLiteral(PEBBLER_UPDATE_SITE);
    config.bundleVersion = QStringLiteral(PEBBLER_VERSION);
    config.publicKey = QByteArray::fromHex(PEBBLER_UPDATE_PUBLIC_KEY);
    // Qt's argument list needs an application object; without one it stays empty.
    if (QCoreApplication::instance())
        config.arguments = QCoreApplication::arguments();
    return config;
}
