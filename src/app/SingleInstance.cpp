#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr qint64 kMaxRequestBytes = 64;

// The socket accepts a quit from anyone who can reach it, so its folder must be ours alone.
bool isPrivateFolder(const QString& path, uint uid)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

}  // namespace

QString SingleInstance::socketPath(const QString& xdgRuntimeDir, const QString& tmpBase, uint uid)
{
    if (!xdgRuntimeDir.isEmpty() && QFileInfo(xdgRuntimeDir).isDir())
        return QDir(xdgRuntimeDir).filePath(QStringLiteral("com.orvane.pebbler"));
    const QString folder = QDir(tmpBase).filePath(QStringLiteral("pebbler-%1").arg(uid));
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (!isPrivateFolder(folder, uid))
        return {};
    return QDir(folder).filePath(QStringLiteral("com.orvane.pebbler"));
}

QString SingleInstance::socketPath()
{
    return socketPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"), ::getuid());
}

bool SingleInstance::claim(const QString& path)
{
    if (path.isEmpty())
        return false;
    {
        QLocalSocket running;
        running.connectToServer(path);
        if (running.waitForConnected(kConnectTimeoutMs)) {
            running.write("quit\n");
            running.waitForBytesWritten(kConnectTimeoutMs);
            running.disconnectFromServer();
        }
    }
    // Whatever was there (a stale socket of a crashed copy, or the one just asked to quit) is replaced.
    QLocalServer::removeServer(path);
    // Never closed or deleted: QLocalServer::close() unlinks the socket file by name, and by the time
    // this copy quits that file belongs to the copy that replaced it.
    server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path))
        return false;
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequestBytes)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequestBytes).trimmed();
            socket->abort();
            if (line == "quit")
                emit quitRequested();
        });
    }
}
