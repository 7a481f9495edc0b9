// The check and the install as the user runs them: the installed program (this suite's driver) in a
// folder of the unprivileged user, run as that user, against releases signed by the signing tool.
#include "ChildProcess.h"
#include "KeelBundleSignature.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sodium.h>
#include <sys/stat.h>

namespace {

// The new release's program only records how it was started, next to itself.
const QByteArray kStandIn = "#!/bin/sh\nprintf '%s\\n' \"$@\" \"simulate=${KEEL_SIMULATE_OUT_OF_DATE-unset}\" > "
                            "\"$(dirname \"$0\")/../launched-with\"\n";
// The installed bundle has this folder name too, so expectNothingInstalled can compare the whole
// listing of home with it.
const QString kReleaseName = QStringLiteral("Pebbler.app");
// Tests match this with endsWith, so it has to be the last thing the driver prints when a release
// is refused.
const QString kInstaller = QStringLiteral("status Opened installer download in browser.\n");

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the
// set-user-id, set-group-id and sticky bits, so a comparison with 0755 also fails for a mode such
// as 04755.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Releases are built and signed in staging, while root holds the installed program, its temporary
// folder and its captured output. A test usually calls makeRelease, serveZip and announce, then
// runs the installed program, and ends with expectRelaunched or expectNothingInstalled. The
// installed program learns of a release through the server's manifest and archive, and checks it
// with the public key given on its command line.
class AsUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning());
        keyFile = staging.filePath(QStringLiteral("release.key"));
        // The tool writes the secret key to keyFile and prints the public key on standard output.
        // The latter is trimmed below because it is handed on as a command-line argument.
        const ChildResult key = runChild({QStringLiteral(SIGN_TOOL), QStringLiteral("--generate-key"), keyFile});
        ASSERT_EQ(key.exitCode, 0) << key.err.toStdString();
        publicKey = key.out.trimmed();

        // The running program, installed where every path needs quoting, owned by the user.
        home = root.filePath(QStringLiteral("Apps with 'single' \"double\" $HOME and $(touch pwned)"));
        bundle = home + QStringLiteral("/Pebbler.app");
        program = bundle + QStringLiteral("/bin/pebbler");
        tmp = root.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/bin")));
        ASSERT_TRUE(QDir().mkpath(tmp));
        // A copy, because a successful install replaces it; the original stays as the reference
        // that expectNothingInstalled compares with.
        ASSERT_TRUE(QFile::copy(QStringLiteral(INSTALL_DRIVER), program));
        ASSERT_TRUE(setMode(program, 0755));
        // Handed over once the program is in place. The updater runs as this user and has to swap
        // bundles inside home and unpack inside tmp.
        ASSERT_TRUE(giveToUnprivileged(home));
        ASSERT_TRUE(giveToUnprivileged(tmp));
        // A second copy outside home does the verifying: after an install, program is the shell
        // script from kStandIn and no longer understands --verify.
        driverCopy = root.filePath(QStringLiteral("driver"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(INSTALL_DRIVER), driverCopy));
        ASSERT_TRUE(setMode(driverCopy, 0755));
    }

    // The release step: a bundle made in the staging folder and signed by the tool, named from its
    // parent folder as scripts/sign-bundle documents.
    QString makeRelease(const QString& name, const QString& product, const QString& version)
    {
        const QString release = staging.filePath(name);
        // Looping tests reuse one name, so what an earlier case left there, its SIGNATURE
        // included, must go before the bundle is made again.
        QDir(release).removeRecursively();
        makeBundle(release, kStandIn);
        sign(name, product, version);
        return release;
    }

    void sign(const QString& name, const QString& product, const QString& version)
    {
        // The values travel as positional parameters and are not pasted into the script, so quotes
        // and dollar signs in a name reach the tool unchanged. The word "sh" fills $0, which makes
        // the staging folder $1, the tool $2, the key file $3 and the name $4. Because of exec,
        // the exit code is the tool's own.
        const ChildResult signing = runChild({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                              QStringLiteral("cd \"$1\" && exec \"$2\" \"$3\" \"$4\" \"$5\" \"$6\""),
                                              QStringLiteral("sh"), staging.path(), QStringLiteral(SIGN_TOOL), keyFile,
                                              name, product, version});
        EXPECT_EQ(signing.exitCode, 0) << signing.err.toStdString();
    }

    void serveZip(const QList<ZipEntry>& entries, const QString& path)
    {
        const QString zip = staging.filePath(QStringLiteral("release.zip"));
        QFile::remove(zip);
        ASSERT_TRUE(writeZip(zip, entries));
        server.put(path, readFile(zip));
    }

    // The path is relative to the site and must be the one the archive is served under:
    // "downloads/new.zip" is announced as the site's address followed by "/downloads/new.zip".
    void announce(const QString& version, const QString& path)
    {
        server.put(QStringLiteral("releases/versions.json"), manifestJson(version, server.site() + u'/' + path));
    }

    // Returns while the program is still running. Its output goes to files, so a test can poll
    // output() and act on the server in the middle of an install. TMPDIR points at tmp, which is
    // where leftInTmp looks for remains.
    ChildGroup startInstalled(const QStringList& extra = {}, const QStringList& environment = {})
    {
        ChildGroup::Options options;
        options.stdoutPath = root.filePath(QStringLiteral("driver.out"));
        options.stderrPath = root.filePath(QStringLiteral("driver.err"));
        options.environment = QStringList{QStringLiteral("TMPDIR=") + tmp} + environment;
        return ChildGroup(asUnprivileged(QStringList{program, QStringLiteral("--site"), server.site(),
                                                     QStringLiteral("--public-key"), QString::fromLatin1(publicKey)}
                                         + extra),
                          options);
    }

    QString output() const { return QString::fromUtf8(readFile(root.filePath(QStringLiteral("driver.out")))); }

    // Runs the installed program to its end; its exit status.
    std::optional<int> runInstalled(const QStringList& extra = {}, const QStringList& environment = {})
    {
        // Waits up to 60 seconds. An empty result never equals an expected status, so a comparison
        // such as runInstalled() with 1 also fails when there is no exit status.
        ChildGroup driver = startInstalled(extra, environment);
        EXPECT_TRUE(driver.started());
        return driver.wait(60000);
    }

    // What the user's own check of a bundle on disk says: the signed product and version, or "refused".
    QString verifyAsUser(const QString& path)
    {
        // Run as the unprivileged user so that the file permissions that user meets apply to the
        // check; the test with a folder that cannot be listed depends on this.
        return QString::fromUtf8(runChild(asUnprivileged({driverCopy, QStringLiteral("--verify"), path,
                                                          QString::fromLatin1(publicKey)}))
                                     .out);
    }

    // The new program writes one line for each argument and then the simulation variable, or
    // "unset" if the environment lacks it. The default therefore also shows that a program started
    // with KEEL_SIMULATE_OUT_OF_DATE=1 does not pass the variable on to its successor.
    void expectRelaunched(const QString& version, const QByteArray& startedWith = "--background\nsimulate=unset\n")
    {
        const QString launched = bundle + QStringLiteral("/launched-with");
        // Waits for content and not just for the file: the shell's redirection creates it empty
        // before printf writes to it.
        ASSERT_TRUE(waitFor([&] { return !readFile(launched).isEmpty(); }, 30000))
            << output().toStdString() << readFile(root.filePath(QStringLiteral("driver.err"))).toStdString();
        EXPECT_EQ(readFile(launched), startedWith);
        // The install shell runs detached; let it finish removing the old copy.
        ASSERT_TRUE(waitFor([&] { return QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 1; }, 10000));
        EXPECT_EQ(readFile(program), kStandIn);
        // The new program wrote this file into the bundle after the install. It is not in the
        // signed list, so the verification below would refuse the bundle if it stayed.
        QFile::remove(launched);
        EXPECT_EQ(verifyAsUser(bundle), QStringLiteral("product pebbler\nversion ") + version + u'\n');
        EXPECT_EQ(modeOf(bundle), 0755u);
        // The name of home contains $(touch pwned). A shell that expanded it would create the file
        // in its working directory, so both likely places are looked at.
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("pwned"))));
        EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
        // The install shell removes the unpacked folder once it has swapped the bundles.
        EXPECT_TRUE(waitFor([&] { return leftInTmp().isEmpty(); }, 10000)) << leftInTmp().join(u' ').toStdString();
    }

    // The updater's files in the user's temporary folder.
    QStringList leftInTmp() const
    {
        return QDir(tmp).entryList({QStringLiteral("KeelUpdate*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    void expectNothingInstalled()
    {
        // The program must still be the driver byte for byte, and home must hold the one bundle,
        // with no set-aside or half-copied one next to it.
        EXPECT_EQ(readFile(program), readFile(QStringLiteral(INSTALL_DRIVER)));
        EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{kReleaseName});
        // Looked at without the wait that expectRelaunched allows: no install shell is at work
        // after a refusal, so the folder must be empty of updater files once the program has
        // exited.
        EXPECT_EQ(leftInTmp(), QStringList{});
    }

    LocalHttpServer server;
    ReachableDir staging; // the user checks releases made here
    ReachableDir root;
    QString keyFile;
    QByteArray publicKey;
    QString home;
    QString bundle;
    QString program;
    QString tmp;
    QString driverCopy;
};

} // namespace

TEST_F(AsUser, SignedReleaseReplacesTheRunningBundleAndRelaunchesItWithFreshUpdateState)
{
    // A name that needs quoting, zipped by the zip tool as a release would be.
    const QString name = QStringLiteral("Pebbler 'new' \"9\" $2.app");
    // The version is signed with a leading "v", yet the check at the end expects "version 9.9.9",
    // and the status text shows a single "v". The release's folder name also differs from the
    // installed one, which must stay Pebbler.app.
    makeRelease(name, QStringLiteral("pebbler"), QStringLiteral("v9.9.9"));
    // With -y the zip tool stores links as links. Without it the bundle's library link would be
    // archived as a regular file and no longer match the signed list.
    const ChildResult zip = runChild({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cd \"$1\" && zip -qry release.zip \"$2\""),
                                      QStringLiteral("sh"), staging.path(), name});
    ASSERT_EQ(zip.exitCode, 0) << zip.err.toStdString();
    server.put(QStringLiteral("downloads/Pebbler-9.9.9.zip"), readFile(staging.filePath(QStringLiteral("release.zip"))));
    announce(QStringLiteral("v9.9.9"), QStringLiteral("downloads/Pebbler-9.9.9.zip"));

    // Started simulating; the install script's first line may end it before it has quit on its own.
    const std::optional<int> exit = runInstalled({}, {QStringLiteral("KEEL_SIMULATE_OUT_OF_DATE=1")});
    ASSERT_TRUE(exit.has_value());
    // Zero is the program quitting by itself; 143, which is 128 + 15, is its end by SIGTERM.
    EXPECT_TRUE(*exit == 0 || *exit == 128 + SIGTERM) << *exit;
    EXPECT_TRUE(output().contains(QStringLiteral("status Installing v9.9.9 & relaunching...\n"))) << output().toStdString();
    EXPECT_FALSE(output().contains(QStringLiteral("open "))) << output().toStdString();
    expectRelaunched(QStringLiteral("9.9.9"));
}

