#include "ClipCategory.h"

#include "model/TextRules.h"

namespace {

// One pass for all six markers, so a huge copy is scanned once rather than six times.
bool containsCodeMarker(QStringView text)
{
    static const QLatin1StringView markers[] = {QLatin1StringView("```"),    QLatin1StringView("func "),
                                                QLatin1StringView("import "), QLatin1StringView("const "),
                                                QLatin1StringView("SELECT "), QLatin1StringView("def ")};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'`' && c != u'f' && c != u'i' && c != u'c' && c != u'S' && c != u'd')
            continue;
        for (QLatin1StringView marker : markers) {
            if (marker.front() == QLatin1Char(char(c)) && text.mid(i).startsWith(marker))
                return true;
        }
    }
    return false;
}

} // namespace

QString clipCategory(const QString& text, bool isSecret)
{
    if (isSecret)
        return QStringLiteral("secret");
    // The prefixes and markers are ASCII and therefore NFC-stable, so plain tests on the normalised
    // text are tests up to canonical equivalence.
    const QString u = TextRules::canonicalForm(TextRules::trimmed(text));
    const bool linkPrefix = u.startsWith(QLatin1String("http://")) || u.startsWith(QLatin1String("https://")) ||
                            u.startsWith(QLatin1String("file://"));
    if (linkPrefix && !u.contains(QLatin1Char('\n')))
        return QStringLiteral("link");
    return containsCodeMarker(u) ? QStringLiteral("code") : QStringLiteral("text");
}
