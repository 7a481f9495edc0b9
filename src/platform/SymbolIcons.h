#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/Platform.h"

// The symbol images the window and the toast name, each mapped to an icon of the freedesktop icon
// theme (Adwaita's symbolic set is the fallback theme, so every entry resolves outside a full desktop
// too), or to one of Pebbler's own where the theme has nothing that looks right.
class SymbolIcons {
public:
    // The theme icon name, or the resource path (":/…") of Pebbler's own icon; empty for an unknown name.
    static QString iconName(const QString& symbol);
    static QStringList symbolNames();
    // The symbol drawn in one colour at `size`; transparent for an unknown name.
    static QPixmap tinted(const QString& symbol, const QSize& size, const QColor& color);
    // Makes theme icons resolvable without a desktop's platform theme (offscreen, bare X servers):
    // adds the XDG data folders' icon folders to the search path and Adwaita as the theme where the
    // desktop names none (or only hicolor) and as the fallback theme. The program calls it at start.
    static void prepareIconTheme();
};

// The named system colours of the toast's tints.
QColor toastTintColor(ToastTint tint);