TEST_F(AsUser, ACheckDuringTheDownloadThatFindsNothingNewerLeavesLatestInTheInstallText)
{
    const QString release = makeRelease(kReleaseName, QStringLiteral("pebbler"), QStringLiteral("9.9.9"));
    serveZip(treeEntries(release), QStringLiteral("downloads/new.zip"));
    const QString url = server.site() + QStringLiteral("/downloads/new.zip");
    // The first check is told of 9.9.9 and starts the download; the second, made by --recheck, is
    // told of 1.0.0, which is the running version.
    server.putInTurn(QStringLiteral("releases/versions.json"),
                     {manifestJson(QStringLiteral("9.9.9"), url), manifestJson(QStringLiteral("1.0.0"), url)});
    // Held before the program starts, so the download cannot finish ahead of the second check.
    server.hold(QStringLiteral("downloads/new.zip"));

    ChildGroup driver = startInstalled({QStringLiteral("--recheck")});
    ASSERT_TRUE(driver.started());
    // This status proves that the second check is over. Releasing the download earlier would leave
    // it to chance which version the install text sees.
    ASSERT_TRUE(waitFor([&] { return output().contains(QStringLiteral("status Up to date (v1.0.0)\n")); }))
        << output().toStdString();
    server.release(QStringLiteral("downloads/new.zip"));
    ASSERT_TRUE(driver.wait(60000).has_value());
    // The second check left no newer version to name, so the text falls back to "latest", while
    // the 9.9.9 archive already being fetched is still the one installed.
    EXPECT_TRUE(output().contains(QStringLiteral("status Installing vlatest & relaunching...\n"))) << output().toStdString();
    expectRelaunched(QStringLiteral("9.9.9"));
}

