#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

    SingleInstance second;
    QSignalSpy secondQuit(&second, &SingleInstance::quitRequested);
    ASSERT_TRUE(second.claim(path));
    ASSERT_TRUE(firstQuit.wait(5000));
    EXPECT_EQ(secondQuit.count(), 0);

    // The socket now leads to the second copy, and the first going away does not take it along.
    SingleInstance third;
    ASSERT_TRUE(third.claim(path));
    ASSERT_TRUE(secondQuit.wait(5000));
    EXPECT_EQ(firstQuit.count(), 1);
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

TEST(SingleInstance, SocketPathPrefersTheRuntimeFolderElseAPrivateTmpFolder)
{
    QTemporaryDir runtime;
    EXPECT_EQ(SingleInstance::socketPath(runtime.path(), QStringLiteral("/unused"), ::getuid()),
              runtime.filePath(QStringLiteral("com.orvane.pebbler")));

    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("pebbler-%1").arg(::getuid()));
    EXPECT_EQ(SingleInstance::socketPath(QString(), tmp.path(), ::getuid()),
              folder + QStringLiteral("/com.orvane.pebbler"));
    EXPECT_EQ(modeOf(folder), 0700u);

    // A folder someone left open is closed again before it is used.
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    EXPECT_FALSE(SingleInstance::socketPath(QString(), tmp.path(), ::getuid()).isEmpty());
    EXPECT_EQ(modeOf(folder), 0700u);

    // A symlink planted in the folder's place, or a folder of another user, is never used.
    QTemporaryDir elsewhere;
    const QString planted = tmp.filePath(QStringLiteral("pebbler-4242"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    EXPECT_TRUE(SingleInstance::socketPath(QString(), tmp.path(), 4242).isEmpty());
    EXPECT_TRUE(SingleInstance::socketPath(QString(), tmp.path(), ::getuid() + 1).isEmpty());
}

}  // namespace
