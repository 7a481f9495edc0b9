#include "platform/xdg/XdgAutostartLoginItem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt)
{
    QTemporaryDir config;
    XdgAutostartLoginItem item(QStringLiteral("/opt/Pebbler.app/bin/pebbler"), config.path());
    EXPECT_EQ(item.entryPath(), config.path() + "/autostart/com.orvane.pebbler.desktop");
    EXPECT_FALSE(item.isEnabled());

    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
    const QByteArray entry = readAll(item.entryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/Pebbler.app/bin/pebbler\"\n"));

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    // Turning off what is already off is no failure.
    EXPECT_TRUE(item.setEnabled(false));
}

TEST(XdgAutostart, ALinkAtTheEntrysNameIsReplacedNeverWrittenThrough)
{
    QTemporaryDir config;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    write(victim, "someone else's\n");
    XdgAutostartLoginItem item(QStringLiteral("/opt/Pebbler.app/bin/pebbler"), config.path());
    QDir().mkpath(QFileInfo(item.entryPath()).absolutePath());
    // A link to another file, and a dangling one ("Launch at login" made the link's target before).
    for (const QString& target : {victim, elsewhere.filePath(QStringLiteral("made-by-enabling"))}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(item.entryPath());
        ASSERT_TRUE(QFile::link(target, item.entryPath()));
        ASSERT_TRUE(item.setEnabled(true));
        EXPECT_FALSE(QFileInfo(item.entryPath()).isSymLink());
        EXPECT_TRUE(readAll(item.entryPath()).contains("\nExec=\"/opt/Pebbler.app/bin/pebbler\"\n"));
    }
    EXPECT_EQ(readAll(victim), QByteArray("someone else's\n"));
    EXPECT_FALSE(QFile::exists(elsewhere.filePath(QStringLiteral("made-by-enabling"))));
}

TEST(XdgAutostart, HiddenEntryCountsAsDisabled)
{
    QTemporaryDir config;
    XdgAutostartLoginItem item(QStringLiteral("/usr/bin/pebbler"), config.path());
    write(item.entryPath(), "[Desktop Entry]\nType=Application\nExec=pebbler\nHidden=true\n");
    EXPECT_FALSE(item.isEnabled());
    write(item.entryPath(), "[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(item.isEnabled());
    // Enabling replaces a hidden entry with a live one.
    write(item.entryPath(), "[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
}

TEST(XdgAutostart, ExecQuotesThePathSoNoCharacterChangesTheCommand)
{
    struct Case {
        QString path;
        std::optional<QString> exec;
    };
    for (const Case& c : {
             Case{"/usr/bin/pebbler", QStringLiteral("\"/usr/bin/pebbler\"")},
             Case{"/home/a b/Pebbler.app/bin/pebbler", QStringLiteral("\"/home/a b/Pebbler.app/bin/pebbler\"")},
             Case{"/x/$HOME`id`\"q\"/pebbler", QStringLiteral("\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\\\\\"/pebbler\"")},
             Case{"/x/back\\slash/pebbler", QStringLiteral("\"/x/back\\\\\\\\slash/pebbler\"")},
             Case{"/x/100%/pebbler", QStringLiteral("\"/x/100%%/pebbler\"")},
             Case{"/x/new\nline/pebbler", std::nullopt},
             Case{"relative/pebbler", std::nullopt},
         }) {
        EXPECT_EQ(XdgAutostartLoginItem::execLine(c.path), c.exec) << c.path.toStdString();
    }
}

TEST(XdgAutostart, FailedWriteReportsFailureAndLeavesItDisabled)
{
    QTemporaryDir config;
    // "autostart" is a file, so the folder cannot be made.
    write(config.path() + "/autostart", "not a folder");
    XdgAutostartLoginItem item(QStringLiteral("/usr/bin/pebbler"), config.path());
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgAutostart, ConfigHomeFollowsTheEnvironment)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/somewhere");
    EXPECT_EQ(XdgAutostartLoginItem::defaultConfigHome(), "/tmp/somewhere");
    qputenv("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(XdgAutostartLoginItem::defaultConfigHome(), QDir::homePath() + "/.config");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(XdgAutostartLoginItem::defaultConfigHome(), QDir::homePath() + "/.config");
    if (!saved.isNull())
        qputenv("XDG_CONFIG_HOME", saved);
}