TEST_F(AsUser, NothingTheUserCannotReadEscapesTheSignature)
{
    const QString release = makeRelease(kReleaseName, QStringLiteral("pebbler"), QStringLiteral("9.9.9"));
    EXPECT_EQ(verifyAsUser(release), QStringLiteral("product pebbler\nversion 9.9.9\n"));
    // Taken before the folder below is added, so the archive served later holds the genuine files
    // plus just the entries named there.
    const QList<ZipEntry> signedEntries = treeEntries(release);

    // On disk: a signed, empty folder of the release's owner that the user may enter but not list, and
    // then a library put in it, which the program's RUNPATH would load.
    ASSERT_TRUE(QDir().mkpath(release + QStringLiteral("/lib/qt6")));
    ASSERT_TRUE(setMode(release + QStringLiteral("/lib/qt6"), 0711));
    // Signed again so that the empty folder is itself in the signed list; otherwise the refusal
    // below could be put down to an unlisted folder.
    sign(kReleaseName, QStringLiteral("pebbler"), QStringLiteral("9.9.9"));
    ASSERT_TRUE(writeFile(release + QStringLiteral("/lib/qt6/libQt6Core.so.6"), "attacker"));
    EXPECT_EQ(verifyAsUser(release), QStringLiteral("refused\n"));

    // In the archive: the genuine signed files plus such a folder, and a set-user-id program.
    serveZip(signedEntries
                 + QList<ZipEntry>{{"Pebbler.app/lib/qt6/", {}, 0111, {}},
                                   {"Pebbler.app/lib/qt6/libQt6Core.so.6", "attacker", 0644, {}},
                                   {"Pebbler.app/bin/helper", "#!/bin/sh\n", 04755, {}}},
             QStringLiteral("downloads/new.zip"));
    announce(QStringLiteral("9.9.9"), QStringLiteral("downloads/new.zip"));
    EXPECT_EQ(runInstalled(), 1);
    EXPECT_TRUE(output().endsWith(kInstaller)) << output().toStdString();
    // Nothing of the refused release stays behind (test_update_bundle_trust looks at what is unpacked).
    expectNothingInstalled();
}

