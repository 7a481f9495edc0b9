#include "platform/xdg/XdgAutostartLoginItem.h"

#include "platform/xdg/DesktopEntryFile.h"

#include "platform/files/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executable, QString configHome)
    : executable(std::move(executable))
    , configHome(configHome.isEmpty() ? defaultConfigHome() : std::move(configHome))
{
}

QString XdgAutostartLoginItem::defaultConfigHome()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment))
        return fromEnvironment;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString XdgAutostartLoginItem::entryPath() const
{
    return configHome + QStringLiteral("/autostart/") + QLatin1String(entryName);
}

bool XdgAutostartLoginItem::isEnabled()
{
    const auto keys = desktopEntryMainGroup(entryPath());
    return keys && keys->value(QStringLiteral("Hidden")) != QLatin1String("true");
}

std::optional<QString> XdgAutostartLoginItem::execLine(const QString& executable)
{
    if (!QDir::isAbsolutePath(executable))
        return std::nullopt;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        // A control character cannot be written into a one-line value without changing the path.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        // Inside double quotes these four keep their literal meaning only when escaped.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The value is a string first: its own backslashes are escaped, and % starts a field code.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

bool XdgAutostartLoginItem::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);

    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    const std::optional<QString> exec = execLine(QFileInfo(program).absoluteFilePath());
    if (!exec || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Pebbler\n"
                                         "Comment=Clipboard manager\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(*exec);
    // A new file renamed over the name: a link there is replaced, never written through.
    return DataFolder::replaceFileAt(path, entry.toUtf8(), 0644);
}
