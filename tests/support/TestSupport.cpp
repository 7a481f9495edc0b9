#include "ChildProcess.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>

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
    // The grandchild prints its pid first, so the test can look for it after the kill.
    const ChildResult r = runChild({"sh", "-c", "sleep 30 & echo $!; wait"}, 300);
    EXPECT_TRUE(r.timedOut);
    const pid_t grandchild = r.out.trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 100 && processAlive(grandchild); ++i)
        ::usleep(10000);
    EXPECT_FALSE(processAlive(grandchild));
}

TEST(XvfbServer, StartsWithWindowManagerAndTrayAndStopsWithEverything)
{
    QString display;
    {
        XvfbServer x({.windowManager = true, .trayHost = true});
        ASSERT_TRUE(x.isReady()) << x.errorString().toStdString();
        display = x.display();
        EXPECT_TRUE(display.startsWith(':'));
        const ChildResult info = runChild({"xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"});
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_TRUE(info.out.contains("window id")) << info.out.toStdString();
    }
    EXPECT_NE(runChild({"xprop", "-display", display, "-root"}, 5000).exitCode, 0);
}

TEST(XvfbServer, TwoServersGetDifferentDisplays)
{
    XvfbServer a;
    XvfbServer b;
    ASSERT_TRUE(a.isReady() && b.isReady());
    EXPECT_NE(a.display(), b.display());
}