TEST_F(AsUser, OnlyTheAnnouncedNewerReleaseOfThisProductInstalls)
{
    // The running version is the build's, 1.0.0.
    struct Case {
        const char* name;
        QString product;
        QString signedVersion;
        std::optional<QString> announced; // nothing: the simulated 0.9.9 at the simulated address
    };
    // Each case breaks one rule. Signed 2.0 is newer than the running 1.0.0 but is not the
    // announced 9.9.9, and 9.9.10 is newer than announced, so being newer is not enough: the
    // versions must match. In the last case 0.9.9 does match the simulated announcement but is
    // older than 1.0.0.
    const Case cases[] = {
        {"another product", QStringLiteral("other"), QStringLiteral("9.9.9"), QStringLiteral("9.9.9")},
        {"an older signed release called newer", QStringLiteral("pebbler"), QStringLiteral("2.0"), QStringLiteral("9.9.9")},
        {"a version other than announced", QStringLiteral("pebbler"), QStringLiteral("9.9.10"), QStringLiteral("9.9.9")},
        {"announced but not newer than the running one", QStringLiteral("pebbler"), QStringLiteral("0.9.9"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString release = makeRelease(kReleaseName, c.product, c.signedVersion);
        QStringList environment;
        if (c.announced) {
            serveZip(treeEntries(release), QStringLiteral("downloads/new.zip"));
            announce(*c.announced, QStringLiteral("downloads/new.zip"));
        } else {
            serveZip(treeEntries(release), QStringLiteral("api/download"));
            // The earlier cases left a manifest announcing 9.9.9; without it, the simulated
            // release is the one on offer.
            server.remove(QStringLiteral("releases/versions.json"));
            environment = {QStringLiteral("KEEL_SIMULATE_OUT_OF_DATE=1")};
        }
        EXPECT_EQ(runInstalled({}, environment), 1);
        EXPECT_TRUE(output().endsWith(kInstaller)) << output().toStdString();
        expectNothingInstalled();
    }
}

TEST_F(AsUser, AReleaseZippedOpenToAllInstallsWritableByItsOwnerAlone)
{
    // The signing tool refuses a bundle that others may change.
    const QString release = makeRelease(kReleaseName, QStringLiteral("pebbler"), QStringLiteral("9.9.9"));
    ASSERT_TRUE(setMode(release, 0777));
    const ChildResult refused = runChild({QStringLiteral(SIGN_TOOL), keyFile, release, QStringLiteral("pebbler"), QStringLiteral("9.9.9")});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("writable by its group or by others")) << refused.err.toStdString();
    EXPECT_EQ(verifyAsUser(release), QStringLiteral("refused\n"));

    // Signed as it should be, then opened to all and zipped so: the zip tool records drwxrwxrwx.
    ASSERT_TRUE(setMode(release, 0755));
    // The signature covers folder modes, so it is made at 0755 and the folders are opened
    // afterwards. The archive then records 0777, and the release can verify because unpacking
    // drops write permission for group and others: 0777 without 0022 is 0755.
    sign(kReleaseName, QStringLiteral("pebbler"), QStringLiteral("9.9.9"));
    ASSERT_TRUE(setMode(release, 0777));
    ASSERT_TRUE(setMode(release + QStringLiteral("/bin"), 0777));
    const ChildResult zip = runChild({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cd \"$1\" && zip -qry release.zip \"$2\""),
                                      QStringLiteral("sh"), staging.path(), kReleaseName});
    ASSERT_EQ(zip.exitCode, 0) << zip.err.toStdString();
    server.put(QStringLiteral("downloads/open.zip"), readFile(staging.filePath(QStringLiteral("release.zip"))));
    announce(QStringLiteral("9.9.9"), QStringLiteral("downloads/open.zip"));

    const std::optional<int> exit = runInstalled();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(*exit == 0 || *exit == 128 + SIGTERM) << *exit;
    expectRelaunched(QStringLiteral("9.9.9"));
    // The nested folder was opened as well, so the mode has to be narrowed below the top of the
    // bundle too.
    EXPECT_EQ(modeOf(bundle + QStringLiteral("/bin")), 0755u);

    // So another user can put no program of theirs in the bundle.
    const ChildResult replaced = runChild({QStringLiteral("setpriv"), QStringLiteral("--reuid=4242"), QStringLiteral("--regid=4242"),
                                           QStringLiteral("--clear-groups"), QStringLiteral("mv"), QStringLiteral("--"),
                                           bundle + QStringLiteral("/bin"), bundle + QStringLiteral("/bin.old")});
    // Renaming bin needs write permission on the bundle folder that contains it, which mode 0755
    // gives to the owner alone. Clearing the groups keeps user 4242 from gaining access through an
    // inherited one.
    EXPECT_NE(replaced.exitCode, 0);
    EXPECT_EQ(readFile(program), kStandIn);
}

