#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The update banner's and status strip's values, as pure functions of the store's state. The views pass
// the store's properties in, so their bindings follow every change.
class KeelUpdatePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // availableVersion as the store publishes it: undefined (an invalid variant) when there is none.
    Q_INVOKABLE static bool bannerPresent(bool isOutOfDate, const QVariant& availableVersion);
    Q_INVOKABLE static QString badgeText(const QString& currentVersion, const QString& availableVersion);
    Q_INVOKABLE static QString message(const QString& productName, const QString& availableVersion,
                                       const QString& updateNotes, bool compact);
    Q_INVOKABLE static double messageFontSize(bool compact);
    Q_INVOKABLE static bool statusTextPresent(const QString& updateStatusText, bool isOutOfDate);
    Q_INVOKABLE static QString checkButtonTitle(bool checkingForUpdates);
};
