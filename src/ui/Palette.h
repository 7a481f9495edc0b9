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
    // A button's look at rest, under the mouse and pressed.
    enum class ButtonState { Normal, Hovered, Down };
    Q_ENUM(ButtonState)

    using QObject::QObject;

    static QColor color(const QString& name, double opacity = 1.0);
    static bool isKnown(const QString& name);
    static QStringList names();

    static QColor windowBackgroundTop() { return QColor::fromRgbF(0.06f, 0.08f, 0.11f); }
    static QColor windowBackgroundBottom() { return QColor::fromRgbF(0.09f, 0.11f, 0.15f); }

    // A tinted button's fill: the solid tint when prominent (darker while pressed), else the tint
    // laid thinly over what is behind it.
    static QColor buttonFill(const QString& tint, bool prominent, ButtonState state = ButtonState::Normal);
    // The label colour for that fill: white or near-black on a solid fill, the tint itself (lightened
    // where the tint alone is too dark) on a thin one; either way readable at 4.5:1 or better.
    static QColor buttonLabel(const QString& tint, bool prominent);

    // `color` drawn over an opaque `background`.
    static QColor over(const QColor& color, const QColor& background);
    // WCAG 2 contrast ratio of two opaque colours, 1 to 21.
    static double contrastRatio(const QColor& a, const QColor& b);
    static constexpr double minimumLabelContrast = 4.5;

    // QML: PebblerPalette.tint("cyan", 0.18)
    Q_INVOKABLE QColor tint(const QString& name, double opacity = 1.0) const { return color(name, opacity); }
    Q_INVOKABLE QColor fill(const QString& tint, bool prominent, int state) const
    {
        return buttonFill(tint, prominent, static_cast<ButtonState>(state));
    }
    Q_INVOKABLE QColor label(const QString& tint, bool prominent) const { return buttonLabel(tint, prominent); }
    // Top-left and bottom-right colours of the window background.
    Q_INVOKABLE QColor backgroundTop() const { return windowBackgroundTop(); }
    Q_INVOKABLE QColor backgroundBottom() const { return windowBackgroundBottom(); }
};
