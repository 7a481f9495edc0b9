#include "platform/xdg/XdgApplications.h"

#include "platform/xdg/DesktopEntryFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>

namespace {

// Package installs write a burst of entries; they are read once the burst is over.
constexpr int rereadDelayMs = 500;
// A paste right at start waits this long at most for the entries; then a terminal gets Ctrl+V.
constexpr int firstReadWaitMs = 1000;

struct Entry {
    QString startupWMClass;
    QString exec;
    bool terminal = false;
    bool hidden = false;
    bool application = true;
};

// What the look-up needs of an entry. An entry is a few kilobytes; a huge file is not one.
Entry readEntry(const QString& path)
{
    Entry entry;
    const std::optional<QHash<QString, QString>> keys =
        QFileInfo(path).size() > 1024 * 1024 ? std::nullopt : desktopEntryMainGroup(path);
    if (!keys) {
        entry.hidden = true;
        return entry;
    }
    entry.terminal = keys->value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QLatin1String("TerminalEmulator"));
    entry.startupWMClass = keys->value(QStringLiteral("StartupWMClass"));
    entry.exec = keys->value(QStringLiteral("Exec"));
    entry.hidden = keys->value(QStringLiteral("Hidden")) == QLatin1String("true");
    entry.application = keys->value(QStringLiteral("Type"), QStringLiteral("Application")) == QLatin1String("Application");
    return entry;
}

// The file name of the program an Exec line starts: its first argument, unquoted, past an `env` and
// its settings.
QString execProgram(QString exec)
{
    // The value is a string first (\\ is one backslash), then a command line with its own quoting.
    exec.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    QStringList arguments;
    qsizetype i = 0;
    while (i < exec.size() && arguments.size() < 16) {
        while (i < exec.size() && exec[i].isSpace())
            ++i;
        if (i >= exec.size())
            break;
        QString argument;
        if (exec[i] == QLatin1Char('"')) {
            for (++i; i < exec.size() && exec[i] != QLatin1Char('"'); ++i) {
                if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
                    ++i;
                argument += exec[i];
            }
            ++i;
        } else {
            for (; i < exec.size() && !exec[i].isSpace(); ++i)
                argument += exec[i];
        }
        arguments.append(argument);
    }
    qsizetype first = 0;
    if (!arguments.isEmpty() && arguments[0].section(QLatin1Char('/'), -1) == QLatin1String("env")) {
        for (first = 1; first < arguments.size(); ++first) {
            if (!arguments[first].contains(QLatin1Char('=')) && !arguments[first].startsWith(QLatin1Char('-')))
                break;
        }
    }
    return first < arguments.size() ? arguments[first].section(QLatin1Char('/'), -1) : QString();
}

void add(QHash<QString, bool>& keys, const QString& key, bool terminal)
{
    if (key.isEmpty())
        return;
    bool& value = keys[key.toLower()];
    value = value || terminal;
}

} // namespace

XdgApplications::Index XdgApplications::Index::read(const QStringList& applicationFolders)
{
    Index index;
    QSet<QString> seen; // file ids: the first folder that has one decides it
    for (const QString& folder : applicationFolders) {
        if (!QFileInfo(folder).isDir())
            continue;
        index.folders.append(folder);
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths.append(it.next());
        QDirIterator dirs(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (dirs.hasNext())
            index.folders.append(dirs.next());
        paths.sort();
        for (const QString& path : paths) {
            // A file in a subfolder has the folder's name in its id: kde4/konsole.desktop is kde4-konsole.
            const QString id = root.relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            seen.insert(id);
            const Entry entry = readEntry(path);
            if (entry.hidden || !entry.application)
                continue; // Hidden=true: as if the application were not installed
            const QString name = id.chopped(int(qstrlen(".desktop")));
            add(index.byStartupWMClass, entry.startupWMClass, entry.terminal);
            add(index.byFileName, name, entry.terminal);
            // A reverse-DNS id (org.gnome.Terminal) names the application in its last component.
            if (name.contains(QLatin1Char('.')))
                add(index.byLastComponent, name.section(QLatin1Char('.'), -1), entry.terminal);
            add(index.byExec, execProgram(entry.exec), entry.terminal);
        }
    }
    return index;
}

bool XdgApplications::Index::isTerminalEmulator(const QList<QByteArray>& wmClassNames) const
{
    for (const QHash<QString, bool>* keys : {&byStartupWMClass, &byFileName, &byLastComponent, &byExec}) {
        for (const QByteArray& name : wmClassNames) {
            const auto found = keys->constFind(QString::fromUtf8(name).toLower());
            if (found != keys->cend())
                return *found;
        }
    }
    return false;
}

QStringList XdgApplications::defaultApplicationFolders()
{
    // The base directory rules: unset, empty or relative values fall back to the defaults.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QStringList dataDirs;
    for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dataDirs.append(dir);
    }
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    QStringList folders;
    for (const QString& dir : QStringList{dataHome} + dataDirs) {
        const QString folder = QDir::cleanPath(dir + QStringLiteral("/applications"));
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

XdgApplications::XdgApplications(QStringList folders, QObject* parent)
    : QObject(parent)
    , applicationFolders(folders.isEmpty() ? defaultApplicationFolders() : std::move(folders))
    , current(std::make_shared<Index>())
{
    worker.setMaxThreadCount(1); // reads in the order asked for, the last one wins
    rereadDelay.setSingleShot(true);
    rereadDelay.setInterval(rereadDelayMs);
    connect(&rereadDelay, &QTimer::timeout, this, &XdgApplications::startRead);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] { rereadDelay.start(); });
    startRead();
}

XdgApplications::~XdgApplications()
{
    worker.waitForDone();
}

void XdgApplications::startRead()
{
    QPointer<XdgApplications> self(this);
    worker.start([this, self, folders = applicationFolders] {
        auto index = std::make_shared<const Index>(Index::read(folders));
        {
            QMutexLocker lock(&mutex);
            current = index;
            ++reads;
            firstRead.wakeAll();
        }
        QMetaObject::invokeMethod(
            this, [self, index] {
                if (!self)
                    return;
                self->watch(index->folders);
                emit self->entriesRead();
            },
            Qt::QueuedConnection);
    });
}

// Every folder read, and for a folder not there (yet), the folder it would be made in: a new
// applications folder in ~/.local/share is read as soon as it appears.
void XdgApplications::watch(const QStringList& folders)
{
    QStringList wanted = folders;
    for (const QString& folder : applicationFolders) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QFileInfo(folder).isDir() && QFileInfo(parent).isDir())
            wanted.append(parent);
    }
    const QStringList watched = watcher.directories();
    QStringList gone;
    for (const QString& dir : watched) {
        if (!wanted.contains(dir))
            gone.append(dir);
    }
    if (!gone.isEmpty())
        watcher.removePaths(gone);
    QStringList added;
    for (const QString& dir : wanted) {
        if (!watched.contains(dir) && !added.contains(dir))
            added.append(dir);
    }
    if (!added.isEmpty())
        watcher.addPaths(added);
}

bool XdgApplications::isTerminalEmulator(const QList<QByteArray>& wmClassNames) const
{
    std::shared_ptr<const Index> index;
    {
        QMutexLocker lock(&mutex);
        if (reads == 0)
            firstRead.wait(&mutex, firstReadWaitMs);
        index = current;
    }
    return index->isTerminalEmulator(wmClassNames);
}

int XdgApplications::readCount() const
{
    QMutexLocker lock(&mutex);
    return reads;
}
