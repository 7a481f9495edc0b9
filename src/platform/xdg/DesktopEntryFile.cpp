/*
 * Reads the [Desktop Entry] group into a hash; nullopt means the file could not be opened, while a
 * file without that group gives an empty hash.
 */
#include "platform/xdg/DesktopEntryFile.h"

#include <QFile>

std::optional<QHash<QString, QString>> desktopEntryMainGroup(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> keys;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so "Exec=app --x=1" keeps "app --x=1" whole; a repeated
        // key keeps its last value.
        if (inMainGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}
