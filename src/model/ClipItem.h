#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One clip of the history: a plain value, copied whole between the engine and the window.
struct ClipItem {
    QString id;
    QString text;
    QString sourceApp;
    QString sourceBundleId;
    double createdAt = 0;
    double lastCopiedAt = 0;
    qint64 copyCount = 0;
    bool isPinned = false;
    bool isSecret = false;
    bool wasCleaned = false;
    QString category;
    std::optional<QString> imagePath;
    std::optional<QString> filePath;
    std::optional<QString> ocrText;
    std::optional<QString> windowTitle;
    std::optional<QString> aiSummary;
    std::optional<QString> imageDimensions;

    ClipItem() = default;
    ClipItem(QString id, QString text, QString sourceApp, QString sourceBundleId, double createdAt,
             double lastCopiedAt, qint64 copyCount, bool isPinned, bool isSecret, bool wasCleaned,
             QString category, std::optional<QString> imagePath = std::nullopt,
             std::optional<QString> filePath = std::nullopt, std::optional<QString> ocrText = std::nullopt,
             std::optional<QString> windowTitle = std::nullopt, std::optional<QString> aiSummary = std::nullopt,
             std::optional<QString> imageDimensions = std::nullopt);

    friend bool operator==(const ClipItem&, const ClipItem&) = default;

    // Display values, computed from the current fields.
    QString previewTitle() const;
    qint64 charCount() const;
    qint64 lineCount() const;
    qint64 wordCount() const;
    QString relativeTimeString() const;
    // The same with the clock given, so the age is testable.
    QString relativeTimeString(double now) const;
};

// The name of the file at `path`, a file clip's path: its last component, "/" for the root folder.
// Found from the end, so a path of megabytes is not parsed as a whole.
QString fileNameOf(const QString& path);

// The history file's JSON form of one clip and of a whole list.
namespace ClipJson {
// Compact object in field order, every "/" written as "\/"; nothing when a time is not finite.
std::optional<std::string> encode(const ClipItem& item);
std::optional<ClipItem> decode(const std::string& jsonObject);
std::optional<std::string> encodeArray(const std::vector<ClipItem>& items);
// All or nothing: one bad clip fails the whole array. A leading UTF-8 byte-order mark is skipped.
std::optional<std::vector<ClipItem>> decodeArray(const std::string& jsonArray);
// The parser reads up to this many bytes past the end of the text. The decoders read the text in
// place when that much more is readable (a string's capacity, or `readable` bytes from its start),
// and copy it first otherwise.
inline constexpr size_t readPadding = 64;
std::optional<std::vector<ClipItem>> decodeArray(std::string_view jsonArray, size_t readable);
}
