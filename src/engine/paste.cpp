#include "PebblerStore.h"

// filled by the operations

void PebblerStore::copyTextToPasteboard(const QString& text, bool markCleaned)
{
    Q_UNUSED(text);
    Q_UNUSED(markCleaned);
}

void PebblerStore::pasteItem(const ClipItem& item, bool cleanFirst)
{
    Q_UNUSED(item);
    Q_UNUSED(cleanFirst);
}

void PebblerStore::synthesizeCommandVToActiveApp(double delay)
{
    Q_UNUSED(delay);
}

void PebblerStore::performCleanPasteHotkey(bool pasteAfter)
{
    Q_UNUSED(pasteAfter);
}

void PebblerStore::applyTransformToItem(const ClipItem& item, const QString& kind, bool pasteImmediately)
{
    Q_UNUSED(item);
    Q_UNUSED(kind);
    Q_UNUSED(pasteImmediately);
}

void PebblerStore::pasteNextFromQueue() {}
