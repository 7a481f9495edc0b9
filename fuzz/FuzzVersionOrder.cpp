// The release check offers an update only when the manifest's version is newer than the running one.
// The comparison must be a strict order on number lists, whatever text a manifest puts in a version,
// and must agree with a model written from the rules: trim "v", "V" and spaces at both ends, split at
// ".", keep the pieces that are a signed 64-bit decimal number, compare with missing numbers as 0.
#include "FuzzCheck.h"
#include "KeelVersion.h"

#include <QStringList>

#include <charconv>
#include <string>
#include <vector>

namespace {

std::vector<long long> modelNumbers(const std::u16string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    const auto strip = [](char16_t c) { return c == u'v' || c == u'V' || c == u' '; };
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    std::vector<long long> numbers;
    size_t start = begin;
    for (size_t i = begin; i <= end; ++i) {
        if (i < end && text[i] != u'.')
            continue;
        const std::u16string piece = text.substr(start, i - start);
        start = i + 1;
        std::string ascii;
        for (char16_t c : piece) {
            if (c > 0x7f)
                break;
            ascii += static_cast<char>(c);
        }
        if (ascii.size() != piece.size() || ascii.empty())
            continue;
        size_t digits = ascii[0] == '+' || ascii[0] == '-' ? 1 : 0;
        if (digits == ascii.size() || ascii.find_first_not_of("0123456789", digits) != std::string::npos)
            continue;
        // from_chars takes a minus sign but no plus sign.
        const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
        long long value = 0;
        const auto [last, error] = std::from_chars(first, ascii.data() + ascii.size(), value);
        if (error == std::errc() && last == ascii.data() + ascii.size())
            numbers.push_back(value);
    }
    return numbers;
}

bool modelNewer(const QString& candidate, const QString& reference)
{
    const auto a = modelNumbers(candidate.toStdU16String());
    const auto b = modelNumbers(reference.toStdU16String());
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const long long x = i < a.size() ? a[i] : 0;
        const long long y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Three versions separated by NUL bytes; each is UTF-8 or, with the first byte odd, raw UTF-16.
    const QString input = fuzzText(data, size);
    QStringList parts = input.split(QChar(u'\0'));
    while (parts.size() < 3)
        parts.append(QString());
    const QString& a = parts[0];
    const QString& b = parts[1];
    const QString& c = parts[2];
    const auto newer = [](const QString& x, const QString& y) { return KeelVersion::isNewer(x, y); };

    FUZZ_CHECK(newer(a, b) == modelNewer(a, b));
    FUZZ_CHECK(!newer(a, a));
    FUZZ_CHECK(!(newer(a, b) && newer(b, a)));
    if (newer(a, b) && newer(b, c))
        FUZZ_CHECK(newer(a, c));
    // Versions neither newer than the other are interchangeable against any third.
    if (!newer(a, b) && !newer(b, a)) {
        FUZZ_CHECK(newer(a, c) == newer(b, c));
        FUZZ_CHECK(newer(c, a) == newer(c, b));
    }

    const QString trimmed = KeelVersion::trimmed(a);
    FUZZ_CHECK(KeelVersion::trimmed(trimmed) == trimmed);
    FUZZ_CHECK(newer(trimmed, b) == newer(a, b) && newer(b, trimmed) == newer(b, a));
    // A trailing ".0" never changes the order: 1.2 and 1.2.0 are the same release.
    const QString padded = trimmed + QStringLiteral(".0");
    FUZZ_CHECK(newer(padded, b) == newer(a, b) && newer(b, padded) == newer(b, a));
    return 0;
}
