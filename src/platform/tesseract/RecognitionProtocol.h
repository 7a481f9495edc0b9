#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// The exchange between Pebbler and its recognition helper over the helper's standard input and output.
// Every field is its byte length in decimal, a line feed and the bytes, so a path or a line may hold
// any character and UTF-8 sequences arrive whole.
//
//   request: <n>\n<path: n bytes>
//   answer:  unreadable\n                                   the file is not an image the helper can read
//            lines <count>\n then <count> fields           one UTF-8 field per recognised line
//
// One request at a time: the helper answers before it reads the next one.
namespace RecognitionProtocol {

// Bounds on what either side accepts; anything larger is a broken peer.
inline constexpr qsizetype maxPathBytes = 64 * 1024;
inline constexpr qsizetype maxAnswerBytes = 8 * 1024 * 1024;

QByteArray encodeRequest(const QString& imagePath);
// `lines` absent: the image could not be read.
QByteArray encodeAnswer(const std::optional<QStringList>& lines);

enum class Parse { Incomplete, Malformed, Complete };

struct RequestParse {
    Parse state = Parse::Incomplete;
    QString imagePath;
    qsizetype consumed = 0;    // bytes of the buffer the complete request took
};
RequestParse parseRequest(const QByteArray& buffer);

struct AnswerParse {
    Parse state = Parse::Incomplete;
    std::optional<QStringList> lines;
    qsizetype consumed = 0;
};
// Lines that are not valid UTF-8 make the answer malformed.
AnswerParse parseAnswer(const QByteArray& buffer);

} // namespace RecognitionProtocol
