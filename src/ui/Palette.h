#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The window's named colours: the dark-appearance values of the system colours the window's look is
// written in. Unknown names give the accent colour, so a typo shows up as blue rather than invisible.
// QML knows it as PebblerPalette: QtQuick has a Palette type of its own.
class Palette : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PebblerPalette)
    QML_SINGLETON
public:
    using QObject::QObject;

    static QColor color(const QString& name, double opacity = 1.0);
    static bool isKnown(const QString& name);

    // QML: PebblerPalette.tint("cyan", 0.18)
    Q_INVOKABLE QColor tint(const QString& name, double opacity = 1.0) const { return color(name, opacity); }
    // Top-left and bottom-right colours of the window background.
    Q_INVOKABLE QColor backgroundTop() const { return QColor::fromRgbF(0.06f, 0.08f, 0.11f); }
    Q_INVOKABLE QColor backgroundBottom() const { return QColor::fromRgbF(0.09f, 0.11f, 0.15f); }
};
