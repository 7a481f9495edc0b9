/*
 * Serves tinted symbols to QML, taking the symbol and an optional colour from the image id.
 */
#include "ui/SymbolImageProvider.h"

#include "platform/SymbolIcons.h"

#include <QColor>
#include <QIcon>
#include <QPainter>

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
{
    // Theme paths must be set before the first icon lookup.
    SymbolIcons::prepareIconTheme();
}

QPixmap SymbolImageProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize)
{
    // The colour follows the last slash: "star/#ffff0000" gives "star" in opaque red. Without a
    // slash the whole id is the symbol, drawn in white.
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString symbol = slash < 0 ? id : id.left(slash);
    QColor color = Qt::white;
    if (slash >= 0) {
        const QString hex = id.mid(slash + 1);
        // QML colours print as #aarrggbb; plain #rrggbb is accepted too.
        color = QColor(hex.startsWith(QLatin1Char('#')) ? hex : QLatin1Char('#') + hex);
        // An unreadable colour falls back to white.
        if (!color.isValid())
            color = Qt::white;
    }
    const QSize box = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(16, 16);
    QPixmap pixmap = SymbolIcons::tinted(symbol, box, color);
    if (size)
        *size = box;
    return pixmap;
}
