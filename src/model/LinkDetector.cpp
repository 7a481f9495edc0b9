#include "LinkDetector.h"

#include "IcuSupport.h"

#include <libpsl.h>

namespace {

// Group 1: an address with a scheme. Group 2: a mail address, its top-level label in group 3.
// Group 4: a bare host with optional port and path, its top-level label in group 5.
constexpr std::u16string_view kLinkPattern =
    uR"((?<![\p{L}\p{N}+.\-])((?:[A-Za-z][A-Za-z0-9+.\-]*://|mailto:)[^\s<>"]+))"
    uR"(|(?<![\p{L}\p{N}._%+\-])([A-Za-z0-9._%+\-]+@(?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,61}[\p{L}\p{N}])?\.)+(\p{L}{2,63}))(?![\p{L}\p{N}_\-]))"
    uR"(|(?<![\p{L}\p{N}_@.\-/])((?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,61}[\p{L}\p{N}])?\.)+(\p{L}{2,63})(?![\p{L}\p{N}_\-@])(?::\d{1,5})?(?:[/?#][^\s<>"]*)?))";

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

// Punctuation that ends a sentence is no part of the address before it, nor is a closing bracket
// that opens nowhere inside the address.
QString withoutTrailingPunctuation(QString address)
{
    while (!address.isEmpty()) {
        const QChar last = address.back();
        if (QStringView(u".,;:!?'\"").contains(last)) {
            address.chop(1);
            continue;
        }
        const auto unbalanced = [&](QChar open, QChar close) {
            return last == close && address.count(close) > address.count(open);
        };
        if (unbalanced(u'(', u')') || unbalanced(u'[', u']') || unbalanced(u'{', u'}')) {
            address.chop(1);
            continue;
        }
        break;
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
