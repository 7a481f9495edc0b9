/*
 * Derives banner and status strip values from the arguments alone; for the same out-of-date flag,
 * the banner and the status text are never both present.
 */
#include "KeelUpdatePresenter.h"

bool KeelUpdatePresenter::bannerPresent(bool isOutOfDate, const QVariant& availableVersion)
{
    // Being out of date is not enough without a version to name; isNull also rejects a valid
    // variant that holds null, as QML's null does.
    return isOutOfDate && availableVersion.isValid() && !availableVersion.isNull();
}

QString KeelUpdatePresenter::badgeText(const QString& currentVersion, const QString& availableVersion)
{
    // Versions 1.2 and 1.3 give "OUT OF DATE · v1.2 → v1.3".
    return QStringLiteral("OUT OF DATE · v") + currentVersion + QStringLiteral(" → v") + availableVersion;
}

QString KeelUpdatePresenter::message(const QString& productName, const QString& availableVersion,
                                     const QString& updateNotes, bool compact)
{
    // The compact form leaves updateNotes out.
    if (compact)
        return productName + QStringLiteral(" v") + availableVersion + QStringLiteral(" is ready");
    return productName + QStringLiteral(" v") + availableVersion + QStringLiteral(" update available · ") + updateNotes;
}

double KeelUpdatePresenter::messageFontSize(bool compact)
{
    return compact ? 10.5 : 11.0;
}

bool KeelUpdatePresenter::statusTextPresent(const QString& updateStatusText, bool isOutOfDate)
{
    return !updateStatusText.isEmpty() && !isOutOfDate;
}

QString KeelUpdatePresenter::checkButtonTitle(bool checkingForUpdates)
{
    return checkingForUpdates ? QStringLiteral("Checking...") : QStringLiteral("Check for Updates");
}
