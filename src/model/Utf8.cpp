#include "Utf8.h"

#include <QStringDecoder>

#include <cstring>

namespace Utf8 {

namespace {

QStringDecoder keepingDecoder()
{
    return QStringDecoder(QStringConverter::Utf8,
                          QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
}

// ASCII is UTF-8 that Latin-1 reads the same, and Qt reads Latin-1 several times faster: most large
// texts (logs, code, data) are ASCII throughout. Eight bytes are tested at a time.
bool isAscii(QByteArrayView bytes)
{
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    for (; at + 8 <= size; at += 8) {
        quint64 word;
        std::memcpy(&word, data + at, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; at < size; ++at) {
        if (static_cast<unsigned char>(data[at]) & 0x80)
            return false;
    }
    return true;
}

} // namespace

QString decode(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder = keepingDecoder();
    return decoder.decode(bytes);
}

std::optional<QString> decodeStrict(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder = keepingDecoder();
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Utf8