TEST_F(AsUser, ALinkOutOfTheBundleIsRefusedBySigningAndByVerification)
{
    const QString release = makeRelease(kReleaseName, QStringLiteral("pebbler"), QStringLiteral("9.9.9"));
    const QString elsewhere = staging.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(writeFile(elsewhere, "#!/bin/sh\necho never signed\n", 0755));
    // Both targets name the same file, once absolutely and once relatively: from the release's bin
    // folder, "../.." leads to the staging folder.
    for (const QString& target : {elsewhere, QStringLiteral("../../elsewhere")}) {
        SCOPED_TRACE(target.toStdString());
        // Removes the program on the first pass and the first pass's link on the second; removing
        // a link leaves its target alone.
        ASSERT_TRUE(QFile::remove(release + QStringLiteral("/bin/pebbler")));
        ASSERT_TRUE(QFile::link(target, release + QStringLiteral("/bin/pebbler")));
        // Any earlier signature has to go first, or its presence would hide whether the refused
        // signing wrote one.
        QFile::remove(release + QStringLiteral("/SIGNATURE"));
        const ChildResult signing = runChild({QStringLiteral(SIGN_TOOL), keyFile, release, QStringLiteral("pebbler"), QStringLiteral("9.9.9")});
        EXPECT_NE(signing.exitCode, 0);
        EXPECT_TRUE(signing.err.contains("absolute or leads outside the bundle")) << signing.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(release + QStringLiteral("/SIGNATURE")));

        // A signature made over such a bundle all the same does not verify, on disk or once downloaded.
        const auto list = KeelBundleSignature::signedList(release, {"pebbler", "9.9.9"});
        // The list is built and signed here directly, without the tool's refusal. The signature is
        // thus genuine for this very content, and the refusal below has to come from the link.
        ASSERT_TRUE(list.has_value());
        // The key file holds the secret key as hex text, while libsodium takes raw bytes.
        const QByteArray secretKey = QByteArray::fromHex(readFile(keyFile).trimmed());
        unsigned char signature[crypto_sign_BYTES];
        // No length is asked for, since a detached signature always fills crypto_sign_BYTES, 64
        // bytes, which become 128 hex digits in the SIGNATURE file.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(list->constData()), list->size(),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        ASSERT_TRUE(writeFile(release + QStringLiteral("/SIGNATURE"),
                              "product pebbler\nversion 9.9.9\nsignature "
                                  + QByteArray(reinterpret_cast<const char*>(signature), crypto_sign_BYTES).toHex() + '\n'));
        EXPECT_EQ(verifyAsUser(release), QStringLiteral("refused\n"));

        // The archive is made after SIGNATURE was written, so the download carries the same link
        // and signature that were just refused on disk.
        serveZip(treeEntries(release), QStringLiteral("downloads/new.zip"));
        announce(QStringLiteral("9.9.9"), QStringLiteral("downloads/new.zip"));
        EXPECT_EQ(runInstalled(), 1);
        EXPECT_TRUE(output().endsWith(kInstaller)) << output().toStdString();
        expectNothingInstalled();
    }
}
