// The release step's signing tool: makes the key pair and signs a Pebbler.app folder.
#include "KeelBundleSignature.h"
#include "KeelVersion.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// Exit code 2 marks a wrong command line, while 1 means that a correctly given operation failed.
int usage()
{
    std::fputs("usage: pebbler-sign-bundle --generate-key SECRET_KEY_FILE\n"
               "       pebbler-sign-bundle SECRET_KEY_FILE PATH/Pebbler.app PRODUCT VERSION\n"
               "The first form writes a new secret key (hex) and prints the public key to build with\n"
               "(-DPEBBLER_UPDATE_PUBLIC_KEY=...); the second writes the bundle's SIGNATURE for the release\n"
               "of PRODUCT (pebbler) at VERSION (the manifest's version) and checks that it verifies.\n",
               stderr);
    return 2;
}

// NewOnly makes the open fail if the file exists, so a key already in use can't be overwritten.
// The flush brings out write errors that buffering would hide, and the public key is printed only
// after it succeeds. Standard output carries nothing but that key, so a script can capture it.
int generateKey(const QString& secretPath)
{
    QByteArray secretKey;
    QByteArray publicKey;
    if (!KeelBundleSignature::generateKeyPair(secretKey, publicKey)) {
        std::fputs("pebbler-sign-bundle: cannot make a key pair\n", stderr);
        return 1;
    }
    QFile file(secretPath);
    // The secret key is readable by its owner only, from its creation on.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)
        || file.write(secretKey.toHex() + '\n') < 0 || !file.flush()) {
        std::fprintf(stderr, "pebbler-sign-bundle: cannot create %s (it must not exist yet)\n", qPrintable(secretPath));
        return 1;
    }
    std::printf("%s\n", publicKey.toHex().constData());
    return 0;
}

int signBundle(const QString& secretPath, const QString& bundlePath, const QString& product, const QString& version)
{
    QFile file(secretPath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "pebbler-sign-bundle: cannot read %s\n", qPrintable(secretPath));
        return 1;
    }
    QString error;
    // The version is signed as the manifest's check compares it: without a leading or trailing v.
    const KeelBundleSignature::Release release{product.toUtf8(), KeelVersion::trimmed(version).toUtf8()};
    // trimmed() takes off the newline that generateKey put after the hex digits.
    if (!KeelBundleSignature::sign(bundlePath, QByteArray::fromHex(file.readAll().trimmed()), release, &error)) {
        std::fprintf(stderr, "pebbler-sign-bundle: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--generate-key"))
        return generateKey(args[1]);
    // A first argument starting with "--" is never taken for a key file, so a mistyped option ends
    // in the usage text.
    if (args.size() == 4 && !args[0].startsWith(QLatin1String("--")))
        return signBundle(args[0], args[1], args[2], args[3]);
    return usage();
}
