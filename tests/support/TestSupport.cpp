#include "ChildProcess.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

// Gone or a zombie waiting for init: either way no longer running.
bool processAlive(pid_t pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

// The living processes of process group `group`, found through /proc.
QList<pid_t> groupMembers(pid_t group)
{
    QList<pid_t> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || !processAlive(pid))
            continue;
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // After "pid (comm)": state, parent, process group.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toInt() == group)
            members.append(pid);
    }
    return members;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; !done() && waited < timeoutMs; waited += 10)
        ::usleep(10000);
    return done();
}

} // namespace

TEST(ChildProcess, RunsToCompletionWithInputOutputAndExitCode)
{
    const ChildResult cat = runChild({"cat"}, 5000, "hello\n");
    EXPECT_EQ(cat.exitCode, 0);
    EXPECT_FALSE(cat.timedOut);
    EXPECT_EQ(cat.out, "hello\n");

    const ChildResult failing = runChild({"sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.err, "oops\n");

    EXPECT_EQ(runChild({"/nonexistent/program"}).exitCode, 127);
}

TEST(ChildProcess, TimeoutKillsTheWholeGroup)
{
    const ChildResult sleeper = runChild({"sleep", "30"}, 300);
    EXPECT_TRUE(sleeper.timedOut);
    EXPECT_EQ(sleeper.exitCode, -1);

    // What a timed-out child leaves behind: the child waits for a grandchild that prints its pid first,
    // so the test knows whom to look for once the wait has run out and the group is stopped.
    QTemporaryDir dir;
    ChildGroup::Options options;
    options.stdoutPath = dir.filePath("out");
    ChildGroup child({"sh", "-c", "sleep 30 & echo $!; wait"}, options);
    ASSERT_TRUE(child.started());
    QFile out(options.stdoutPath);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray line;
    ASSERT_TRUE(waitUntil([&] { return (line += out.readAll()).endsWith('\n'); }, 10000));
    const pid_t grandchild = line.trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(child.wait(300), std::nullopt);
    child.stop();
    EXPECT_TRUE(waitUntil([&] { return !processAlive(grandchild); }, 1000));
}

TEST(XvfbServer, StartsWithWindowManagerAndTrayAndStopsWithEverything)
{
    std::vector<pid_t> groups;
    {
        XvfbServer x({.windowManager = true, .trayHost = true});
        ASSERT_TRUE(x.isReady()) << x.errorString().toStdString();
        EXPECT_TRUE(x.display().startsWith(':'));
        const ChildResult info = runChild({"xprop", "-display", x.display(), "-root", "_NET_SUPPORTING_WM_CHECK"});
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_TRUE(info.out.contains("window id")) << info.out.toStdString();
        groups = x.processGroups();
        ASSERT_EQ(groups.size(), 3u);
        const char* names[] = {"Xvfb", "openbox", "trayer"};
        for (size_t i = 0; i < groups.size(); ++i) {
            QFile comm(QString("/proc/%1/comm").arg(groups[i]));
            ASSERT_TRUE(comm.open(QIODevice::ReadOnly)) << names[i];
            EXPECT_EQ(comm.readAll().trimmed(), names[i]);
        }
    }
    // Another test's server may take the display number at once, so the check is on the processes:
    // the server, the window manager, the tray host and whatever they started are gone.
    for (pid_t group : groups)
        EXPECT_TRUE(waitUntil([&] { return groupMembers(group).isEmpty(); }, 2000))
            << "group " << group << " still has " << groupMembers(group).size() << " processes";
}

TEST(XvfbServer, TwoServersGetDifferentDisplays)
{
    XvfbServer a;
    XvfbServer b;
    ASSERT_TRUE(a.isReady() && b.isReady());
    EXPECT_NE(a.display(), b.display());
}
