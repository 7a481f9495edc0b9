#include "SecretShield.h"

#include "IcuSupport.h"
#include "TextRules.h"

#include <array>
#include <vector>

namespace {

// The vendors' published token prefixes; case-sensitive and unanchored, so a token anywhere counts.
constexpr std::array<std::u16string_view, 8> kPatternTexts = {
    u"sk-[A-Za-z0-9_-]{20,}",
    u"ghp_[A-Za-z0-9]{20,}",
    u"github_pat_[A-Za-z0-9_]{20,}",
    u"xox[baprs]-[A-Za-z0-9-]{18,}",
    u"AIza[A-Za-z0-9_-]{32,}",
    u"AKIA[A-Z0-9]{16}",
    u"-----BEGIN [A-Z ]*PRIVATE KEY-----",
    u"eyJ[A-Za-z0-9_-]{20,}\\.eyJ[A-Za-z0-9_-]{20,}\\.[A-Za-z0-9_-]{20,}",
};

const std::vector<std::unique_ptr<icu::RegexPattern>>& patterns()
{
    static const auto compiled = IcuSupport::compileAll(kPatternTexts);
    return compiled;
}

constexpr qint64 kMinLength = 16;
constexpr qint64 kMaxLength = 12000;

// The hint, the first and last few characters, tells one long token from another; it is shown only
// where it gives away at most a quarter of the text, never most of a password of a dozen characters.
constexpr qint64 kHintHead = 6;
constexpr qint64 kHintTail = 4;
constexpr qint64 kHintedMinLength = 4 * (kHintHead + kHintTail);

}

bool SecretShield::isSensitive(const QString& text, const QString& sourceBundleId, bool passwordManagerCopy)
{
    // Copies from password managers are always secret: known by their identifier, or by their mark.
    if (passwordManagerCopy)
        return true;
    const QString source = sourceBundleId.toLower();
    for (const auto word : {u"1password", u"bitwarden", u"keychain"}) {
        if (source.contains(QStringView(word)))
            return true;
    }
    const QStringView trimmed = TextRules::trimmedView(text);
    // Counting stops just past the upper bound, so a huge text costs no more than a long one.
    const qint64 length = TextRules::graphemeCountUpTo(trimmed, kMaxLength + 1);
    if (length < kMinLength || length > kMaxLength)
        return false;
    // A search stopped by the work limit has not shown the text is free of a token: a false alarm
    // only keeps a text out of the history file, a missed token writes it there.
    for (const auto& pattern : patterns()) {
        if (IcuSupport::find(pattern.get(), trimmed) != IcuSupport::Search::NotFound)
            return true;
    }
    return false;
}

QString SecretShield::maskPreview(const QString& text)
{
    const QStringView trimmed = TextRules::trimmedView(text);
    if (TextRules::graphemeCountUpTo(trimmed, kHintedMinLength) >= kHintedMinLength) {
        return TextRules::graphemePrefix(trimmed, kHintHead) + QStringLiteral("••••••••••••")
            + TextRules::graphemeSuffix(trimmed, kHintTail);
    }
    return QStringLiteral("••••••••");
}
