/*
 * Turns recognition requests and answers into length-prefixed bytes and back. Both parsers work on
 * a buffer that may still be filling: they keep no state between calls and start again from its
 * first byte, so a caller appends what arrives and parses anew while the state is Incomplete. They
 * leave the buffer untouched and report in `consumed` how much a complete message took. Numbers
 * and fields are read by two shared helpers that advance the position only on success.
 */
#include "RecognitionProtocol.h"

#include "Utf8.h"

#include <QFile>

namespace RecognitionProtocol {

namespace {

constexpr QByteArrayView kUnreadable = "unreadable\n";
constexpr QByteArrayView kLines = "lines ";
// Nine digits reach every bound above; more is a broken peer, not a larger number.
constexpr qsizetype kMaxDigits = 9;

void appendField(QByteArray& out, QByteArrayView bytes)
{
    out += QByteArray::number(bytes.size());
    out += '\n';
    out += bytes;
}

// Reads a decimal number ended by a line feed at `pos`; moves `pos` past the line feed.
Parse readNumber(const QByteArray& buffer, qsizetype& pos, qsizetype& value)
{
    value = 0;
    qsizetype digits = 0;
    for (qsizetype i = pos; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (c == '\n') {
            if (digits == 0)
                return Parse::Malformed;
            pos = i + 1;
            return Parse::Complete;
        }
        // The digit count is checked before the multiplication, so the value never exceeds
        // 999999999 and cannot overflow. Leading zeros count as digits too.
        if (c < '0' || c > '9' || ++digits > kMaxDigits)
            return Parse::Malformed;
        value = value * 10 + (c - '0');
    }
    return Parse::Incomplete;
}

// One field at `pos`, at most `limit` bytes long.
Parse readField(const QByteArray& buffer, qsizetype& pos, qsizetype limit, QByteArrayView& field)
{
    qsizetype at = pos;
    qsizetype size = 0;
    if (const Parse p = readNumber(buffer, at, size); p != Parse::Complete)
        return p;
    // Checked before the bytes are awaited, so an oversized length is refused at once instead of
    // being buffered for.
    if (size > limit)
        return Parse::Malformed;
    // With "3\nab", `at` is 2 and two bytes remain of three, so the field is incomplete and `pos`
    // stays put.
    if (buffer.size() - at < size)
        return Parse::Incomplete;
    // A view into `buffer`, valid only while that is unchanged; both parsers convert it to a value
    // of their own before returning.
    field = QByteArrayView(buffer).sliced(at, size);
    pos = at + size;
    return Parse::Complete;
}

} // namespace

QByteArray encodeRequest(const QString& imagePath)
{
    QByteArray out;
    appendField(out, QFile::encodeName(imagePath));
    return out;
}

QByteArray encodeAnswer(const std::optional<QStringList>& lines)
{
    if (!lines)
        return kUnreadable.toByteArray();
    QByteArray out = kLines.toByteArray() + QByteArray::number(lines->size()) + '\n';
    for (const QString& line : *lines)
        appendField(out, line.toUtf8());
    return out;
}

RequestParse parseRequest(const QByteArray& buffer)
{
    RequestParse result;
    qsizetype pos = 0;
    QByteArrayView path;
    result.state = readField(buffer, pos, maxPathBytes, path);
    if (result.state == Parse::Complete) {
        // A NUL would end the path early in system calls that take C strings.
        if (path.isEmpty() || path.contains('\0')) {
            result.state = Parse::Malformed;
            return result;
        }
        result.imagePath = QFile::decodeName(path.toByteArray());
        result.consumed = pos;
    }
    return result;
}

AnswerParse parseAnswer(const QByteArray& buffer)
{
    AnswerParse result;
    if (buffer.size() > maxAnswerBytes) {
        result.state = Parse::Malformed;
        return result;
    }
    const QByteArrayView head = QByteArrayView(buffer).first(std::min(buffer.size(), kUnreadable.size()));
    // An empty or partial buffer such as "unre" also matches and stays Incomplete. Once whole, the
    // answer is Complete with `lines` left unset.
    if (kUnreadable.startsWith(head)) {
        if (head.size() == kUnreadable.size()) {
            result.state = Parse::Complete;
            result.consumed = kUnreadable.size();
        }
        return result;
    }
    const QByteArrayView prefix = QByteArrayView(buffer).first(std::min(buffer.size(), kLines.size()));
    if (!kLines.startsWith(prefix)) {
        result.state = Parse::Malformed;
        return result;
    }
    if (prefix.size() < kLines.size())
        return result;

    qsizetype pos = kLines.size();
    qsizetype count = 0;
    if ((result.state = readNumber(buffer, pos, count)) != Parse::Complete)
        return result;
    // Every line needs at least two bytes ("0\n"), which bounds the count before any line is read.
    if (count > maxAnswerBytes / 2) {
        result.state = Parse::Malformed;
        return result;
    }
    QStringList lines;
    for (qsizetype i = 0; i < count; ++i) {
        QByteArrayView bytes;
        if ((result.state = readField(buffer, pos, maxAnswerBytes, bytes)) != Parse::Complete)
            return result;
        std::optional<QString> line = Utf8::decodeStrict(bytes);
        if (!line) {
            result.state = Parse::Malformed;
            return result;
        }
        lines.append(std::move(*line));
    }
    result.state = Parse::Complete;
    result.lines = std::move(lines);
    result.consumed = pos;
    return result;
}

} // namespace RecognitionProtocol
