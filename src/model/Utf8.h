#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The one way bytes from outside the program (files, the clipboard, window titles, helper programs)
// become text. Every character is kept: QString::fromUtf8 drops a leading U+FEFF, and a clip that
// starts with one must come back with it.
namespace Utf8 {

// Invalid sequences become U+FFFD.
QString decode(QByteArrayView bytes);
// No text at all when the bytes are not valid UTF-8.
std::optional<QString> decodeStrict(QByteArrayView bytes);

} // namespace Utf8
