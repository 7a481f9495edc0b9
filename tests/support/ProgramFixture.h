#pragma once

#include "ChildProcess.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Runs the main loop until `condition` holds, looking every 50 ms: the conditions of these tests
// often ask a child process (xdotool, xprop).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    return true;
}

// xdotool with `args`; its output, trimmed.
inline QString xdotool(const QStringList& args)
{
    return QString::fromUtf8(runChild(QStringList{QStringLiteral("xdotool")} + args, 10000).out).trimmed();
}

// A hot key pressed the way people press one: its keys down, a hold, its keys up.
inline void holdKeys(const QString& chord, int holdMs = 150)
{
    xdotool({QStringLiteral("keydown"), chord});
    QThread::msleep(holdMs);
    xdotool({QStringLiteral("keyup"), chord});
}

// The WM_CLASS class string of a window (Pebbler's is the bundle identifier it gives its application).
inline QString windowClass(const QString& id)
{
    const QString out = QString::fromUtf8(runChild({QStringLiteral("xprop"), QStringLiteral("-id"), id,
                                                    QStringLiteral("WM_CLASS")}, 10000).out);
    const QStringList quoted = out.split(QLatin1Char('"'));
    return quoted.size() >= 4 ? quoted.at(3) : QString();
}

// The real program run as a user runs it, for tests that drive it from outside: one private X server
// per test suite with a window manager and a tray host, and a home of each test's own.
class ProgramFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XvfbServer::Options options;
        options.windowManager = true;
        options.trayHost = true;
        options.width = 1600;
        options.height = 1000;
        server = std::make_unique<XvfbServer>(options);
        if (server->isReady())
            server->exportDisplay();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server->isReady()) << server->errorString().toStdString();
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The home's folders and the private display.
    QStringList environment() const
    {
        return {QStringLiteral("HOME=") + home.path(),
                QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral(".config")),
                QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral(".local/share")),
                QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath(QStringLiteral("run")),
                QStringLiteral("DISPLAY=") + server->display()};
    }

    // `program` started as a user would: without the OpenMP limits, which only the recognition helper
    // needs, in `environment`, its output in <name>.out and <name>.err in the home. `envOptions` go to
    // env before the program (such as "-u NAME").
    ChildGroup launchPebbler(const QString& program, const QString& name, const QStringList& environment,
                             const QStringList& arguments = {}, const QStringList& envOptions = {}) const
    {
        ChildGroup::Options options;
        options.environment = environment;
        options.stdoutPath = home.filePath(name + QStringLiteral(".out"));
        options.stderrPath = home.filePath(name + QStringLiteral(".err"));
        return ChildGroup(QStringList{QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("OMP_THREAD_LIMIT"),
                                      QStringLiteral("-u"), QStringLiteral("OMP_WAIT_POLICY")}
                              + envOptions + QStringList{program} + arguments,
                          options);
    }

    // Until the copy started as `name` has registered its nine hot keys, one line each.
    bool waitForRegistrations(const QString& name) const
    {
        return waitUntil(
            [&] {
                QFile out(home.filePath(name + QStringLiteral(".out")));
                return out.open(QIODevice::ReadOnly) && out.readAll().count('\n') >= 9;
            },
            30000);
    }

    QString historyFile() const { return home.filePath(QStringLiteral(".local/share/pebbler/history.json")); }

    static inline std::unique_ptr<XvfbServer> server;
    QTemporaryDir home;
};
