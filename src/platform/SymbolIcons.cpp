/*
 * Turns symbol names into theme icons or bundled images, and toast tints into colours. A fixed
 * table links each symbol to an icon name; iconName looks a symbol up there, and tinted loads the
 * icon behind that name and recolours it. Theme names resolve through Qt's process-wide icon theme
 * settings, which prepareIconTheme fills in, so it should run before the first tinted call where
 * the desktop names no theme of its own.
 */
#include "platform/SymbolIcons.h"

#include <QIcon>
#include <QPainter>
#include <QStandardPaths>

#include <array>

namespace {

struct Entry {
    const char* symbol;
    const char* icon;
};

// Symbols must be unique, since the lookup takes the first match, but icons may repeat:
// record.circle and record.circle.fill both give media-record-symbolic.
constexpr std::array kEntries{
    Entry{"doc.on.clipboard.fill", "edit-paste-symbolic"},
    // The theme's nearest icons are stars, which already mean pinning.
    Entry{"sparkles", ":/pebbler/symbols/sparkles.svg"},
    Entry{"sparkles.rectangle.stack", "emoji-objects-symbolic"},
    Entry{"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
    Entry{"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
    Entry{"wand.and.stars", "edit-clear-all-symbolic"},
    Entry{"list.number", "view-list-ordered-symbolic"},
    Entry{"space", "input-keyboard-symbolic"},
    Entry{"record.circle", "media-record-symbolic"},
    Entry{"record.circle.fill", "media-record-symbolic"},
    Entry{"video.fill", "camera-video-symbolic"},
    Entry{"video.slash.fill", "camera-disabled-symbolic"},
    Entry{"lock.shield", "security-high-symbolic"},
    Entry{"lock.shield.fill", "security-high-symbolic"},
    Entry{"exclamationmark.shield.fill", "dialog-warning-symbolic"},
    Entry{"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    Entry{"hand.raised.fill", "dialog-warning-symbolic"},
    Entry{"lock.open.fill", "changes-allow-symbolic"},
    Entry{"magnifyingglass", "system-search-symbolic"},
    Entry{"doc.text.magnifyingglass", "edit-find-symbolic"},
    Entry{"xmark.circle.fill", "window-close-symbolic"},
    Entry{"star", "non-starred-symbolic"},
    Entry{"star.fill", "starred-symbolic"},
    Entry{"doc.text.viewfinder", "scanner-symbolic"},
    Entry{"folder", "folder-symbolic"},
    Entry{"tray", "folder-download-symbolic"},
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

QString SymbolIcons::iconName(const QString& symbol)
{
    for (const Entry& entry : kEntries) {
        if (symbol == QLatin1String(entry.symbol))
            return QString::fromLatin1(entry.icon);
    }
    return {};
}

QStringList SymbolIcons::symbolNames()
{
    QStringList names;
    for (const Entry& entry : kEntries)
        names.append(QString::fromLatin1(entry.symbol));
    return names;
}

QPixmap SymbolIcons::tinted(const QString& symbol, const QSize& size, const QColor& color)
{
    QPixmap pixmap(size);
    // A new QPixmap holds undefined pixels, so it is cleared first; this also makes the early
    // return below give an empty picture.
    pixmap.fill(Qt::transparent);
    const QString name = iconName(symbol);
    // The colon marks a Qt resource, loaded straight from its path: sparkles gives
    // :/pebbler/symbols/sparkles.svg, while trash gives user-trash-symbolic, which the theme looks
    // up.
    const QIcon icon = name.startsWith(QLatin1Char(':')) ? QIcon(name) : QIcon::fromTheme(name);
    // An unknown symbol and an icon the theme lacks both end here.
    if (name.isEmpty() || icon.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    icon.paint(&painter, QRect(QPoint(0, 0), size));
    // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the fill tints
    // only the icon's shape, soft edges included, and the background stays transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

void SymbolIcons::prepareIconTheme()
{
    // Folders already on the search path keep their place ahead of the added ones, and none of
    // them is added again.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
        if (!paths.contains(folder))
            paths.append(folder);
    }
    QIcon::setThemeSearchPaths(paths);
    // Without a desktop's platform theme there is no theme, or only hicolor, the base every theme
    // inherits (the freedesktop Icon Theme standard). Adwaita inherits it too, so every icon is still
    // found, and a symbol is found without first reading hicolor's long index of folders (about 6 ms).
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QColor toastTintColor(ToastTint tint)
{
    switch (tint) {
    case ToastTint::Cyan: return QColor(50, 173, 230);
    case ToastTint::Green: return QColor(52, 199, 89);
    case ToastTint::Yellow: return QColor(255, 204, 0);
    case ToastTint::Orange: return QColor(255, 149, 0);
    case ToastTint::Red: return QColor(255, 59, 48);
    case ToastTint::Blue: return QColor(0, 122, 255);
    case ToastTint::Purple: return QColor(175, 82, 222);
    case ToastTint::Pink: return QColor(255, 45, 85);
    case ToastTint::Gray: return QColor(142, 142, 147);
    case ToastTint::White: return QColor(255, 255, 255);
    case ToastTint::Mint: return QColor(0, 199, 190);
    }
    // Reached only by a value outside the enum, which gets the Cyan colour; with no default case,
    // compilers can warn when a new tint is left out.
    return QColor(50, 173, 230);
}
