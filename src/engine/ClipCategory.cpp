#include "ClipCategory.h"

#include "model/TextRules.h"

namespace {

// One pass for all six markers, so a huge copy is scanned once rather than six times. Each place is
// tested on two characters at once against the markers' first two, so the letters that begin many
// words (c, d, f, i) rarely stop the scan.
bool containsCodeMarker(QStringView text)
{
    static const QLatin1StringView markers[] = {QLatin1StringView("```"),    QLatin1StringView("func "),
                                                QLatin1StringView("import "), QLatin1StringView("const "),
                                                QLatin1StringView("SELECT "), QLatin1StringView("def ")};
    constexpr auto pair = [](char first, char second) { return char32_t(first) | char32_t(second) << 16; };
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const char32_t two = char32_t(units[i]) | char32_t(units[i + 1]) << 16;
        if (two != pair('`', '`') && two != pair('f', 'u') && two != pair('i', 'm') && two != pair('c', 'o')
            && two != pair('S', 'E') && two != pair('d', 'e'))
            continue;
        for (QLatin1StringView marker : markers) {
            if (text.sliced(i).startsWith(marker))
                return true;
        }
    }
    return false;
}

} // namespace

QString clipCategory(const QString& text, bool isSecret, bool inCanonicalForm)
{
    if (isSecret)
        return QStringLiteral("secret");
    // The prefixes and markers are ASCII and therefore NFC-stable, so plain tests on the normalised
    // text are tests up to canonical equivalence.
    // The trimmed text is read in place: a copy of a huge text costs more than the whole test.
    const QStringView trimmed = TextRules::trimmedView(text);
    const QString raw = QString::fromRawData(trimmed.data(), trimmed.size());
    const QString u = inCanonicalForm ? raw : TextRules::canonicalForm(raw);
    const bool linkPrefix = u.startsWith(QLatin1String("http://")) || u.startsWith(QLatin1String("https://")) ||
                            u.startsWith(QLatin1String("file://"));
    if (linkPrefix && !u.contains(QLatin1Char('\n')))
        return QStringLiteral("link");
    return containsCodeMarker(u) ? QStringLiteral("code") : QStringLiteral("text");
}
