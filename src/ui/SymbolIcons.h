#pragma once

#include <QString>
#include <QStringList>

// The symbol images the window names, mapped to icons of the freedesktop icon theme (Adwaita's
// symbolic set is the fallback theme, so every entry resolves outside a full desktop too).
class SymbolIcons {
public:
    // The theme icon for a symbol name; empty for a name the window does not use.
    static QString themeIconName(const QString& symbol);
    static QStringList symbolNames();
    // Makes theme icons resolvable without a desktop's platform theme (offscreen, bare X servers):
    // adds the XDG data folders' icon folders to the search path and Adwaita as the fallback theme.
    static void prepareIconTheme();
};
