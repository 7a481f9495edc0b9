#include "ClipItem.h"
#include "Utf8.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

// The history file's byte format: only '"', '\', '/' and the control characters are escaped,
// everything else stays raw UTF-8.
void appendEscaped(std::string& out, const QByteArray& utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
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
}

void appendString(std::string& out, const QString& value)
{
    out.reserve(out.size() + static_cast<size_t>(value.size()) + 2);
    out += '"';
    // A huge text goes through UTF-8 a piece at a time, so it is never held twice more; a piece never
    // ends between the two halves of a surrogate pair.
    constexpr qsizetype kPiece = 64 * 1024;
    for (qsizetype at = 0; at < value.size();) {
        qsizetype length = std::min(kPiece, value.size() - at);
        if (at + length < value.size() && value.at(at + length - 1).isHighSurrogate())
            --length;
        appendEscaped(out, QStringView(value).sliced(at, length).toUtf8());
        at += length;
    }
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

static_assert(ClipJson::readPadding >= simdjson::SIMDJSON_PADDING);

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

// Deeper nesting than any clip needs; it also bounds the recursion that checks an ignored value.
constexpr int kMaxDepth = 1024;

// The reader's text: every character kept (QString::fromUtf8 drops a leading U+FEFF). The bytes
// are valid UTF-8 here: the parser has checked the whole input.
QString decodeUtf8(std::string_view bytes)
{
    return Utf8::decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// A value that starts like null must be exactly null.
error_code readNull(ondemand::value value)
{
    bool isNull = false;
    if (error_code error = value.is_null().get(isNull))
        return error;
    return isNull ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
}

// A value no clip field uses is still read through, so the whole input must be well-formed JSON.
error_code checkValue(ondemand::value value, int depth)
{
    if (depth > kMaxDepth)
        return simdjson::DEPTH_ERROR;
    ondemand::json_type type;
    if (error_code error = value.type().get(type))
        return error;
    switch (type) {
    case ondemand::json_type::array: {
        ondemand::array array;
        if (error_code error = value.get_array().get(array))
            return error;
        for (auto element : array) {
            ondemand::value inner;
            if (error_code error = element.get(inner))
                return error;
            if (error_code error = checkValue(inner, depth + 1))
                return error;
        }
        return simdjson::SUCCESS;
    }
    case ondemand::json_type::object: {
        ondemand::object object;
        if (error_code error = value.get_object().get(object))
            return error;
        for (auto field : object) {
            std::string_view key;
            if (error_code error = field.unescaped_key().get(key))
                return error;
            ondemand::value inner;
            if (error_code error = field.value().get(inner))
                return error;
            if (error_code error = checkValue(inner, depth + 1))
                return error;
        }
        return simdjson::SUCCESS;
    }
    case ondemand::json_type::string: {
        std::string_view text;
        return value.get_string().get(text);
    }
    case ondemand::json_type::number: {
        double number;
        return value.get_double().get(number);
    }
    case ondemand::json_type::boolean: {
        bool flag;
        return value.get_bool().get(flag);
    }
    case ondemand::json_type::null:
        return readNull(value);
    }
    return simdjson::INCORRECT_TYPE;
}

// What one key of a clip object held. When a key appears twice the later pair counts, as in any
// JSON object read into a map.
enum class Slot { Missing, WrongType, Null, Present };

struct StringSlot {
    Slot state = Slot::Missing;
    std::string_view bytes; // unescaped, in the parser's buffer until the next document
};

struct ClipSlots {
    StringSlot strings[11]; // id, text, sourceApp, sourceBundleId, category, then the six optional keys
    Slot times[2] = {Slot::Missing, Slot::Missing};
    double timeValues[2] = {0, 0};
    Slot count = Slot::Missing;
    qint64 countValue = 0;
    Slot flags[3] = {Slot::Missing, Slot::Missing, Slot::Missing};
    bool flagValues[3] = {false, false, false};
};

constexpr std::string_view kStringKeys[11] = {"id",       "text",    "sourceApp",   "sourceBundleId",
                                              "category", "imagePath", "filePath", "ocrText",
                                              "windowTitle", "aiSummary", "imageDimensions"};
constexpr std::string_view kTimeKeys[2] = {"createdAt", "lastCopiedAt"};
constexpr std::string_view kFlagKeys[3] = {"isPinned", "isSecret", "wasCleaned"};

// Reads a value of the wrong type through and reports it as such; a malformed value is an error.
error_code wrongType(ondemand::value value, int depth, Slot& slot)
{
    slot = Slot::WrongType;
    return checkValue(value, depth);
}

error_code readStringSlot(ondemand::value value, ondemand::json_type type, int depth, StringSlot& slot)
{
    if (type == ondemand::json_type::string) {
        slot.state = Slot::Present;
        return value.get_string().get(slot.bytes);
    }
    if (type == ondemand::json_type::null) {
        slot.state = Slot::Null;
        return readNull(value);
    }
    return wrongType(value, depth, slot.state);
}

error_code readTimeSlot(ondemand::value value, ondemand::json_type type, int depth, Slot& slot, double& target)
{
    if (type != ondemand::json_type::number)
        return wrongType(value, depth, slot);
    // Any JSON number, also an integer with more digits than 64 bits hold; one too large for a
    // double is an error of the whole input.
    slot = Slot::Present;
    return value.get_double().get(target);
}

error_code readCountSlot(ondemand::value value, ondemand::json_type type, int depth, Slot& slot, qint64& target)
{
    if (type != ondemand::json_type::number)
        return wrongType(value, depth, slot);
    int64_t whole = 0;
    if (value.get_int64().get(whole) == simdjson::SUCCESS) {
        slot = Slot::Present;
        target = whole;
        return simdjson::SUCCESS;
    }
    // Writers that keep every number as a double write a count as "3.0"; its value is still whole.
    // A count beyond the signed 64-bit range is no count.
    double number = 0;
    if (error_code error = value.get_double().get(number))
        return error;
    const bool whole64 =
        number == std::trunc(number) && number >= -9223372036854775808.0 && number < 9223372036854775808.0;
    slot = whole64 ? Slot::Present : Slot::WrongType;
    if (whole64)
        target = static_cast<qint64>(number);
    return simdjson::SUCCESS;
}

error_code readFlagSlot(ondemand::value value, ondemand::json_type type, int depth, Slot& slot, bool& target)
{
    if (type != ondemand::json_type::boolean)
        return wrongType(value, depth, slot);
    slot = Slot::Present;
    return value.get_bool().get(target);
}

template <size_t N>
int keyIndex(const std::string_view (&keys)[N], std::string_view key)
{
    for (size_t i = 0; i < N; ++i) {
        if (keys[i] == key)
            return static_cast<int>(i);
    }
    return -1;
}

error_code readFields(ondemand::object object, int depth, ClipSlots& fields)
{
    for (auto field : object) {
        std::string_view key;
        if (error_code error = field.unescaped_key().get(key))
            return error;
        ondemand::value value;
        if (error_code error = field.value().get(value))
            return error;
        ondemand::json_type type;
        if (error_code error = value.type().get(type))
            return error;
        error_code error = simdjson::SUCCESS;
        if (const int i = keyIndex(kStringKeys, key); i >= 0)
            error = readStringSlot(value, type, depth, fields.strings[i]);
        else if (const int t = keyIndex(kTimeKeys, key); t >= 0)
            error = readTimeSlot(value, type, depth, fields.times[t], fields.timeValues[t]);
        else if (key == "copyCount")
            error = readCountSlot(value, type, depth, fields.count, fields.countValue);
        else if (const int f = keyIndex(kFlagKeys, key); f >= 0)
            error = readFlagSlot(value, type, depth, fields.flags[f], fields.flagValues[f]);
        else
            error = checkValue(value, depth); // keys other than the clip's are ignored
        if (error)
            return error;
    }
    return simdjson::SUCCESS;
}

// The clip that the fields describe, or nothing when a required key is missing or any key holds a
// value of the wrong type.
std::optional<ClipItem> clipFromFields(const ClipSlots& fields)
{
    for (int i = 0; i < 5; ++i) {
        if (fields.strings[i].state != Slot::Present)
            return std::nullopt;
    }
    for (int i = 5; i < 11; ++i) {
        if (fields.strings[i].state == Slot::WrongType)
            return std::nullopt;
    }
    for (const Slot slot : {fields.times[0], fields.times[1], fields.count, fields.flags[0], fields.flags[1], fields.flags[2]}) {
        if (slot != Slot::Present)
            return std::nullopt;
    }
    ClipItem item;
    item.id = decodeUtf8(fields.strings[0].bytes);
    item.text = decodeUtf8(fields.strings[1].bytes);
    item.sourceApp = decodeUtf8(fields.strings[2].bytes);
    item.sourceBundleId = decodeUtf8(fields.strings[3].bytes);
    item.category = decodeUtf8(fields.strings[4].bytes);
    item.createdAt = fields.timeValues[0];
    item.lastCopiedAt = fields.timeValues[1];
    item.copyCount = fields.countValue;
    item.isPinned = fields.flagValues[0];
    item.isSecret = fields.flagValues[1];
    item.wasCleaned = fields.flagValues[2];
    std::optional<QString>* const optionals[6] = {&item.imagePath, &item.filePath, &item.ocrText,
                                                  &item.windowTitle, &item.aiSummary, &item.imageDimensions};
    for (int i = 0; i < 6; ++i) {
        if (fields.strings[5 + i].state == Slot::Present)
            *optionals[i] = decodeUtf8(fields.strings[5 + i].bytes);
    }
    return item;
}

// One clip object; a malformed input sets `error`, a well-formed object that is no clip gives nothing.
std::optional<ClipItem> readClip(ondemand::value value, int depth, error_code& error)
{
    ondemand::json_type type;
    if ((error = value.type().get(type)))
        return std::nullopt;
    if (type != ondemand::json_type::object)
        return std::nullopt;
    ondemand::object object;
    if ((error = value.get_object().get(object)))
        return std::nullopt;
    ClipSlots fields;
    if ((error = readFields(object, depth + 1, fields)))
        return std::nullopt;
    return clipFromFields(fields);
}

// The input with the padding the parser may read past its end: the caller's own string when its
// capacity has room, else a padded copy.
class PaddedInput {
public:
    // `readable`: how many bytes from the start of `text` may be read.
    PaddedInput(std::string_view text, size_t readable)
    {
        // A leading UTF-8 byte-order mark is no part of the JSON text.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
            readable -= 3;
        }
        if (readable >= text.size() + ClipJson::readPadding) {
            view_ = simdjson::padded_string_view(text.data(), text.size(), readable);
        } else {
            copy_ = simdjson::padded_string(text.data(), text.size());
            view_ = copy_;
        }
    }
    const simdjson::padded_string_view& view() const { return view_; }

private:
    simdjson::padded_string copy_;
    simdjson::padded_string_view view_;
};

// Parses `text` as one JSON value and hands its root to `read`; any error or trailing content fails it.
template <typename Read>
auto parseDocument(std::string_view text, size_t readable, Read&& read)
    -> decltype(read(std::declval<ondemand::value>()))
{
    const PaddedInput input(text, readable);
    ondemand::parser parser;
    ondemand::document document;
    if (parser.iterate(input.view()).get(document))
        return std::nullopt;
    ondemand::value root;
    if (document.get_value().get(root))
        return std::nullopt;
    auto result = read(root);
    if (!result)
        return std::nullopt;
    // Nothing but white space may follow the value.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    return result;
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
        return parseDocument(jsonObject, jsonObject.capacity(), [](ondemand::value root) -> std::optional<ClipItem> {
            error_code error = simdjson::SUCCESS;
            std::optional<ClipItem> item = readClip(root, 0, error);
            return error ? std::nullopt : item;
        });
    } catch (...) {
        return std::nullopt; // memory
    }
}

std::optional<std::vector<ClipItem>> decodeArray(const std::string& jsonArray)
{
    return decodeArray(jsonArray, jsonArray.capacity());
}

std::optional<std::vector<ClipItem>> decodeArray(std::string_view jsonArray, size_t readable)
{
    try {
        return parseDocument(jsonArray, readable, [](ondemand::value root) -> std::optional<std::vector<ClipItem>> {
            ondemand::array array;
            if (root.get_array().get(array))
                return std::nullopt;
            std::vector<ClipItem> items;
            for (auto element : array) {
                ondemand::value value;
                if (element.get(value))
                    return std::nullopt;
                error_code error = simdjson::SUCCESS;
                std::optional<ClipItem> item = readClip(value, 1, error);
                if (error || !item)
                    return std::nullopt;
                items.push_back(std::move(*item));
            }
            return items;
        });
    } catch (...) {
        return std::nullopt; // memory
    }
}

}
