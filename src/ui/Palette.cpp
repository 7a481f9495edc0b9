#include "ui/Palette.h"

#include <algorithm>
#include <array>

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

const Entry* find(const QString& name)
{
    for (const Entry& entry : kEntries) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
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
