// SecretShield judges every captured text and masks every secret title; a wrong answer either stores a
// secret in the clear or shows it in the list, and a crash loses the capture.
#include "FuzzCheck.h"
#include "model/SecretShield.h"
#include "model/TextRules.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text before the first line feed is the source's bundle identifier, the rest the copied text.
    const QString input = fuzzText(data, size);
    const qsizetype split = input.indexOf(QChar(u'\n'));
    const QString bundleId = split < 0 ? QString() : input.left(split);
    const QString text = split < 0 ? input : input.mid(split + 1);

    const bool sensitive = SecretShield::isSensitive(text, bundleId);
    const QString lowered = bundleId.toLower();
    for (const char* vault : {"1password", "bitwarden", "keychain"}) {
        if (lowered.contains(QLatin1String(vault)))
            FUZZ_CHECK(sensitive);
    }
    if (!sensitive)
        FUZZ_CHECK(!SecretShield::isSensitive(text, QString()));
    // Surrounding white space never decides.
    const QString padded = QStringLiteral("\n \t") + text + QStringLiteral(" \r\n");
    FUZZ_CHECK(SecretShield::isSensitive(padded, bundleId) == sensitive);

    const QString bullets12(12, QChar(0x2022));
    const QString mask = SecretShield::maskPreview(text);
    const QString trimmed = TextRules::trimmed(text);
    if (TextRules::graphemeCount(trimmed) >= 40) {
        // Only the ends of a long secret show, at most a quarter of it; a shorter one shows nothing.
        FUZZ_CHECK(mask == TextRules::graphemePrefix(trimmed, 6) + bullets12 + TextRules::graphemeSuffix(trimmed, 4));
    } else {
        FUZZ_CHECK(mask == QString(8, QChar(0x2022)));
    }
    return 0;
}
