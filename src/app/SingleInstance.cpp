#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr qsizetype kMaxRequestBytes = 64;

// The socket accepts a quit from anyone who can reach it, and whoever may write its folder can put a
// socket of theirs in its place: the folder must be a real folder (not a link) of ours alone. One of ours
// that others may write is closed again when `close` allows it.
bool isPrivateFolder(const QString& path, uint uid, bool close)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return false;
    if ((st.st_mode & 022) == 0)
        return true;
    return close && ::chmod(native.constData(), 0700) == 0;
}

std::optional<sockaddr_un> addressOf(const QByteArray& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

int localSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool waitFor(int fd, short events)
{
    pollfd p {fd, events, 0};
    int ready;
    do
        ready = ::poll(&p, 1, kConnectTimeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & events);
}

// Tells a copy listening at `address` to quit, giving up after a second of silence, then waits (at most
// waitMs) until that copy hangs up: it does so only once it has written its last state and is about to end.
void askToQuit(const sockaddr_un& address, int waitMs)
{
    const int fd = localSocket();
    if (fd < 0)
        return;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && errno == EAGAIN && waitFor(fd, POLLOUT)) {
        int error = 0;
        socklen_t length = sizeof(error);
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    static constexpr char request[] = "quit\n";
    if (connected && waitFor(fd, POLLOUT)
        && ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) == ssize_t(sizeof(request) - 1)) {
        const QDeadlineTimer deadline(waitMs);
        for (;;) {
            pollfd p {fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char ignored[64];
            const ssize_t got = ::recv(fd, ignored, sizeof(ignored), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
        }
    }
    ::close(fd);
}

}  // namespace

struct SingleInstance::Caller {
    QSocketNotifier* notifier = nullptr;  // a child of the SingleInstance
    QByteArray received;
};

SingleInstance::SingleInstance() = default;

// The socket file stays: by the time this copy quits it belongs to the copy that replaced it. Closing
// the connections of the copies that asked this one to quit tells them it is done.
SingleInstance::~SingleInstance()
{
    for (const auto& [fd, caller] : callers)
        ::close(fd);
    for (const int fd : askedToQuit)
        ::close(fd);
    if (listener >= 0)
        ::close(listener);
}

QString SingleInstance::socketPath(const QString& xdgRuntimeDir, const QString& tmpBase, uint uid, const QString& ownFolder)
{
    const QString name = QStringLiteral("com.orvane.pebbler");
    struct stat st {};
    if (!xdgRuntimeDir.isEmpty() && ::lstat(QFile::encodeName(xdgRuntimeDir).constData(), &st) == 0) {
        if (isPrivateFolder(xdgRuntimeDir, uid, false))
            return QDir(xdgRuntimeDir).filePath(name);
    } else {
        const QString folder = QDir(tmpBase).filePath(QStringLiteral("pebbler-%1").arg(uid));
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        if (isPrivateFolder(folder, uid, true))
            return QDir(folder).filePath(name);
    }
    if (ownFolder.isEmpty())
        return {};
    QDir().mkpath(ownFolder);
    if (!isPrivateFolder(ownFolder, uid, true))
        return {};
    return QDir(ownFolder).filePath(name);
}

QString SingleInstance::socketPath(const QString& ownFolder)
{
    return socketPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"), ::getuid(), ownFolder);
}

bool SingleInstance::claim(const QString& path, int waitMs)
{
    const QByteArray native = QFile::encodeName(path);
    const std::optional<sockaddr_un> address = addressOf(native);
    if (!address || listener >= 0)
        return false;
    askToQuit(*address, waitMs);

    // Bound under a passing name, made the owner's alone and only then put in place: the socket is
    // never reachable by others, whatever the umask. Whatever was there (a stale socket of a crashed
    // copy, or the one just asked to quit) is replaced.
    const QByteArray passing = native + ".new-" + QByteArray::number(::getpid());
    const std::optional<sockaddr_un> passingAddress = addressOf(passing);
    if (!passingAddress)
        return false;
    const int fd = localSocket();
    if (fd < 0)
        return false;
    ::unlink(passing.constData());
    const bool ready
        = ::bind(fd, reinterpret_cast<const sockaddr*>(&*passingAddress), sizeof(*passingAddress)) == 0
          && ::chmod(passing.constData(), 0600) == 0 && ::listen(fd, 8) == 0
          && ::rename(passing.constData(), native.constData()) == 0;
    if (!ready) {
        ::unlink(passing.constData());
        ::close(fd);
        return false;
    }
    listener = fd;
    this->listening = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(this->listening.get(), &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        auto caller = std::make_unique<Caller>();
        caller->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(caller->notifier, &QSocketNotifier::activated, this, [this, fd] { read(fd); });
        callers.emplace(fd, std::move(caller));
    }
}

// One line of at most 64 bytes, then the caller is hung up on; only "quit" means anything.
void SingleInstance::read(int fd)
{
    const auto found = callers.find(fd);
    if (found == callers.end())
        return;
    QByteArray& received = found->second->received;
    char chunk[kMaxRequestBytes + 1];
    ssize_t got;
    while ((got = ::recv(fd, chunk, sizeof(chunk), 0)) > 0 && received.size() <= kMaxRequestBytes)
        received.append(chunk, got);
    const qsizetype end = received.indexOf('\n');
    const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (end < 0 && !ended && received.size() <= kMaxRequestBytes)
        return;
    const bool quit = end >= 0 && end <= kMaxRequestBytes && received.left(end).trimmed() == "quit";
    // The notifier is in the middle of telling us; it goes once that is over.
    found->second->notifier->setEnabled(false);
    found->second->notifier->deleteLater();
    callers.erase(found);
    if (!quit) {
        ::close(fd);
        return;
    }
    // Held open until this copy ends (after its last history write): the asking copy waits for that.
    askedToQuit.push_back(fd);
    emit quitRequested();
}
