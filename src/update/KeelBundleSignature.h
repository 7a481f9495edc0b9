#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The "same developer" check of a downloaded bundle. A bundle's SIGNATURE file holds, in hex, an
// Ed25519 detached signature over the bundle's manifest: one line per file and symbolic link, sorted by
// path, giving its kind, the SHA-256 of its content (of its target, for a link) and its path.
class KeelBundleSignature {
public:
    static constexpr const char* fileName = "SIGNATURE";

    // Nothing when the bundle holds something that cannot be hashed (an unreadable file, a device or
    // pipe, a name with a line break), since such a bundle cannot be vouched for.
    static std::optional<QByteArray> manifest(const QString& bundlePath);

    // Raw keys: a 64-byte secret key, a 32-byte public key.
    static bool generateKeyPair(QByteArray& secretKey, QByteArray& publicKey);
    static bool sign(const QString& bundlePath, const QByteArray& secretKey, QString* error = nullptr);
    // True only when the files match the manifest the signature covers and it verifies under publicKey.
    static bool verify(const QString& bundlePath, const QByteArray& publicKey);
};
