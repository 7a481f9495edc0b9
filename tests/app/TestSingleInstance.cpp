#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

TEST(SingleInstance, ALaterCopyAsksTheRunningOneToQuitAndTakesTheSocketOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.orvane.pebbler"));

    SingleInstance first;
    QSignalSpy firstQuit(&first, &SingleInstance::quitRequested);
    ASSERT_TRUE(first.claim(path));
    EXPECT_EQ(modeOf(path), 0600u);  // whatever the umask: anyone who reaches it can make Pebbler quit

    // One thread here: the first copy reads the request only after the second has stopped waiting.
    SingleInstance second;
    QSignalSpy secondQuit(&second, &SingleInstance::quitRequested);
    ASSERT_TRUE(second.claim(path, 100));
    ASSERT_TRUE(firstQuit.wait(5000));
    EXPECT_EQ(secondQuit.count(), 0);

    // The socket now leads to the second copy, and the first going away does not take it along.
    SingleInstance third;
    ASSERT_TRUE(third.claim(path, 100));
    ASSERT_TRUE(secondQuit.wait(5000));
    EXPECT_EQ(firstQuit.count(), 1);
}

// The old copy's side: it hangs up on the copy that asked it to quit only when it ends (after its last
// history write), and the asking copy waits for that, within its bound.
TEST(SingleInstance, TheCopyAskedToQuitHangsUpOnlyWhenItEndsAndTheAskingCopyWaitsForThat)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.orvane.pebbler"));
    auto running = std::make_unique<SingleInstance>();
    QSignalSpy quit(running.get(), &SingleInstance::quitRequested);
    ASSERT_TRUE(running->claim(path));

    // A copy that asks, in a thread of its own: when did the running copy hang up?
    const QByteArray native = QFile::encodeName(path);
    std::atomic<qint64> hungUpAt{-1};
    QElapsedTimer clock;
    clock.start();
    std::thread asking([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
            && ::send(fd, "quit\n", 5, MSG_NOSIGNAL) == 5) {
            char byte;
            while (::recv(fd, &byte, 1, 0) > 0) {
            }
            hungUpAt = clock.elapsed();
        }
        ::close(fd);
    });
    ASSERT_TRUE(quit.wait(5000));
    QTest::qWait(700); // the running copy writes its last state
    const qint64 ended = clock.elapsed();
    running.reset();
    asking.join();
    EXPECT_GE(hungUpAt.load(), ended);

    // The new copy's side: a running copy that takes a second to end after the request is waited for;
    // one that never ends, only up to the bound (it then keeps running beside the new copy).
    for (const int holdMs : {1000, 60000}) {
        SCOPED_TRACE(holdMs);
        const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other-%1").arg(holdMs)));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, other.constData(), size_t(other.size()));
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        std::atomic<bool> release{false};
        std::thread runningCopy([&] {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            char request[5];
            ::recv(fd, request, sizeof(request), MSG_WAITALL);
            QElapsedTimer held;
            held.start();
            while (!release && held.elapsed() < holdMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(fd);
        });
        QElapsedTimer waited;
        waited.start();
        SingleInstance patient;
        const bool claimed = patient.claim(QFile::decodeName(other), 3000);
        const qint64 took = waited.elapsed();
        release = true;
        runningCopy.join();
        ::close(listener);
        EXPECT_TRUE(claimed);
        if (holdMs == 1000) {
            EXPECT_GE(took, 1000);
            EXPECT_LT(took, 3000);
        } else {
            EXPECT_GE(took, 3000);
            EXPECT_LT(took, 10000);
        }
    }
}

TEST(SingleInstance, StaleSocketAndStrayTextAreHarmless)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.orvane.pebbler"));
    QFile stale(path);  // a crashed copy's leftover
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance running;
    QSignalSpy quit(&running, &SingleInstance::quitRequested);
    ASSERT_TRUE(running.claim(path));

    QLocalSocket stranger;
    stranger.connectToServer(path);
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("quit please\n" + QByteArray(200, 'x'));
    stranger.waitForBytesWritten(2000);
    EXPECT_FALSE(quit.wait(500));
}

