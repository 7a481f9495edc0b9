#pragma once

#include "ui/WindowPresenter.h"

#include <QHash>
#include <QString>

// Per-clip display values, recomputed only when a field they are made of changes (text, recognised
// text, summary, category, secret flag). A clip's text is shared
// between the engine's copies of the list, so an unchanged text keeps the same buffer: comparing the
// buffer and its length tells a change without reading a 10 MB text.
class ClipDisplayCache {
public:
    const ClipDisplay& displayFor(const ClipItem& item);
    // Field-by-field equality that compares shared text buffers before their characters.
    static bool sameClip(const ClipItem& a, const ClipItem& b);
    // Drops entries of clips that are no longer in the history.
    void retainOnly(const QList<ClipItem>& items);
    qsizetype size() const { return entries.size(); }
    // How often a clip's values were computed; tells a test or benchmark whether the cache held.
    qint64 computations() const { return computed; }

private:
    struct Key {
        const QChar* text = nullptr;
        qsizetype textSize = 0;
        const QChar* ocr = nullptr;
        qsizetype ocrSize = -1;
        bool isSecret = false;
        QString category;
        std::optional<QString> aiSummary; // an image's title comes from its summary
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        Key key;
        QString text;               // holds the buffer, so its address cannot be reused by another text
        std::optional<QString> ocr; // likewise
        ClipDisplay display;
    };
    static Key keyOf(const ClipItem& item);

    QHash<QString, Entry> entries;
    qint64 computed = 0;
};
