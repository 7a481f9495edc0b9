#include "Utf8.h"

#include <QStringDecoder>

namespace Utf8 {

namespace {

QStringDecoder keepingDecoder()
{
    return QStringDecoder(QStringConverter::Utf8,
                          QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
}

} // namespace

QString decode(QByteArrayView bytes)
{
    QStringDecoder decoder = keepingDecoder();
    return decoder.decode(bytes);
}

std::optional<QString> decodeStrict(QByteArrayView bytes)
{
    QStringDecoder decoder = keepingDecoder();
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Utf8
