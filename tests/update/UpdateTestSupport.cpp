#include "UpdateTestSupport.h"

#include "KeelVersionsManifest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QProcess>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

LocalHttpServer::LocalHttpServer()
{
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free port, which site() reads back; parallel tests thus do not
    // collide.
    server_.listen(QHostAddress::LocalHost, 0);
}

void LocalHttpServer::answer(QTcpSocket* socket)
{
    // A request may arrive in pieces, so the bytes gathered so far are kept on the socket itself,
    // separately for each connection.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    // The blank line ends the headers. The second condition keeps later bytes, for instance while
    // the request is held, from causing a second answer.
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray target = line.value(1);
    requests_.append(QString::fromLatin1(line.value(0) + ' ' + target));
    // Drops the query and the leading slash: "/releases/versions.json?a=1" becomes
    // "releases/versions.json", the form that put() and hold() use as key.
    const QString path = QString::fromUtf8(target.split('?').first().mid(1));
    if (line.value(0) == "GET" && held_.contains(path)) {
        held_[path].append(socket);
        return;
    }
    // Methods other than GET pass an empty path, for which no file is looked up.
    respond(socket, line.value(0) == "GET" ? path : QString());
}

void LocalHttpServer::respond(QTcpSocket* socket, const QString& path)
{
    // Cleaning resolves ".." before the prefix test below. With the root /tmp/a, "../ab/f" becomes
    // /tmp/ab/f, which does not start with "/tmp/a/" and gets a 404.
    const QString file = QDir::cleanPath(root_.filePath(path));
    QList<QByteArray>& turns = inTurn_[path];
    const bool fromTurns = !turns.isEmpty();
    const bool found = fromTurns || (!path.isEmpty() && file.startsWith(root_.path() + u'/') && QFileInfo(file).isFile());
    // Queued answers win over a file. With A and B queued, the first request takes A out, and B
    // then stays as the last one for all later requests.
    const QByteArray body = fromTurns ? (turns.size() > 1 ? turns.takeFirst() : turns.first())
                                      : found ? readFile(file) : QByteArray("not found");
    socket->write(QByteArray(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                  + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes only after the pending bytes are written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

void LocalHttpServer::putInTurn(const QString& path, const QList<QByteArray>& answers)
{
    inTurn_.insert(path, answers);
}

void LocalHttpServer::hold(const QString& path)
{
    // Merely looking the key up inserts an empty list, and answer() tests for the key's presence.
    // Holding a path twice keeps the sockets already waiting.
    held_[path];
}

void LocalHttpServer::release(const QString& path)
{
    // Taking the entry out first lifts the hold, so requests that come later are answered at once.
    const QList<QPointer<QTcpSocket>> sockets = held_.take(path);
    for (const QPointer<QTcpSocket>& socket : sockets) {
        // The pointer is null once a departed client's socket is deleted; the state covers one
        // that has closed but still awaits deletion.
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            respond(socket, path);
    }
}

void LocalHttpServer::put(const QString& path, const QByteArray& content)
{
    const QString file = root_.filePath(path);
    QDir().mkpath(QFileInfo(file).absolutePath());
    writeFile(file, content);
}

void LocalHttpServer::remove(const QString& path)
{
    QFile::remove(root_.filePath(path));
}

QString deadSite()
{
    // Bound without SO_REUSEADDR and never listening: connections are refused, and no other socket (a
    // parallel test's server included) can bind the port while this process lives.
    static const quint16 port = [] {
        // The descriptor stays open on purpose, since closing it would free the port. The static
        // initialiser runs once, so every call in the process returns the same address.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return quint16(0);
        // The port was left at zero for bind, so the system chose it, and getsockname has filled
        // in the real number in network byte order.
        return ntohs(address.sin_port);
    }();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QByteArray manifestJson(const QString& version, const QString& downloadURL, const QString& notes)
{
    // Encoding through the manifest class itself keeps the test data in step with the format,
    // without a second description of it here.
    KeelVersionsManifest manifest;
    KeelProductReleaseInfo info;
    info.version = version;
    info.notes = notes;
    info.downloadURL = downloadURL;
    manifest.products.insert(QStringLiteral("pebbler"), info);
    return manifest.encode();
}

bool writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    bool ok = archive_write_open_filename(out, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const ZipEntry& e : entries) {
        if (!ok)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        // The link target is tested first, so an entry with a target becomes a link even if its
        // name ends in a slash.
        if (!e.symlinkTarget.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.symlinkTarget.constData());
            archive_entry_set_perm(entry, 0777);
        } else if (e.name.endsWith('/')) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, e.mode);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, e.mode);
            // The size belongs to the header and has to be set before that is written; the data
            // call then supplies exactly that many bytes.
            archive_entry_set_size(entry, e.content.size());
        }
        ok = archive_write_header(out, entry) == ARCHIVE_OK;
        if (ok && archive_entry_filetype(entry) == AE_IFREG && !e.content.isEmpty())
            ok = archive_write_data(out, e.content.constData(), e.content.size()) == e.content.size();
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, so its result counts too. It stands first in the
    // condition so that it runs even after an earlier failure.
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

QList<ZipEntry> treeEntries(const QString& folder)
{
    const QDir base = QFileInfo(folder).dir();
    struct stat top {};
    ::stat(QFile::encodeName(folder).constData(), &top);
    // The iterator yields only what lies below the folder, so the folder's own entry is added by
    // hand. The mask strips the file type: 040755 becomes 0755.
    QList<ZipEntry> entries{{QFile::encodeName(base.relativeFilePath(folder)) + '/', {}, int(top.st_mode & 07777), {}}};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        ZipEntry entry{QFile::encodeName(base.relativeFilePath(path)), {}, 0644, {}};
        // lstat describes a link itself; stat would follow it and pack the target in its place.
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            // readlink adds no terminating zero, so its return value serves as the length.
            entry.symlinkTarget = QByteArray(target, ::readlink(QFile::encodeName(path).constData(), target, sizeof target));
        } else if (S_ISDIR(st.st_mode)) {
            entry.name += '/';
            entry.mode = st.st_mode & 07777;
        } else {
            entry.content = readFile(path);
            entry.mode = st.st_mode & 07777;
        }
        entries.append(entry);
    }
    return entries;
}

