#include "PebblerStore.h"

#include "PebblerHUD.h"

#include "model/TextRules.h"

#include <QHash>
#include <QSet>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <vector>

// The lower-cased, decomposed form of each searched field, kept per clip. filteredItems is read at
// every redraw and keystroke, and case-mapping and normalising every field of every clip each time
// would cost far more than the search itself. A key is rebuilt only when its field's text changes.
class SearchIndex {
public:
    static constexpr int fieldCount = 5;

    // Lower-cased with full Unicode case mapping, then in NFD, so that a substring test on two keys is
    // a test up to canonical equivalence (see `contains`).
    static QString key(const QString& text)
    {
        bool ascii = true;
        bool lower = true;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u >= 0x80) {
                ascii = false;
                break;
            }
            if (u >= 'A' && u <= 'Z')
                lower = false;
        }
        if (ascii)
            return lower ? text : text.toLower();

        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        icu::UnicodeString source(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
        icu::UnicodeString lowered(source);
        lowered.toLower(icu::Locale::getRoot());
        const icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(lowered, status) : lowered;
        const icu::UnicodeString& result = U_SUCCESS(status) ? decomposed : lowered;
        return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
    }

    // A match may not end inside a character: "e" must not find the "e" of a decomposed "é", or
    // diacritics would stop counting.
    static bool contains(const QString& haystack, const QString& needle)
    {
        for (qsizetype from = haystack.indexOf(needle); from >= 0; from = haystack.indexOf(needle, from + 1)) {
            const qsizetype end = from + needle.size();
            if (end >= haystack.size())
                return true;
            char32_t next = haystack.at(end).unicode();
            if (QChar::isHighSurrogate(next) && end + 1 < haystack.size())
                next = QChar::surrogateToUcs4(haystack.at(end), haystack.at(end + 1));
            if (!u_hasBinaryProperty(UChar32(next), UCHAR_GRAPHEME_EXTEND))
                return true;
        }
        return false;
    }

    bool matches(const ClipItem& item, const QString& query)
    {
        Entry& entry = entries[item.id];
        const std::array<const QString*, fieldCount> fields = {
            &item.text,
            &item.sourceApp,
            item.ocrText ? &*item.ocrText : nullptr,
            item.windowTitle ? &*item.windowTitle : nullptr,
            item.aiSummary ? &*item.aiSummary : nullptr,
        };
        for (int i = 0; i < fieldCount; ++i) {
            if (!fields[i])
                continue;
            Field& field = entry[i];
            if (!field.built || !sameText(field.source, *fields[i])) {
                field.source = *fields[i];
                field.key = key(field.source);
                field.built = true;
            }
            if (contains(field.key, query))
                return true;
        }
        return false;
    }

    // Drops the keys of clips that left the history, once enough have gathered to be worth a pass.
    void prune(const QList<ClipItem>& items)
    {
        if (entries.size() <= 2 * items.size() + 64)
            return;
        QSet<QString> ids;
        ids.reserve(items.size());
        for (const ClipItem& item : items)
            ids.insert(item.id);
        entries.removeIf([&ids](const auto& entry) { return !ids.contains(entry.key()); });
    }

private:
    struct Field {
        QString source; // the text the key was built from; shares its buffer with the clip
        QString key;
        bool built = false;
    };
    using Entry = std::array<Field, fieldCount>;

    // An unchanged field still shares its buffer with the copy kept here, which makes the usual case
    // a pointer comparison; a changed one has detached.
    static bool sameText(const QString& a, const QString& b)
    {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    }

    QHash<QString, Entry> entries;
};

namespace {

bool passesFilter(const ClipItem& item, const QString& filter, const QSet<QString>& queued)
{
    if (filter == QLatin1String("pinned"))
        return item.isPinned;
    if (filter == QLatin1String("queue"))
        return queued.contains(item.id);
    if (filter == QLatin1String("cleaned"))
        return item.wasCleaned;
    if (filter == QLatin1String("secret"))
        return item.isSecret;
    if (filter == QLatin1String("code") || filter == QLatin1String("link") || filter == QLatin1String("image") ||
        filter == QLatin1String("file"))
        return item.category == filter;
    return true;
}

} // namespace

QList<ClipItem> PebblerStore::filteredItems() const
{
    const QString query = SearchIndex::key(TextRules::trimmed(searchQuery_));
    const QSet<QString> queued = activeFilter_ == QLatin1String("queue")
                                     ? QSet<QString>(pasteQueueIds_.cbegin(), pasteQueueIds_.cend())
                                     : QSet<QString>();
    if (!query.isEmpty() && !searchIndex_)
        searchIndex_ = std::make_shared<SearchIndex>();

    // Clips are large values: collect the matches first and copy each once into a list of the right
    // size, instead of letting the list regrow and copy them again.
    std::vector<const ClipItem*> matched;
    matched.reserve(size_t(items_.size()));
    for (const ClipItem& item : items_) {
        if (!passesFilter(item, activeFilter_, queued))
            continue;
        if (!query.isEmpty() && !searchIndex_->matches(item, query))
            continue;
        matched.push_back(&item);
    }
    if (searchIndex_)
        searchIndex_->prune(items_);

    QList<ClipItem> result;
    result.reserve(qsizetype(matched.size()));
    for (const ClipItem* item : matched)
        result.append(*item);
    return result;
}

