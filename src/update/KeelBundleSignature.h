#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

// The "same developer" check of a downloaded bundle. A bundle's SIGNATURE file names the product and
// the version it was released as and holds, in hex, an Ed25519 detached signature over the bundle's
// signed list: those two, then one line for the bundle's own folder (path ".") and one per folder, file
// and symbolic link below it (everything but SIGNATURE), sorted by path, giving its kind, its mode, the
// SHA-256 of its content (of its target, for a link) and its path relative to the bundle.
//
// Signing and verifying both refuse a bundle that would not be its owner's alone once installed or that
// would run what the signature never saw: a folder or file (the bundle's own folder and SIGNATURE
// included) writable by its group or by others, a folder its owner cannot read, write and search, a
// set-user-id, set-group-id or sticky bit, and a link whose target is absolute or leads outside the
// bundle (the links met on the way are followed, each judged inside the bundle).
class KeelBundleSignature {
public:
    static constexpr const char* fileName = "SIGNATURE";

    // What the signature vouches for besides the files. Kept as the signed bytes, so nothing is lost or
    // changed by decoding before they are compared.
    struct Release {
        QByteArray product;
        QByteArray version;
        bool operator==(const Release&) const = default;
    };

    // Nothing when the bundle holds something that cannot be vouched for: a folder that cannot be
    // listed, a file that cannot be read, a device or pipe, a name with a line break, or when the bundle's
    // own folder is a link. (The list of a bundle that signing refuses for its modes or links.)
    static std::optional<QByteArray> signedList(const QString& bundlePath, const Release& release);

    // Raw keys: a 64-byte secret key, a 32-byte public key.
    static bool generateKeyPair(QByteArray& secretKey, QByteArray& publicKey);
    // Writes SIGNATURE, then verifies the bundle with the key's public half; false (with the reason) when
    // the bundle cannot be signed as it is or what was written does not verify.
    static bool sign(const QString& bundlePath, const QByteArray& secretKey, const Release& release,
                     QString* error = nullptr);
    // The release the bundle was signed as, only when everything in it matches the signed list and the
    // signature verifies under publicKey. Once `stop` is set it gives up (nothing) at its next file or
    // piece of one.
    static std::optional<Release> verify(const QString& bundlePath, const QByteArray& publicKey,
                                         const std::atomic<bool>* stop = nullptr);
};
