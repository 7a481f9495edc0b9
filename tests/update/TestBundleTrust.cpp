// What a bundle must look like to be signed, to verify and to be unpacked: nothing in it writable by
// anyone but its owner, and no link that leads out of it.
#include "KeelBundleArchive.h"
#include "KeelBundleSignature.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <functional>

namespace {

const KeelBundleSignature::Release kRelease{"pebbler", "2.0"};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

bool link(const QString& bundle, const char* name, const char* target)
{
    const QString path = bundle + u'/' + QLatin1String(name);
    QFile::remove(path);
    return ::symlink(target, QFile::encodeName(path).constData()) == 0;
}

// A SIGNATURE over the bundle's list as it stands, made without the signing tool's refusals: what a
// hostile or careless release step could publish.
bool signWhateverItHolds(const QString& bundle, const QByteArray& secretKey)
{
    const auto list = KeelBundleSignature::signedList(bundle, kRelease);
    if (!list)
        return false;
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(list->constData()), list->size(),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return writeFile(bundle + QStringLiteral("/SIGNATURE"),
                     "product pebbler\nversion 2.0\nsignature "
                         + QByteArray(reinterpret_cast<const char*>(signature), crypto_sign_BYTES).toHex() + '\n');
}

class BundleTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeelBundleSignature::generateKeyPair(secretKey, publicKey));
        bundle = staging.filePath(QStringLiteral("Pebbler.app"));
        makeBundle(bundle, "#!/bin/sh\n");
        ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("program")), "#!/bin/sh\necho not signed\n", 0755));
    }

    QTemporaryDir staging;
    QTemporaryDir outside;
    QString bundle;
    QByteArray secretKey;
    QByteArray publicKey;
};

} // namespace

TEST_F(BundleTrust, WhatOthersCouldChangeOrThatLeadsOutIsNeitherSignedNorVerified)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> change;
        const char* why; // in the signing tool's reason
    };
    const QByteArray outsideProgram = QFile::encodeName(outside.filePath(QStringLiteral("program")));
    const QByteArray climb = "../../../../../../../../../.." + outsideProgram;
    const Case cases[] = {
        {"the bundle's folder open to all", [](const QString& b) { return setMode(b, 0777); }, "writable by its group or by others"},
        {"the bundle's folder open to its group", [](const QString& b) { return setMode(b, 0775); }, "writable by its group"},
        {"a folder open to all", [](const QString& b) { return setMode(b + QStringLiteral("/bin"), 0777); }, "writable"},
        {"a file its group may write", [](const QString& b) { return setMode(b + QStringLiteral("/bin/pebbler"), 0775); }, "writable"},
        {"an absolute link", [&](const QString& b) { return link(b, "bin/pebbler", outsideProgram.constData()); }, "absolute or leads outside"},
        {"a relative link that climbs out", [&](const QString& b) { return link(b, "bin/pebbler", climb.constData()); },
         "absolute or leads outside"},
        {"a link one step above the bundle", [](const QString& b) { return link(b, "bin/pebbler", "../../program"); },
         "absolute or leads outside"},
        // Taken as written, "here/.." is the bundle itself; followed, "here" is the bundle and ".." above it.
        {"a climb through a link to the bundle's own folder",
         [](const QString& b) { return link(b, "here", ".") && link(b, "bin/pebbler", "../here/../program"); },
         "absolute or leads outside"},
        {"a loop of links", [](const QString& b) { return link(b, "a", "b") && link(b, "b", "a"); }, "absolute or leads outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(bundle).removeRecursively();
        makeBundle(bundle, "#!/bin/sh\n");
        ASSERT_TRUE(c.change(bundle));

        QString error;
        EXPECT_FALSE(KeelBundleSignature::sign(bundle, secretKey, kRelease, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.why))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(bundle + QStringLiteral("/SIGNATURE")));

        ASSERT_TRUE(signWhateverItHolds(bundle, secretKey));
        EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), std::nullopt);
    }

    // Links that stay inside, through other links too, are signed and verify; so does the same bundle
    // signed whatever it holds.
    QDir(bundle).removeRecursively();
    makeBundle(bundle, "#!/bin/sh\n");
    ASSERT_TRUE(link(bundle, "here", "."));
    ASSERT_TRUE(link(bundle, "share/resources", "../here/share/pebbler"));
    ASSERT_TRUE(link(bundle, "bin/run", "../share/resources/../../bin/pebbler"));
    ASSERT_TRUE(link(bundle, "bin/not-yet", "../lib/made-later"));
    QString error;
    EXPECT_TRUE(KeelBundleSignature::sign(bundle, secretKey, kRelease, &error)) << error.toStdString();
    EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), kRelease);
    ASSERT_TRUE(signWhateverItHolds(bundle, secretKey));
    EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), kRelease);

    // The bundle's own folder is in the signed list: with its mode changed after signing it no longer
    // matches. A SIGNATURE that others may change does not verify either.
    ASSERT_TRUE(setMode(bundle, 0700));
    EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), std::nullopt);
    ASSERT_TRUE(setMode(bundle, 0755));
    ASSERT_TRUE(setMode(bundle + QStringLiteral("/SIGNATURE"), 0666));
    EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), std::nullopt);
    ASSERT_TRUE(setMode(bundle + QStringLiteral("/SIGNATURE"), 0644));
    EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), kRelease);
}