bool writeFile(const QString& path, const QByteArray& content, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    // The mode is set after creation because the umask would otherwise trim it.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool setMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QStringList asUnprivileged(const QStringList& argv)
{
    if (::geteuid() != 0)
        return argv;
    // Clearing the groups matters as well, or the command would keep root's supplementary groups
    // and their access.
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups")}
        + argv;
}

bool giveToUnprivileged(const QString& path)
{
    if (::geteuid() != 0)
        return true;
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), path});
    // A program that cannot start makes waitForFinished return false, so that case also counts as
    // failure.
    return chown.waitForFinished() && chown.exitStatus() == QProcess::NormalExit && chown.exitCode() == 0;
}

ReachableDir::ReachableDir()
{
    // QTemporaryDir creates its folder for the owner alone; 0755 lets others enter and list it.
    setMode(path(), 0755);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened and an empty one give the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void makeBundle(const QString& path, const QByteArray& programText)
{
    QDir().mkpath(path + QStringLiteral("/bin"));
    QDir().mkpath(path + QStringLiteral("/lib"));
    QDir().mkpath(path + QStringLiteral("/share/pebbler"));
    writeFile(path + QStringLiteral("/bin/pebbler"), programText, 0755);
    writeFile(path + QStringLiteral("/lib/libpebbler-support.so.1"), QByteArray(3000, '\x7f'));
    writeFile(path + QStringLiteral("/share/pebbler/.hidden-resource"), "resource");
    // The link target is relative, so the link still resolves after the bundle is moved or packed.
    QFile::link(QStringLiteral("libpebbler-support.so.1"), path + QStringLiteral("/lib/libpebbler-support.so"));
}

KeelUpdateConfig testConfig(const QString& site, const QByteArray& publicKey, const QString& bundlePath)
{
    KeelUpdateConfig config;
    config.siteAddress = site;
    config.bundleVersion = QStringLiteral("1.0.0");
    config.publicKey = publicKey;
    config.bundlePath = bundlePath;
    return config;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    // Sleeping instead would starve the server, which shares this thread. A condition that stays
    // false until the timeout gives false.
    return QTest::qWaitFor(done, timeoutMs);
}
