#include "KeelBundleSignature.h"

#include "platform/files/DataFolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sodium.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// A SIGNATURE file is three short lines; anything much larger is not one.
constexpr qint64 kMaxSignatureFileSize = 4096;
// Version 3 adds the bundle's own folder (path ".") to the list.
const QByteArray kListHeader = "pebbler-signed-bundle 3\n";
// Links are followed this many times at most while judging where one leads.
constexpr int kMaxLinkHops = 40;

struct Entry {
    QByteArray path; // relative to the bundle; "." for the bundle's own folder
    mode_t mode = 0;
    QByteArray line;
    bool leavesBundle = false; // a link that is absolute or leads outside the bundle
};

std::optional<QByteArray> fileHash(const QByteArray& path, const std::atomic<bool>* stop)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A piece at a time, so that a stop is seen within one piece even in a file of gigabytes.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stop && stop->load())
            return std::nullopt;
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), n));
    }
    return hash.result().toHex();
}

std::optional<QByteArray> linkTarget(const QByteArray& path)
{
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    return target;
}

// Whether the link at `relative` (a path below root) leads to a place inside root, following the links
// it meets on the way as the system would, each of them judged below root. A component that does not
// exist is taken as written: only the bundle's owner could later make it. Absolute targets, a ".."
// above root and chains of more than kMaxLinkHops links do not stay inside.
bool staysInside(const QByteArray& root, const QByteArray& relative)
{
    QList<QByteArray> at = relative.split('/');
    // Start in the link's own folder, with the link as the first component to follow.
    QList<QByteArray> ahead{at.takeLast()};
    int hops = 0;
    while (!ahead.isEmpty()) {
        const QByteArray part = ahead.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (at.isEmpty())
                return false;
            at.removeLast();
            continue;
        }
        at.append(part);
        const QByteArray full = root + '/' + at.join('/');
        struct stat info {};
        if (::lstat(full.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            continue;
        if (++hops > kMaxLinkHops)
            return false;
        const auto target = linkTarget(full);
        if (!target || target->startsWith('/'))
            return false;
        at.removeLast();
        ahead = target->split('/') + ahead;
    }
    return true;
}

std::optional<QByteArray> linkHash(const QByteArray& path)
{
    const auto target = linkTarget(path);
    if (!target)
        return std::nullopt;
    return QCryptographicHash::hash(*target, QCryptographicHash::Sha256).toHex();
}

// The names in one folder; nothing when it cannot be listed (a folder we may search but not read would
// otherwise look empty, and whatever it holds would escape the signature).
std::optional<QList<QByteArray>> folderNames(const QByteArray& path)
{
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return std::nullopt;
    QList<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    return names;
}

QByteArray octal(mode_t mode)
{
    return QByteArray::number(mode & 07777, 8).rightJustified(4, '0');
}

// Every folder, file and link below root, depth first; false when any of them cannot be vouched for.
bool walk(const QByteArray& root, const QByteArray& relative, QList<Entry>& entries, const std::atomic<bool>* stop)
{
    const auto names = folderNames(relative.isEmpty() ? root : root + '/' + relative);
    if (!names)
        return false;
    for (const QByteArray& name : *names) {
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        if (path.contains('\n'))
            return false;
        if (path == KeelBundleSignature::fileName)
            continue;
        const QByteArray full = root + '/' + path;
        // lstat, so that a link is judged as a link and never followed out of the bundle.
        struct stat info {};
        if (::lstat(full.constData(), &info) != 0)
            return false;
        Entry entry{path, info.st_mode, {}};
        if (S_ISDIR(info.st_mode)) {
            entry.line = "d " + octal(info.st_mode) + " - " + path + '\n';
            entries.append(entry);
            if (!walk(root, path, entries, stop))
                return false;
            continue;
        }
        std::optional<QByteArray> hash;
        if (S_ISLNK(info.st_mode)) {
            hash = linkHash(full);
            entry.line = "l - ";
            entry.leavesBundle = !staysInside(root, path);
        } else if (S_ISREG(info.st_mode)) {
            hash = fileHash(full, stop);
            entry.line = "f " + octal(info.st_mode) + ' ';
        }
        if (!hash)
            return false;
        entry.line += *hash + ' ' + path + '\n';
        entries.append(entry);
    }
    return true;
}

// The bundle's own folder first (a real folder, not a link to one), then everything below it.
std::optional<QList<Entry>> bundleEntries(const QString& bundlePath, const std::atomic<bool>* stop = nullptr)
{
    const QByteArray root = QFile::encodeName(bundlePath);
    struct stat info {};
    if (::lstat(root.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    QList<Entry> entries{{".", info.st_mode, "d " + octal(info.st_mode) + " - .\n"}};
    if (!walk(root, {}, entries, stop))
        return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

// Why an installed copy of these entries would not be the owner's alone, or would run what the
// signature never saw; nothing when it would not. Installing unpacks every folder as owner-readable,
// writable and searchable and drops the special bits, so a bundle signed otherwise could never verify
// once installed.
std::optional<QString> refusal(const QList<Entry>& entries)
{
    for (const Entry& entry : entries) {
        const QString path = entry.path == "." ? QStringLiteral("the bundle's own folder") : QFile::decodeName(entry.path);
        if (S_ISLNK(entry.mode)) {
            if (entry.leavesBundle)
                return QStringLiteral("the link %1 is absolute or leads outside the bundle").arg(path);
            continue;
        }
        if (entry.mode & (S_IWGRP | S_IWOTH))
            return QStringLiteral("%1 is writable by its group or by others").arg(path);
        if (S_ISDIR(entry.mode) && (entry.mode & S_IRWXU) != S_IRWXU)
            return QStringLiteral("the folder %1 must be readable, writable and searchable by its owner").arg(path);
        if (entry.mode & (S_ISUID | S_ISGID | S_ISVTX))
            return QStringLiteral("%1 has a set-user-id, set-group-id or sticky bit").arg(path);
    }
    return std::nullopt;
}

bool isSignableText(const QByteArray& text)
{
    return !text.isEmpty() && !text.contains('\n') && !text.contains('\r');
}

QByteArray listText(const KeelBundleSignature::Release& release, const QList<Entry>& entries)
{
    QByteArray text = kListHeader + "product " + release.product + "\nversion " + release.version + '\n';
    for (const Entry& entry : entries)
        text += entry.line;
    return text;
}

QString signaturePath(const QString& bundlePath)
{
    return bundlePath + u'/' + QLatin1String(KeelBundleSignature::fileName);
}

// SIGNATURE: "product NAME", "version TEXT" and "signature HEX", a line each.
std::optional<std::pair<KeelBundleSignature::Release, QByteArray>> readSignatureFile(const QString& bundlePath)
{
    const QString path = signaturePath(bundlePath);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || (info.st_mode & (S_IWGRP | S_IWOTH)) || info.st_size > kMaxSignatureFileSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() == 4 && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 3 || !lines[0].startsWith("product ") || !lines[1].startsWith("version ")
        || !lines[2].startsWith("signature "))
        return std::nullopt;
    KeelBundleSignature::Release release{lines[0].mid(8), lines[1].mid(8)};
    const QByteArray hex = lines[2].mid(10);
    const QByteArray signature = QByteArray::fromHex(hex);
    if (!isSignableText(release.product) || !isSignableText(release.version) || signature.size() != crypto_sign_BYTES
        || signature.toHex() != hex.toLower())
        return std::nullopt;
    return std::pair{release, signature};
}

} // namespace

std::optional<QByteArray> KeelBundleSignature::signedList(const QString& bundlePath, const Release& release)
{
    const auto entries = bundleEntries(bundlePath);
    if (!entries || !isSignableText(release.product) || !isSignableText(release.version))
        return std::nullopt;
    return listText(release, *entries);
}

bool KeelBundleSignature::generateKeyPair(QByteArray& secretKey, QByteArray& publicKey)
{
    if (sodium_init() < 0)
        return false;
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    return crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                               reinterpret_cast<unsigned char*>(secretKey.data()))
        == 0;
}

bool KeelBundleSignature::sign(const QString& bundlePath, const QByteArray& secretKey, const Release& release,
                               QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium could not be initialised"));
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return fail(QStringLiteral("the secret key must be %1 bytes").arg(crypto_sign_SECRETKEYBYTES));
    if (!isSignableText(release.product) || !isSignableText(release.version))
        return fail(QStringLiteral("the product and the version must be one line of text each"));
    struct stat top {};
    if (::lstat(QFile::encodeName(bundlePath).constData(), &top) != 0 || !S_ISDIR(top.st_mode))
        return fail(QStringLiteral("%1 is not a folder (a link to one is not signed)").arg(bundlePath));
    const auto entries = bundleEntries(bundlePath);
    if (!entries)
        return fail(QStringLiteral("%1 holds a folder or file that cannot be read, or one that is neither a folder, "
                                   "a file nor a link")
                        .arg(bundlePath));
    if (const auto why = refusal(*entries))
        return fail(*why);

    const QByteArray text = listText(release, *entries);
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(text.constData()), text.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    const QString signatureFile = signaturePath(bundlePath);
    const QByteArray content =
        "product " + release.product + "\nversion " + release.version + "\nsignature " + signature.toHex() + '\n';
    // A new file renamed over the name (a link there is replaced, never written through), 0644 whatever
    // the umask: a SIGNATURE that others may change is refused like any such entry.
    QString why;
    if (!DataFolder::replaceFileAt(signatureFile, content, 0644, &why))
        return fail(QStringLiteral("cannot write %1: %2").arg(signatureFile, why));

    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(publicKey.data()),
                                 reinterpret_cast<const unsigned char*>(secretKey.constData()));
    if (verify(bundlePath, publicKey) != release)
        return fail(QStringLiteral("the signature written to %1 does not verify").arg(signatureFile));
    return true;
}

std::optional<KeelBundleSignature::Release> KeelBundleSignature::verify(const QString& bundlePath,
                                                                        const QByteArray& publicKey,
                                                                        const std::atomic<bool>* stop)
{
    if (sodium_init() < 0 || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    const auto signatureFile = readSignatureFile(bundlePath);
    if (!signatureFile)
        return std::nullopt;
    const auto& [release, signature] = *signatureFile;
    const auto entries = bundleEntries(bundlePath, stop);
    if (!entries || refusal(*entries))
        return std::nullopt;
    const QByteArray text = listText(release, *entries);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                    reinterpret_cast<const unsigned char*>(text.constData()), text.size(),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()))
        != 0)
        return std::nullopt;
    return release;
}