TEST_F(BundleTrust, SigningReplacesALinkAtSignatureAndNeverWritesThroughIt)
{
    // A SIGNATURE left as a link to a file outside the bundle, and one to a file not there yet.
    const QString victim = outside.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(writeFile(victim, "not the bundle's\n"));
    for (const QString& target : {victim, outside.filePath(QStringLiteral("not-yet"))}) {
        SCOPED_TRACE(target.toStdString());
        ASSERT_TRUE(link(bundle, "SIGNATURE", QFile::encodeName(target).constData()));
        QString error;
        EXPECT_TRUE(KeelBundleSignature::sign(bundle, secretKey, kRelease, &error)) << error.toStdString();
        EXPECT_FALSE(QFileInfo(bundle + QStringLiteral("/SIGNATURE")).isSymLink());
        EXPECT_EQ(modeOf(bundle + QStringLiteral("/SIGNATURE")), 0644u);
        EXPECT_EQ(KeelBundleSignature::verify(bundle, publicKey), kRelease);
    }
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not the bundle's\n"));
    EXPECT_FALSE(QFile::exists(outside.filePath(QStringLiteral("not-yet"))));
}

TEST_F(BundleTrust, NothingUnpackedIsWritableByAnyoneButItsOwnerNorKeepsASpecialBit)
{
    // The umask that makes the writer's own folders group-writable.
    const mode_t umask = ::umask(002);
    const QString zip = staging.filePath(QStringLiteral("release.zip"));
    ASSERT_TRUE(writeZip(zip, {{"Pebbler.app/", {}, 0777, {}},
                               {"Pebbler.app/bin/", {}, 0775, {}},
                               {"Pebbler.app/bin/pebbler", "#!/bin/sh\n", 0777, {}},
                               {"Pebbler.app/bin/helper", "#!/bin/sh\n", 04755, {}},
                               {"Pebbler.app/lib/", {}, 0111, {}},
                               {"Pebbler.app/lib/qt6/", {}, 0711, {}},
                               {"Pebbler.app/share/unlisted/deep/resource", "r", 0666, {}},
                               {"Pebbler.app/lib/link", {}, 0777, "../bin/pebbler"}}));
    QTemporaryDir into;
    const bool extracted = KeelBundleArchive::extract(zip, into.path(), {1 << 20, 100});
    ::umask(umask);
    ASSERT_TRUE(extracted);
    const QString b = into.filePath(QStringLiteral("Pebbler.app"));
    EXPECT_EQ(modeOf(b), 0755u);
    EXPECT_EQ(modeOf(b + QStringLiteral("/bin")), 0755u);
    EXPECT_EQ(modeOf(b + QStringLiteral("/bin/pebbler")), 0755u);
    EXPECT_EQ(modeOf(b + QStringLiteral("/bin/helper")), 0755u);
    // Folders stay listable by their owner, so nothing in them escapes the signature check.
    EXPECT_EQ(modeOf(b + QStringLiteral("/lib")), 0711u);
    EXPECT_EQ(modeOf(b + QStringLiteral("/lib/qt6")), 0711u);
    EXPECT_EQ(modeOf(b + QStringLiteral("/share/unlisted/deep/resource")), 0644u);
    for (const char* folder : {"/share", "/share/unlisted", "/share/unlisted/deep"})
        EXPECT_EQ(modeOf(b + QLatin1String(folder)) & 022, 0u) << folder;
}
