#pragma once

#include "KeelProductReleaseInfo.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The maker's release manifest: one entry per product, keyed by product id.
struct KeelVersionsManifest {
    std::optional<QString> updatedAt; // decoded and never used
    QMap<QString, KeelProductReleaseInfo> products;

    // Strict: one malformed entry of any product rejects the whole document.
    static std::optional<KeelVersionsManifest> decode(const QByteArray& json);
    QByteArray encode() const;

    friend bool operator==(const KeelVersionsManifest&, const KeelVersionsManifest&) = default;
};
