/*
 * Converts the release manifest between JSON bytes and its structs. Decoding goes from the
 * document to the products object and then entry by entry through
 * KeelProductReleaseInfo::fromJson, and a failure at any level gives nullopt, so callers never see
 * a half-filled manifest. Encoding walks the same levels the other way.
 */
#include "KeelVersionsManifest.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

// A required member must be a string; missing or null is as bad as the wrong type.
std::optional<QString> requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// An optional member may be missing or null, but when present it must still be a string.
bool optionalString(const QJsonObject& object, const QString& key, std::optional<QString>& out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        // Clears what out held before, so that absence never leaves an old value behind.
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

std::optional<KeelProductReleaseInfo> KeelProductReleaseInfo::fromJson(const QJsonObject& object)
{
    KeelProductReleaseInfo info;
    const auto version = requiredString(object, QStringLiteral("version"));
    const auto notes = requiredString(object, QStringLiteral("notes"));
    const auto downloadURL = requiredString(object, QStringLiteral("downloadURL"));
    // optionalString writes straight into info, which is harmless on failure because info is then
    // discarded.
    if (!version || !notes || !downloadURL || !optionalString(object, QStringLiteral("pageURL"), info.pageURL))
        return std::nullopt;
    info.version = *version;
    info.notes = *notes;
    info.downloadURL = *downloadURL;
    return info;
}

QJsonObject KeelProductReleaseInfo::toJson() const
{
    QJsonObject object{
        {QStringLiteral("version"), version},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("downloadURL"), downloadURL},
    };
    // An absent pageURL is left out and not written as null. An empty but present one is written,
    // so decoding gives back an equal value in both cases.
    if (pageURL)
        object.insert(QStringLiteral("pageURL"), *pageURL);
    return object;
}

std::optional<KeelVersionsManifest> KeelVersionsManifest::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Empty input ends here as a parse error, and valid JSON with an array at the top fails the
    // object test.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    KeelVersionsManifest manifest;
    if (!optionalString(root, QStringLiteral("updatedAt"), manifest.updatedAt))
        return std::nullopt;
    const QJsonValue products = root.value(QStringLiteral("products"));
    // A missing "products" is refused, but an empty object is accepted and gives a manifest
    // without entries; the release check then finds no entry for its product and tries its next
    // address.
    if (!products.isObject())
        return std::nullopt;
    const QJsonObject entries = products.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        auto info = KeelProductReleaseInfo::fromJson(it.value().toObject());
        if (!info)
            return std::nullopt;
        manifest.products.insert(it.key(), *info);
    }
    return manifest;
}

QByteArray KeelVersionsManifest::encode() const
{
    QJsonObject entries;
    for (auto it = products.begin(); it != products.end(); ++it)
        entries.insert(it.key(), it.value().toJson());
    QJsonObject root{{QStringLiteral("products"), entries}};
    if (updatedAt)
        root.insert(QStringLiteral("updatedAt"), *updatedAt);
    // QJsonObject keeps its keys sorted, so equal manifests encode to the same bytes whatever the
    // order of insertion.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
