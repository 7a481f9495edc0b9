/*
 * Looks up a clip's display values by id and computes them again when a key built from the clip
 * differs from the stored one. Keys hold buffer addresses, so an equal text in a new buffer counts
 * as changed here, while sameClip falls back to comparing characters. After retainOnly the map is
 * no larger than the list passed in.
 */
#include "ui/ClipDisplayCache.h"

#include <QSet>

// Texts of an unchanged clip share their buffer; comparing buffers first spares a pass over a 10 MB text.
static bool sameText(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

static bool sameOptionalText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

bool ClipDisplayCache::sameClip(const ClipItem& a, const ClipItem& b)
{
    return a.id == b.id && sameText(a.text, b.text) && a.sourceApp == b.sourceApp
        && a.sourceBundleId == b.sourceBundleId && a.createdAt == b.createdAt && a.lastCopiedAt == b.lastCopiedAt
        && a.copyCount == b.copyCount && a.isPinned == b.isPinned && a.isSecret == b.isSecret
        && a.wasCleaned == b.wasCleaned && a.category == b.category && a.imagePath == b.imagePath
        && a.filePath == b.filePath && sameOptionalText(a.ocrText, b.ocrText) && a.windowTitle == b.windowTitle
        && a.aiSummary == b.aiSummary && a.imageDimensions == b.imageDimensions;
}

ClipDisplayCache::Key ClipDisplayCache::keyOf(const ClipItem& item)
{
    Key key;
    key.text = item.text.constData();
    key.textSize = item.text.size();
    // Without recognised text ocrSize stays -1, which keeps it distinct from an empty one of size
    // 0.
    if (item.ocrText) {
        key.ocr = item.ocrText->constData();
        key.ocrSize = item.ocrText->size();
    }
    key.isSecret = item.isSecret;
    key.category = item.category;
    key.aiSummary = item.aiSummary;
    return key;
}

const ClipDisplay& ClipDisplayCache::displayFor(const ClipItem& item)
{
    const Key key = keyOf(item);
    auto it = entries.find(item.id);
    if (it != entries.end() && it->key == key)
        return it->display;
    ++computed;
    Entry entry{key, item.text, item.ocrText, ClipDisplay::of(item)};
    // Replaces a stale entry under the same id. The returned reference holds only until the map
    // next changes.
    return entries.insert(item.id, std::move(entry))->display;
}

void ClipDisplayCache::retainOnly(const QList<ClipItem>& items)
{
    // Stale entries may stay while the count fits: with a, b, c cached and b, c, d listed, 3 <= 3
    // leaves a in place.
    if (entries.size() <= items.size())
        return;
    QSet<QString> live;
    live.reserve(items.size());
    for (const ClipItem& item : items)
        live.insert(item.id);
    for (auto it = entries.begin(); it != entries.end();) {
        if (live.contains(it.key()))
            ++it;
        else
            it = entries.erase(it);
    }
}
