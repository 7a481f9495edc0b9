#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Release builds drop assert(); a broken property must still stop the fuzzer with the input saved.
#define FUZZ_CHECK(condition)                                                                          \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);   \
            std::abort();                                                                              \
        }                                                                                              \
    } while (0)

// The first byte picks how the rest becomes a text: UTF-8 as the clipboard usually delivers it, or raw
// UTF-16 code units, which can hold lone surrogates that no UTF-8 decoding produces.
inline QString fuzzText(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    if (data[0] & 1) {
        QString text(length / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < length / 2; ++i)
            text[i] = QChar(char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8)));
        return text;
    }
    return QString::fromUtf8(bytes, length);
}
