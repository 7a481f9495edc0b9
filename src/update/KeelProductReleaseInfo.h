#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One product's entry in the release manifest.
struct KeelProductReleaseInfo {
    QString version;
    QString notes;
    QString downloadURL;
    std::optional<QString> pageURL; // decoded and never used

    // Nothing when a required member is missing, null or not a string, or an optional one is not a string.
    static std::optional<KeelProductReleaseInfo> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const KeelProductReleaseInfo&, const KeelProductReleaseInfo&) = default;
};
