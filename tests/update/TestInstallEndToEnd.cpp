#include "ChildProcess.h"
#include "KeelBundleSignature.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The new release's program only records how it was started, next to itself.
const QByteArray kStandIn = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../launched-with\"\n";

} // namespace

TEST(InstallEndToEnd, SignedReleaseReplacesTheRunningBundleAndRelaunchesIt)
{
    QTemporaryDir tmp;
    QTemporaryDir root;
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());

    // The release step: a key pair, a signed bundle whose name needs quoting, zipped by the zip tool.
    QTemporaryDir staging;
    const QString keyFile = staging.filePath(QStringLiteral("release.key"));
    const ChildResult key = runChild({QStringLiteral(SIGN_TOOL), QStringLiteral("--generate-key"), keyFile});
    ASSERT_EQ(key.exitCode, 0) << key.err.toStdString();
    const QByteArray publicKey = key.out.trimmed();
    const QString newName = QStringLiteral("Pebbler 'new' \"9\" $2.app");
    const QString newBundle = staging.filePath(newName);
    makeBundle(newBundle, kStandIn);
    const ChildResult signing = runChild({QStringLiteral(SIGN_TOOL), keyFile, newBundle});
    ASSERT_EQ(signing.exitCode, 0) << signing.err.toStdString();
    const ChildResult zip = runChild({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cd \"$1\" && zip -qry release.zip \"$2\""),
                                      QStringLiteral("sh"), staging.path(), newName});
    ASSERT_EQ(zip.exitCode, 0) << zip.err.toStdString();
    server.put(QStringLiteral("downloads/Pebbler-9.9.9.zip"), readFile(staging.filePath(QStringLiteral("release.zip"))));
    server.put(QStringLiteral("releases/versions.json"),
               manifestJson(QStringLiteral("v9.9.9"), server.site() + QStringLiteral("/downloads/Pebbler-9.9.9.zip")));

    // The running program: this test's driver, installed where every path needs quoting.
    const QString home = root.filePath(QStringLiteral("Apps with 'single' \"double\" $HOME and $(touch pwned)"));
    const QString bundle = home + QStringLiteral("/Pebbler.app");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/bin")));
    const QString program = bundle + QStringLiteral("/bin/pebbler");
    ASSERT_TRUE(QFile::copy(QStringLiteral(INSTALL_DRIVER), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    ChildGroup::Options options;
    options.stdoutPath = tmp.filePath(QStringLiteral("driver.out"));
    options.stderrPath = tmp.filePath(QStringLiteral("driver.err"));
    options.environment = {QStringLiteral("TMPDIR=") + tmp.path()};
    ChildGroup driver({program, QStringLiteral("--site"), server.site(), QStringLiteral("--public-key"),
                       QString::fromLatin1(publicKey)},
                      options);
    ASSERT_TRUE(driver.started());
    // The install script's first line may end the driver before it has quit on its own.
    const std::optional<int> exit = driver.wait(60000);
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(*exit == 0 || *exit == 128 + SIGTERM) << *exit;
    const QString output = QString::fromUtf8(readFile(options.stdoutPath));
    EXPECT_TRUE(output.contains(QStringLiteral("status Installing v9.9.9 & relaunching...\n"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("open "))) << output.toStdString();

    const QString launched = bundle + QStringLiteral("/launched-with");
    ASSERT_TRUE(waitFor([&] { return !readFile(launched).isEmpty(); }, 30000)) << readFile(options.stderrPath).toStdString();
    EXPECT_EQ(readFile(launched), "--background\n");
    // The install shell runs detached, its parent a moment ago the driver; let it finish removing the old copy.
    ASSERT_TRUE(waitFor([&] { return QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 1; }, 10000));
    EXPECT_EQ(readFile(program), kStandIn);
    QFile::remove(launched);
    EXPECT_TRUE(KeelBundleSignature::verify(bundle, QByteArray::fromHex(publicKey))); // exactly the signed release
    // The old bundle was moved aside and removed once the new one stood in its place; nothing else ran.
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("Pebbler.app")});
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}