TEST(SingleInstance, SocketPathPrefersTheRuntimeFolderElseAPrivateTmpFolderElseTheOwnFolder)
{
    QTemporaryDir runtime;
    EXPECT_EQ(SingleInstance::socketPath(runtime.path(), QStringLiteral("/unused"), ::getuid(), QString()),
              runtime.filePath(QStringLiteral("com.orvane.pebbler")));

    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("pebbler-%1").arg(::getuid()));
    EXPECT_EQ(SingleInstance::socketPath(QString(), tmp.path(), ::getuid(), QString()),
              folder + QStringLiteral("/com.orvane.pebbler"));
    EXPECT_EQ(modeOf(folder), 0700u);

    // A folder someone left open is closed again before it is used.
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    EXPECT_FALSE(SingleInstance::socketPath(QString(), tmp.path(), ::getuid(), QString()).isEmpty());
    EXPECT_EQ(modeOf(folder), 0700u);

    // A symlink planted in the folder's place, or a folder of another user, is never used.
    QTemporaryDir elsewhere;
    const QString planted = tmp.filePath(QStringLiteral("pebbler-4242"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    EXPECT_TRUE(SingleInstance::socketPath(QString(), tmp.path(), 4242, QString()).isEmpty());
    EXPECT_TRUE(SingleInstance::socketPath(QString(), tmp.path(), ::getuid() + 1, QString()).isEmpty());

    // So is a runtime folder that is a link, another user's, or one that others may write (it is the
    // session's, not to be changed); a runtime folder that does not exist leaves the tmp folder.
    const QString linkedRuntime = tmp.filePath(QStringLiteral("runtime-link"));
    ASSERT_TRUE(QFile::link(runtime.path(), linkedRuntime));
    EXPECT_TRUE(SingleInstance::socketPath(linkedRuntime, tmp.path(), ::getuid(), QString()).isEmpty());
    EXPECT_TRUE(SingleInstance::socketPath(runtime.path(), tmp.path(), ::getuid() + 1, QString()).isEmpty());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0770);
    EXPECT_TRUE(SingleInstance::socketPath(runtime.path(), tmp.path(), ::getuid(), QString()).isEmpty());
    EXPECT_EQ(modeOf(runtime.path()), 0770u);
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    EXPECT_EQ(SingleInstance::socketPath(tmp.filePath(QStringLiteral("no-such-runtime")), tmp.path(), ::getuid(), QString()),
              folder + QStringLiteral("/com.orvane.pebbler"));

    // Where the runtime or tmp folder will not do, the socket goes into the user's own folder (made
    // when missing, closed to others), which nobody else can take first; a link there is not used.
    QTemporaryDir home;
    const QString own = home.filePath(QStringLiteral(".local/share/pebbler"));
    const QString ownSocket = own + QStringLiteral("/com.orvane.pebbler");
    EXPECT_EQ(SingleInstance::socketPath(QString(), tmp.path(), ::getuid() + 1, own), QString());
    EXPECT_EQ(SingleInstance::socketPath(QString(), tmp.path(), 4242, own), QString());
    const QString taken = tmp.filePath(QStringLiteral("pebbler-%1").arg(::getuid()));
    ::chmod(QFile::encodeName(taken).constData(), 0700);
    EXPECT_EQ(SingleInstance::socketPath(QString(), tmp.path(), ::getuid(), own), folder + QStringLiteral("/com.orvane.pebbler"));
    ASSERT_TRUE(QDir(taken).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), taken));
    EXPECT_EQ(SingleInstance::socketPath(QString(), tmp.path(), ::getuid(), own), ownSocket);
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0770);
    EXPECT_EQ(SingleInstance::socketPath(runtime.path(), tmp.path(), ::getuid(), own), ownSocket);
    ::chmod(QFile::encodeName(own).constData(), 0777);
    EXPECT_EQ(SingleInstance::socketPath(QString(), tmp.path(), ::getuid(), own), ownSocket);
    EXPECT_EQ(modeOf(own), 0700u);
    const QString linkedOwn = home.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), linkedOwn));
    EXPECT_TRUE(SingleInstance::socketPath(QString(), tmp.path(), ::getuid(), linkedOwn).isEmpty());
}

}  // namespace
