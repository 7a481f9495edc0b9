#include "KeelBundleSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// A signature file is 128 hex digits; anything much larger is not one.
constexpr qint64 kMaxSignatureFileSize = 4096;

std::optional<QByteArray> fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

std::optional<QByteArray> linkHash(const QString& path)
{
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
    if (length < 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    return QCryptographicHash::hash(target, QCryptographicHash::Sha256).toHex();
}

bool initSodium()
{
    return sodium_init() >= 0;
}

} // namespace

std::optional<QByteArray> KeelBundleSignature::manifest(const QString& bundlePath)
{
    const QDir bundle(bundlePath);
    QList<std::pair<QByteArray, QByteArray>> lines; // path, whole line
    QDirIterator it(bundlePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray relative = bundle.relativeFilePath(path).toUtf8();
        if (relative.contains('\n'))
            return std::nullopt;
        if (relative == fileName)
            continue;

        // lstat, so that a link is judged as a link and never followed out of the bundle.
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return std::nullopt;
        std::optional<QByteArray> hash;
        QByteArray kind;
        if (S_ISDIR(info.st_mode)) {
            continue;
        } else if (S_ISLNK(info.st_mode)) {
            kind = "l";
            hash = linkHash(path);
        } else if (S_ISREG(info.st_mode)) {
            kind = (info.st_mode & S_IXUSR) ? "x" : "f";
            hash = fileHash(path);
        }
        if (!hash)
            return std::nullopt;
        lines.append({relative, kind + ' ' + *hash + ' ' + relative + '\n'});
    }
    std::sort(lines.begin(), lines.end());
    QByteArray text;
    for (const auto& line : lines)
        text += line.second;
    return text;
}

bool KeelBundleSignature::generateKeyPair(QByteArray& secretKey, QByteArray& publicKey)
{
    if (!initSodium())
        return false;
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    return crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                               reinterpret_cast<unsigned char*>(secretKey.data()))
        == 0;
}

bool KeelBundleSignature::sign(const QString& bundlePath, const QByteArray& secretKey, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!initSodium())
        return fail(QStringLiteral("libsodium could not be initialised"));
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return fail(QStringLiteral("the secret key must be %1 bytes").arg(crypto_sign_SECRETKEYBYTES));
    if (!QFileInfo(bundlePath).isDir())
        return fail(QStringLiteral("%1 is not a folder").arg(bundlePath));
    const auto text = manifest(bundlePath);
    if (!text)
        return fail(QStringLiteral("%1 holds a file that cannot be signed").arg(bundlePath));

    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(text->constData()), text->size(),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    QFile file(QDir(bundlePath).filePath(QString::fromLatin1(fileName)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(signature.toHex() + '\n') < 0
        || !file.flush())
        return fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    return true;
}

bool KeelBundleSignature::verify(const QString& bundlePath, const QByteArray& publicKey)
{
    if (!initSodium() || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    const QString signaturePath = QDir(bundlePath).filePath(QString::fromLatin1(fileName));
    const QFileInfo signatureInfo(signaturePath);
    if (signatureInfo.isSymLink() || !signatureInfo.isFile() || signatureInfo.size() > kMaxSignatureFileSize)
        return false;
    QFile file(signaturePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray hex = file.readAll().trimmed();
    const QByteArray signature = QByteArray::fromHex(hex);
    if (signature.size() != crypto_sign_BYTES || signature.toHex() != hex.toLower())
        return false;
    const auto text = manifest(bundlePath);
    if (!text)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(text->constData()), text->size(),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}
