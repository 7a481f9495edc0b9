#include "ui/Palette.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct Entry {
    const char* name;
    QRgb rgba; // 0xAARRGGBB
};

// The label colours are translucent white over the window's dark background, like the system's own.
constexpr std::array kEntries{
    Entry{"primary", 0xD9FFFFFF},   Entry{"secondary", 0x99EBEBF5}, Entry{"accent", 0xFF0A84FF},
    Entry{"red", 0xFFFF453A},       Entry{"orange", 0xFFFF9F0A},    Entry{"yellow", 0xFFFFD60A},
    Entry{"green", 0xFF30D158},     Entry{"mint", 0xFF66D4CF},      Entry{"cyan", 0xFF64D2FF},
    Entry{"blue", 0xFF0A84FF},      Entry{"purple", 0xFFBF5AF2},    Entry{"pink", 0xFFFF375F},
    Entry{"gray", 0xFF8E8E93},      Entry{"black", 0xFF000000},     Entry{"white", 0xFFFFFFFF},
};

// Dark text for light solid fills: the window's own background colour, so it reads as part of it.
const QColor kDarkLabel = QColor::fromRgbF(0.06f, 0.08f, 0.11f);

const Entry* find(const QString& name)
{
    for (const Entry& entry : kEntries) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter corner of the background gradient: the worst case for a light label.
QColor background()
{
    return Palette::windowBackgroundBottom();
}

}

QColor Palette::color(const QString& name, double opacity)
{
    const Entry* entry = find(name);
    QColor color = QColor::fromRgba(entry ? entry->rgba : 0xFF0A84FF);
    color.setAlphaF(float(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return color;
}

bool Palette::isKnown(const QString& name)
{
    return find(name) != nullptr;
}

QStringList Palette::names()
{
    QStringList all;
    for (const Entry& entry : kEntries)
        all.append(QString::fromLatin1(entry.name));
    return all;
}

QColor Palette::over(const QColor& color, const QColor& background)
{
    const float a = color.alphaF();
    return QColor::fromRgbF(color.redF() * a + background.redF() * (1 - a),
                            color.greenF() * a + background.greenF() * (1 - a),
                            color.blueF() * a + background.blueF() * (1 - a));
}

double Palette::contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// Whether a solid fill of the tint takes the dark label (else white): whichever reads better.
bool takesDarkLabel(const QColor& solid)
{
    return Palette::contrastRatio(kDarkLabel, solid) > Palette::contrastRatio(Qt::white, solid);
}

QColor towardWhite(const QColor& c, float amount)
{
    return QColor::fromRgbF(c.redF() + (1 - c.redF()) * amount, c.greenF() + (1 - c.greenF()) * amount,
                            c.blueF() + (1 - c.blueF()) * amount);
}

}

QColor Palette::buttonFill(const QString& tint, bool prominent, ButtonState state)
{
    if (prominent) {
        const QColor solid = over(color(tint), background());
        if (state == ButtonState::Normal)
            return solid;
        // Hovering and pressing move the fill away from its label, so the label only gains.
        const bool down = state == ButtonState::Down;
        return takesDarkLabel(solid) ? towardWhite(solid, down ? 0.22f : 0.08f) : solid.darker(down ? 125 : 108);
    }
    const double opacity = state == ButtonState::Down ? 0.34 : state == ButtonState::Hovered ? 0.26 : 0.18;
    return color(tint, opacity);
}

QColor Palette::buttonLabel(const QString& tint, bool prominent)
{
    if (prominent)
        return takesDarkLabel(buttonFill(tint, true)) ? kDarkLabel : QColor(Qt::white);
    const QColor fill = over(buttonFill(tint, false, ButtonState::Down), background());
    QColor label = over(color(tint), background());
    // Lighten toward white, keeping the hue, until the label reads on its own fill.
    for (int step = 0; step < 20 && contrastRatio(label, fill) < minimumLabelContrast; ++step)
        label = towardWhite(label, 0.15f);
    return label;
}
