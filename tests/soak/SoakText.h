#pragma once

#include <QString>

// The text of the index-th soak copy: distinct per index, its index readable at characters 5 to 10.
inline QString soakClipText(int index, int bytes)
{
    QString text = QStringLiteral("clip-%1 ").arg(index, 6, 10, QLatin1Char('0'));
    if (text.size() < bytes)
        text += QString(bytes - text.size(), QLatin1Char('x'));
    return text;
}
