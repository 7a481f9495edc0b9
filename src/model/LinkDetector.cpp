#include "LinkDetector.h"

#include "IcuSupport.h"

#include <libpsl.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

// Group 1: an address with a scheme. Group 2: a mail address, its top-level label in group 3.
// Group 4: a bare host with optional port and path, its top-level label in group 5.
// A scheme has no full stop, and a bare host is never followed by "://", so a sentence that ends
// right before an address is not taken into it. Invisible format characters (zero-width spaces and joiners, direction marks,
// U+FEFF) end an address: in scripts without blanks they separate words.
constexpr std::u16string_view kLinkPattern =
    uR"((?<![\p{L}\p{N}+\-])((?:[A-Za-z][A-Za-z0-9+\-]*://|mailto:)[^\s<>"\p{Cf}]+))"
    uR"(|(?<![\p{L}\p{N}._%+\-])([A-Za-z0-9._%+\-]+@(?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,61}[\p{L}\p{N}])?\.)+(\p{L}{2,63}))(?![\p{L}\p{N}_\-]))"
    uR"(|(?<![\p{L}\p{N}_@.\-/])((?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,61}[\p{L}\p{N}])?\.)+(\p{L}{2,63})(?![\p{L}\p{N}_\-@]|://)(?::\d{1,5})?(?:[/?#][^\s<>"\p{Cf}]*)?))";

const icu::RegexPattern* linkPattern()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = IcuSupport::compile(kLinkPattern);
    return pattern.get();
}

// Without the list's "*" rule an unknown label such as "txt" is no suffix.
bool isPublicSuffix(const QString& label)
{
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* builtin = psl_builtin();
        return builtin ? builtin : psl_latest(nullptr);
    }();
    if (!list)
        return false;
    const QByteArray utf8 = label.toLower().toUtf8();
    return psl_is_public_suffix2(list, utf8.constData(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

// Punctuation that ends a sentence is no part of the address before it, nor is a closing bracket or
// quotation mark that opens nowhere inside the address.
QString withoutTrailingPunctuation(QString address)
{
    static constexpr std::u16string_view kSentencePunctuation =
        u".,;:!?'\"\u2026\u3001\u3002\uFF01\uFF0C\uFF1A\uFF1B\uFF1F";
    static constexpr std::pair<char16_t, char16_t> kPairs[] = {
        {u'(', u')'},           {u'[', u']'},           {u'{', u'}'},           {u'\u201C', u'\u201D'},
        {u'\u2018', u'\u2019'}, {u'\u00AB', u'\u00BB'}, {u'\u2039', u'\u203A'}, {u'\u300C', u'\u300D'},
        {u'\u300E', u'\u300F'}, {u'\uFF08', u'\uFF09'},
    };
    while (!address.isEmpty()) {
        const QChar last = address.back();
        if (kSentencePunctuation.find(last.unicode()) != std::u16string_view::npos) {
            address.chop(1);
            continue;
        }
        const bool unopened = std::any_of(std::begin(kPairs), std::end(kPairs), [&](const auto& pair) {
            return last == pair.second && address.count(QChar(pair.second)) > address.count(QChar(pair.first));
        });
        if (!unopened)
            break;
        address.chop(1);
    }
    return address;
}

QString group(icu::RegexMatcher& matcher, int number, const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = matcher.start(number, status);
    const int32_t end = matcher.end(number, status);
    if (U_FAILURE(status) || start < 0)
        return QString();
    return text.sliced(start, end - start);
}

}

QStringList LinkDetector::links(const QString& text)
{
    QStringList found;
    const icu::RegexPattern* pattern = linkPattern();
    if (!pattern)
        return found;
    const icu::UnicodeString input = IcuSupport::alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return found;
    // A text that exhausts the work limit keeps the links found up to there.
    IcuSupport::WorkLimit limit(*matcher, text.size());
    while (matcher->find(status) && U_SUCCESS(status)) {
        if (const QString withScheme = group(*matcher, 1, text); !withScheme.isEmpty()) {
            // An address needs something after its scheme once the punctuation is gone.
            const QString address = withoutTrailingPunctuation(withScheme);
            const qsizetype separator = address.indexOf(QLatin1String("://"));
            const qsizetype rest = separator >= 0 ? separator + 3 : qsizetype(7);
            if (address.size() > rest)
                found.append(address);
        } else if (const QString mail = group(*matcher, 2, text); !mail.isEmpty()) {
            if (isPublicSuffix(group(*matcher, 3, text)))
                found.append(QStringLiteral("mailto:") + mail);
        } else if (const QString host = group(*matcher, 4, text); !host.isEmpty()) {
            if (isPublicSuffix(group(*matcher, 5, text)))
                found.append(QStringLiteral("http://") + withoutTrailingPunctuation(host));
        }
    }
    return found;
}
