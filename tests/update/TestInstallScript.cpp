#include "ChildProcess.h"
#include "KeelInstallScript.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root may move anything anywhere, so under root the script runs as nobody, where a folder it cannot
// write makes the move of the new bundle fail. Any other user runs it as itself.
const bool kRoot = ::geteuid() == 0;
const QStringList kAsUser = kRoot ? QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")}
                                  : QStringList{};

QByteArray recorder(const QByteArray& which)
{
    return "#!/bin/sh\n# " + which + "\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../launched-with\"\n";
}

} // namespace

TEST(InstallScript, SwapsTheBundlesOrPutsTheRunningOneBackAndRelaunchesWhicheverStands)
{
    struct Case {
        const char* name;
        bool newBundleMovable;
    };
    for (const Case c : {Case{"swap", true}, Case{"move of the new bundle fails", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                               | QFile::ExeOther);
        const QString home = root.filePath(QStringLiteral("Apps 'single' \"double\" $HOME $(touch pwned)"));
        const QString running = home + QStringLiteral("/Pebbler.app");
        makeBundle(running, recorder("old"));
        // The new bundle's folder (the extraction folder, in a temporary folder of the user's) is the
        // script user's to change only when the move is meant to succeed.
        const QString tmp = root.filePath(QStringLiteral("tmp"));
        const QString incoming = tmp + QStringLiteral("/incoming $1");
        const QString fresh = incoming + QStringLiteral("/Pebbler 'new' $2.app");
        makeBundle(fresh, recorder("new"));
        const auto writable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        const auto leaveIncomingWritable = qScopeGuard([&] { QFile::setPermissions(incoming, writable); });
        if (kRoot) {
            const QStringList owned = c.newBundleMovable ? QStringList{home, tmp} : QStringList{home, fresh};
            ASSERT_EQ(runChild(QStringList{QStringLiteral("chown"), QStringLiteral("-R"), QStringLiteral("65534:65534")} + owned).exitCode, 0);
            ASSERT_EQ(runChild({QStringLiteral("chown"), QStringLiteral("65534:65534"), tmp}).exitCode, 0);
        } else if (!c.newBundleMovable) {
            ASSERT_TRUE(QFile::setPermissions(incoming, QFile::ReadOwner | QFile::ExeOwner));
        }

        ChildGroup program(kAsUser + QStringList{QStringLiteral("sleep"), QStringLiteral("60")});
        ASSERT_TRUE(program.started());
        // Only once setpriv has become nobody and run sleep may nobody signal it.
        const QString comm = QStringLiteral("/proc/%1/comm").arg(program.pid());
        ASSERT_TRUE(waitFor([&] { return readFile(comm) == "sleep\n"; }, 10000));
        const ChildResult script = runChild(kAsUser + QStringList{QStringLiteral("/bin/sh")}
                                                + KeelInstallScript::arguments(program.pid(), running, fresh, incoming),
                                            20000, {}, true); // the relaunch must outlive the script
        EXPECT_EQ(program.wait(5000), 128 + SIGTERM);
        ASSERT_TRUE(waitFor([&] { return !readFile(running + QStringLiteral("/launched-with")).isEmpty(); }, 10000))
            << script.err.toStdString();

        EXPECT_EQ(readFile(running + QStringLiteral("/launched-with")), "--background\n");
        EXPECT_EQ(readFile(running + QStringLiteral("/bin/pebbler")), recorder(c.newBundleMovable ? "new" : "old"));
        // The extraction folder goes whatever happened, wherever the script's user may remove it (here
        // not when the new bundle could not be moved out of it either).
        EXPECT_EQ(QFileInfo::exists(fresh), !c.newBundleMovable);
        EXPECT_EQ(QFileInfo::exists(incoming), !c.newBundleMovable);
        EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("Pebbler.app")});
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("pwned"))));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    }
}

TEST(InstallScript, StartsTheNewBundleOnlyOnceTheOldProcessHasEndedWritableByItsOwnerAlone)
{
    QTemporaryDir root;
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                           | QFile::ExeOther);
    // The old process takes a second and a half after the termination signal to write its last state,
    // and marks the moment it is done; the new bundle records whether that moment had come.
    const QString marks = root.filePath(QStringLiteral("marks"));
    const QString ended = marks + QStringLiteral("/ended");
    ASSERT_TRUE(QDir().mkpath(marks));
    const QString home = root.filePath(QStringLiteral("Apps $HOME"));
    const QString running = home + QStringLiteral("/Pebbler.app");
    makeBundle(running, "#!/bin/sh\n# old\n");
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const QString incoming = tmp + QStringLiteral("/KeelUpdate-pebbler-1-abcdef");
    const QString fresh = incoming + QStringLiteral("/Pebbler.app");
    makeBundle(fresh, "#!/bin/sh\nif [ -e '" + QFile::encodeName(ended) + "' ]; then w=ended; else w=running; fi\n"
                      "echo \"$w\" > \"$(dirname \"$0\")/../launched-with\"\n");
    ASSERT_TRUE(QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                                 | QFile::WriteOther | QFile::ExeOther));
    if (kRoot) {
        ASSERT_EQ(runChild({QStringLiteral("chown"), QStringLiteral("-R"), QStringLiteral("65534:65534"), home, tmp, marks})
                      .exitCode,
                  0);
    }

    ChildGroup program(kAsUser + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                             QStringLiteral("trap 'sleep 1.5; : > \"$0\"; exit 0' TERM; "
                                                            "while :; do sleep 0.1; done"),
                                             ended});
    ASSERT_TRUE(program.started());
    const QString comm = QStringLiteral("/proc/%1/comm").arg(program.pid());
    ASSERT_TRUE(waitFor([&] { return readFile(comm) == "sh\n"; }, 10000));
    const ChildResult script = runChild(kAsUser + QStringList{QStringLiteral("/bin/sh")}
                                            + KeelInstallScript::arguments(program.pid(), running, fresh, incoming),
                                        20000, {}, true);
    EXPECT_EQ(program.wait(10000), 0);
    ASSERT_TRUE(waitFor([&] { return !readFile(running + QStringLiteral("/launched-with")).isEmpty(); }, 10000))
        << script.err.toStdString();
    EXPECT_EQ(readFile(running + QStringLiteral("/launched-with")), "ended\n");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(running).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_FALSE(QFileInfo::exists(incoming));
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Pebbler.app")});
}
