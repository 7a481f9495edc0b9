#include "ClipItem.h"
#include "Utf8.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// The history file's byte format: only '"', '\', '/' and the control characters are escaped,
// everything else stays raw UTF-8.
void appendString(std::string& out, const QString& value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    out.reserve(out.size() + static_cast<size_t>(utf8.size()) + 2);
    out += '"';
    // Runs of bytes that need no escape are copied whole: the history is written after every change.
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* at = run; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != '/')
            continue;
        out.append(run, at);
        run = at + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    out.append(run, end);
    out += '"';
}

// The shortest digits that read back to the same double, always in plain positional notation.
bool appendTime(std::string& out, double value)
{
    if (!std::isfinite(value))
        return false;
    if (value == 0 && std::signbit(value)) {
        // "-0" would read back as the integer zero and lose the sign.
        out += "-0.0";
        return true;
    }
    // The longest fixed form of a finite double (the smallest subnormal) has about 330 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return false;
    out.append(buffer, result.ptr);
    return true;
}

void appendKey(std::string& out, const char* key)
{
    if (out.back() != '{')
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

bool appendObject(std::string& out, const ClipItem& item)
{
    out += '{';
    appendKey(out, "id");
    appendString(out, item.id);
    appendKey(out, "text");
    appendString(out, item.text);
    appendKey(out, "sourceApp");
    appendString(out, item.sourceApp);
    appendKey(out, "sourceBundleId");
    appendString(out, item.sourceBundleId);
    appendKey(out, "createdAt");
    if (!appendTime(out, item.createdAt))
        return false;
    appendKey(out, "lastCopiedAt");
    if (!appendTime(out, item.lastCopiedAt))
        return false;
    appendKey(out, "copyCount");
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, item.copyCount);
    out.append(buffer, result.ptr);
    appendKey(out, "isPinned");
    out += item.isPinned ? "true" : "false";
    appendKey(out, "isSecret");
    out += item.isSecret ? "true" : "false";
    appendKey(out, "wasCleaned");
    out += item.wasCleaned ? "true" : "false";
    appendKey(out, "category");
    appendString(out, item.category);
    const std::pair<const char*, const std::optional<QString>*> optionals[] = {
        {"imagePath", &item.imagePath},     {"filePath", &item.filePath},
        {"ocrText", &item.ocrText},         {"windowTitle", &item.windowTitle},
        {"aiSummary", &item.aiSummary},     {"imageDimensions", &item.imageDimensions},
    };
    for (const auto& [key, value] : optionals) {
        if (*value) {
            appendKey(out, key);
            appendString(out, **value);
        }
    }
    out += '}';
    return true;
}

using Json = nlohmann::json;

bool readString(const Json& object, const char* key, QString& target)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return false;
    const auto& value = found->get_ref<const std::string&>();
    target = Utf8::decode(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
    return true;
}

bool readOptionalString(const Json& object, const char* key, std::optional<QString>& target)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        target.reset();
        return true;
    }
    QString value;
    if (!readString(object, key, value))
        return false;
    target = std::move(value);
    return true;
}

bool readTime(const Json& object, const char* key, double& target)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return false;
    target = found->get<double>();
    // A number too large for a double reads as infinity and could never be written back.
    return std::isfinite(target);
}

bool readCount(const Json& object, const char* key, qint64& target)
{
    const auto found = object.find(key);
    if (found == object.end())
        return false;
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        target = found->get<std::int64_t>();
        return true;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return false;
        target = static_cast<qint64>(value);
        return true;
    }
    // Writers that keep every number as a double write a count as "3.0"; its value is still whole.
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (value != std::trunc(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
            return false;
        target = static_cast<qint64>(value);
        return true;
    }
    return false;
}

bool readBool(const Json& object, const char* key, bool& target)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean())
        return false;
    target = found->get<bool>();
    return true;
}

std::optional<ClipItem> fromJson(const Json& object)
{
    if (!object.is_object())
        return std::nullopt;
    ClipItem item;
    const bool ok = readString(object, "id", item.id) && readString(object, "text", item.text)
        && readString(object, "sourceApp", item.sourceApp)
        && readString(object, "sourceBundleId", item.sourceBundleId)
        && readTime(object, "createdAt", item.createdAt) && readTime(object, "lastCopiedAt", item.lastCopiedAt)
        && readCount(object, "copyCount", item.copyCount) && readBool(object, "isPinned", item.isPinned)
        && readBool(object, "isSecret", item.isSecret) && readBool(object, "wasCleaned", item.wasCleaned)
        && readString(object, "category", item.category)
        && readOptionalString(object, "imagePath", item.imagePath)
        && readOptionalString(object, "filePath", item.filePath)
        && readOptionalString(object, "ocrText", item.ocrText)
        && readOptionalString(object, "windowTitle", item.windowTitle)
        && readOptionalString(object, "aiSummary", item.aiSummary)
        && readOptionalString(object, "imageDimensions", item.imageDimensions);
    if (!ok)
        return std::nullopt;
    return item;
}

// Parse errors come back as a discarded value; anything else thrown (memory) is caught by callers.
Json parse(const std::string& text)
{
    return Json::parse(text, nullptr, false);
}

}

namespace ClipJson {

std::optional<std::string> encode(const ClipItem& item)
{
    std::string out;
    out.reserve(256 + static_cast<size_t>(item.text.size()) * 3 / 2);
    if (!appendObject(out, item))
        return std::nullopt;
    return out;
}

std::optional<std::string> encodeArray(const std::vector<ClipItem>& items)
{
    std::string out = "[";
    for (const ClipItem& item : items) {
        if (out.size() > 1)
            out += ',';
        if (!appendObject(out, item))
            return std::nullopt;
    }
    out += ']';
    return out;
}

std::optional<ClipItem> decode(const std::string& jsonObject)
{
    try {
        const Json parsed = parse(jsonObject);
        if (parsed.is_discarded())
            return std::nullopt;
        return fromJson(parsed);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<ClipItem>> decodeArray(const std::string& jsonArray)
{
    try {
        const Json parsed = parse(jsonArray);
        if (parsed.is_discarded() || !parsed.is_array())
            return std::nullopt;
        std::vector<ClipItem> items;
        items.reserve(parsed.size());
        for (const Json& element : parsed) {
            auto item = fromJson(element);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return items;
    } catch (...) {
        return std::nullopt;
    }
}

}
