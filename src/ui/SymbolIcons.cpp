/*
 * Maps symbol names to theme icon names through a fixed table and prepares Qt's icon theme
 * settings so that those names can be found. The lookups only read the table; prepareIconTheme()
 * changes process-wide QIcon state and has to run before icons are loaded from the theme.
 */
#include "ui/SymbolIcons.h"

#include <QIcon>
#include <QStandardPaths>
#include <QStringList>

#include <array>

namespace {

// Both strings are literals, so the table can be constexpr and needs no cleanup.
struct Entry {
    const char* symbol;
    const char* themeIcon;
};

// Symbols must be unique, as the lookup stops at the first match. Theme icons may repeat:
// "sparkles" and "star.fill" both give "starred-symbolic", so the mapping cannot be reversed.
constexpr std::array kEntries{
    Entry{"doc.on.clipboard.fill", "edit-paste-symbolic"},
    Entry{"sparkles", "starred-symbolic"},
    Entry{"sparkles.rectangle.stack", "emoji-objects-symbolic"},
    Entry{"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
    Entry{"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
    Entry{"wand.and.stars", "edit-clear-all-symbolic"},
    Entry{"list.number", "view-list-ordered-symbolic"},
    Entry{"space", "input-keyboard-symbolic"},
    Entry{"record.circle", "media-record-symbolic"},
    Entry{"lock.shield", "security-high-symbolic"},
    Entry{"exclamationmark.shield.fill", "dialog-warning-symbolic"},
    Entry{"lock.open.fill", "changes-allow-symbolic"},
    Entry{"magnifyingglass", "system-search-symbolic"},
    Entry{"xmark.circle.fill", "window-close-symbolic"},
    Entry{"star", "non-starred-symbolic"},
    Entry{"star.fill", "starred-symbolic"},
    Entry{"doc.text.viewfinder", "scanner-symbolic"},
    Entry{"folder", "folder-symbolic"},
    Entry{"waveform", "audio-x-generic-symbolic"},
    Entry{"terminal", "utilities-terminal-symbolic"},
    Entry{"doc.on.doc", "edit-copy-symbolic"},
    Entry{"arrow.uturn.forward", "mail-forward-symbolic"},
    Entry{"text.alignleft", "format-justify-left-symbolic"},
    Entry{"character", "format-text-plaintext-symbolic"},
    Entry{"doc.plaintext", "text-x-generic-symbolic"},
    Entry{"chevron.left.forwardslash.chevron.right", "text-editor-symbolic"},
    Entry{"link", "insert-link-symbolic"},
    Entry{"trash", "user-trash-symbolic"},
};

}

// Exact, case-sensitive match by linear scan.
QString SymbolIcons::themeIconName(const QString& symbol)
{
    for (const Entry& entry : kEntries) {
        if (symbol == QLatin1String(entry.symbol))
            return QString::fromLatin1(entry.themeIcon);
    }
    return {};
}

// Names come in table order.
QStringList SymbolIcons::symbolNames()
{
    QStringList names;
    for (const Entry& entry : kEntries)
        names.append(QString::fromLatin1(entry.symbol));
    return names;
}

// Can be called repeatedly: folders already listed are skipped, and theme names set by an earlier
// call are kept.
void SymbolIcons::prepareIconTheme()
{
    // Starts from the current paths and appends, so folders configured earlier keep their
    // precedence.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
        if (!paths.contains(folder))
            paths.append(folder);
    }
    QIcon::setThemeSearchPaths(paths);
    // Without a desktop's platform theme there is no theme at all, and the fallback alone is not searched.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // hicolor is the freedesktop last-resort theme, so it is replaced like an empty name; a
    // different fallback chosen by the desktop stays.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}