std::optional<ClipItem> PebblerStore::selectedItem() const
{
    const QList<ClipItem> list = filteredItems();
    if (list.isEmpty())
        return std::nullopt;
    if (!selectedId_.isEmpty()) {
        for (const ClipItem& item : list) {
            if (item.id == selectedId_)
                return item;
        }
    }
    return list.first();
}

void PebblerStore::moveSelection(int delta)
{
    const QList<ClipItem> list = filteredItems();
    if (list.isEmpty())
        return;
    qsizetype position = -1;
    if (!selectedId_.isEmpty()) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].id == selectedId_) {
                position = i;
                break;
            }
        }
    }
    if (position < 0) {
        setSelectedId(list.first().id);
        return;
    }
    const qsizetype target = std::max<qsizetype>(std::min<qsizetype>(position + delta, list.size() - 1), 0);
    setSelectedId(list[target].id);
}

void PebblerStore::toggleStudioCompactMode()
{
    setIsCompactPopupMode(!isCompactPopupMode_);
    if (onResizeModeRequested)
        onResizeModeRequested(isCompactPopupMode_);
}

QString PebblerStore::statusBarPillText() const
{
    if (spaceLatchActive_)
        return QStringLiteral("␣ LATCHED");
    if (pasteQueueIds_.isEmpty())
        return {};
    return QStringLiteral("Q:") + QString::number(pasteQueueIds_.size());
}

void PebblerStore::togglePin(const QString& id)
{
    QList<ClipItem> list = items_;
    for (ClipItem& item : list) {
        if (item.id != id)
            continue;
        item.isPinned = !item.isPinned;
        const bool pinned = item.isPinned;
        setItems(std::move(list));
        setStatusBanner(pinned ? QStringLiteral("★ Pinned clip") : QStringLiteral("☆ Unpinned clip"));
        saveToDisk();
        return;
    }
}

void PebblerStore::toggleQueue(const QString& id)
{
    QStringList queue = pasteQueueIds_;
    const qsizetype at = queue.indexOf(id);
    // The report below replaces the one before, so emptying the queue here brings no resting text.
    queueBanner_.clear();
    if (at < 0) {
        queue.append(id);
        const qsizetype n = queue.size();
        setPasteQueueIds(std::move(queue));
        queueBanner_ = QStringLiteral("Added as #") + QString::number(n) +
            QStringLiteral(" in Paste Queue (Ctrl+Opt+V to pop & paste)");
    } else {
        queue.removeAt(at);
        const qsizetype n = queue.size();
        setPasteQueueIds(std::move(queue));
        queueBanner_ = QStringLiteral("Removed from Paste Queue (") + QString::number(n) + QStringLiteral(" remaining)");
    }
    setStatusBanner(queueBanner_);
    if (onStatusChanged)
        onStatusChanged();
}

void PebblerStore::deleteItem(const QString& id)
{
    QList<ClipItem> list = items_;
    list.removeIf([&id](const ClipItem& item) { return item.id == id; });
    setItems(std::move(list));
    QStringList queue = pasteQueueIds_;
    queue.removeAll(id);
    setPasteQueueIds(std::move(queue));
    if (selectedId_ == id) {
        const QList<ClipItem> visible = filteredItems();
        setSelectedId(visible.isEmpty() ? QString() : visible.first().id);
    }
    saveToDisk();
    if (onStatusChanged)
        onStatusChanged();
}

void PebblerStore::clearAllUnpinned()
{
    const qsizetype before = items_.size();
    QList<ClipItem> list = items_;
    list.removeIf([](const ClipItem& item) { return !item.isPinned; });
    const qsizetype removed = before - list.size();
    QSet<QString> kept;
    for (const ClipItem& item : list)
        kept.insert(item.id);
    const QString first = list.isEmpty() ? QString() : list.first().id;
    setItems(std::move(list));
    QStringList queue = pasteQueueIds_;
    queue.removeIf([&kept](const QString& id) { return !kept.contains(id); });
    setPasteQueueIds(std::move(queue));
    setSelectedId(first);
    saveToDisk();
    if (onStatusChanged)
        onStatusChanged();
    setStatusBanner(QStringLiteral("Cleared ") + QString::number(removed) + QStringLiteral(" unpinned clip(s)"));
}

void PebblerStore::purgeAllSecretsNow()
{
    const qsizetype before = items_.size();
    QList<ClipItem> list = items_;
    list.removeIf([](const ClipItem& item) { return item.isSecret; });
    const QString n = QString::number(before - list.size());
    setItems(std::move(list));
    saveToDisk();
    setStatusBanner(QStringLiteral("🔒 Purged ") + n + QStringLiteral(" secret clip(s)"));
    PebblerHUD::shared().show(QStringLiteral("🔒 Purged ") + n + QStringLiteral(" Secret Clips"),
                          QStringLiteral("lock.shield.fill"), ToastTint::Pink, 1.15);
}

void PebblerStore::purgeExpiredSecrets()
{
    const double now = currentTime();
    const auto expired = [now](const ClipItem& item) {
        return item.isSecret && !item.isPinned && now - item.lastCopiedAt >= 60.0;
    };
    // The sweep runs every 2.5 s for the life of the process: a pass that finds nothing assigns nothing.
    if (std::none_of(items_.cbegin(), items_.cend(), expired))
        return;
    QList<ClipItem> list = items_;
    const qsizetype removed = list.removeIf(expired);
    setItems(std::move(list));
    setStatusBanner(QStringLiteral("🔒 Auto-purged ") + QString::number(removed) +
                    QStringLiteral(" expired secret(s) from history"));
    saveToDisk();
}
