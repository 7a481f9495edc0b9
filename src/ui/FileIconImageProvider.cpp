/*
 * Serves file icons to QML as pixmaps, with sourceFor() encoding a path into the image URL and
 * requestPixmap() decoding it again.
 */
#include "ui/FileIconImageProvider.h"

#include "platform/Platform.h"

#include <QUrl>

FileIconImageProvider::FileIconImageProvider(Workspace& workspace)
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
    , workspace(workspace)
{
}

QString FileIconImageProvider::sourceFor(const QString& path)
{
    // Slashes are encoded too, so "/a b" becomes "%2Fa%20b" and stays one URL segment.
    return QStringLiteral("image://fileicon/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

QPixmap FileIconImageProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QString path = QUrl::fromPercentEncoding(id.toLatin1());
    const QSize box = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(42, 42);
    QPixmap pixmap = workspace.iconForFile(path).pixmap(box);
    // A missing icon becomes a transparent pixmap of the requested size, not a null one.
    if (pixmap.isNull()) {
        pixmap = QPixmap(box);
        pixmap.fill(Qt::transparent);
    }
    if (size)
        *size = pixmap.size();
    return pixmap;
}
