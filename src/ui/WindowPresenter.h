#pragma once

#include "model/ClipItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The values a clip shows that cost a pass over its whole text. Computed once per change of the clip
// (ClipDisplayCache), never per redraw: a 10 MB clip would otherwise stall every repaint.
struct ClipDisplay {
    QString previewTitle;
    qint64 charCount = 0;
    qint64 lineCount = 1;
    qint64 wordCount = 0;
    qint64 ocrCharCount = 0; // 0 also when there is no recognised text

    static ClipDisplay of(const ClipItem& item);
};

// One filter pill of the search rows.
struct FilterPill {
    QString key;
    QString label;
    QString color; // palette name of the selected state
    qint64 count = 0;
    QString text() const; // "label (count)"
};

// One entry of a clip row's context menu; an empty title is a separator.
struct RowMenuEntry {
    QString title;
    QString action; // "paste", "cleanPaste", "copyReference", "extractText", "pin", "queue", "delete"
    friend bool operator==(const RowMenuEntry&, const RowMenuEntry&) = default;
};

// Pure functions from engine state to what the window shows. Colours are palette names (Palette.h).
class WindowPresenter {
public:
    // Tools strip and footer.
    static QString queueButtonTitle(qsizetype queued);
    static QString queueButtonTint(qsizetype queued);
    static bool queueButtonEnabled(qsizetype queued);
    static QString latchButtonTitle(bool latched);
    static QString latchButtonTint(bool latched);
    static QString statusDotColor(bool spaceLatchActive, bool hasAccessibilityPermission);

    // Search and filter rows. Counts cover the whole history and the queue, never the search.
    static QList<FilterPill> filterPills(const QList<ClipItem>& items, const QStringList& pasteQueueIds);

    // Clip rows.
    static QString quickPasteBadge(int index);                               // "⌘1".."⌘9", else empty
    static int queuePosition(const QString& id, const QStringList& pasteQueueIds); // 1-based, 0 = not queued
    static QString queueBadge(int position);                                  // "Q#3", empty when 0
    static QString queueButtonLabel(int position);                            // "+Q" or "Q#3"
    static bool showsRowCleanButton(const QString& category);
    static QString rowAge(const QString& relativeTime);                       // "· 3m ago"
    static QString rowSizeText(qint64 charCount, qint64 lineCount);           // "· 120 chars · 3 ln"
    static QString rowRecognisedText(qint64 ocrCharCount);                    // "· 🔍 OCR 57 chars" / "· 🖼 Image"
    static QList<RowMenuEntry> rowMenu(const QString& category, bool isPinned, bool isQueued);

    // Inspector.
    enum class InspectorKind { Text, Image, File };
    static InspectorKind inspectorKind(const ClipItem& item, bool imageLoads);
    static QString inspectorInfoLine(const ClipItem& item, const ClipDisplay& display);
    static bool showsTransformGrid(const QString& category);
    static QString copyButtonTitle(const QString& category);
    // What "📋 Copy Text" / "📋 Copy Image Path" puts on the clipboard.
    static QString copyButtonText(const ClipItem& item);
    static QString textViewText(const ClipItem& item);
    static QString recognisedTextPanel(const std::optional<QString>& ocrText);
    // Whether "📋 Copy OCR Text" copies (true) or starts recognition (false).
    static bool canCopyRecognisedText(const std::optional<QString>& ocrText);
    static QString recognisedTextCopiedToast(qint64 charCount);
    static QString fileName(const QString& path);
    // A path or a title as the window shows it: one longer than any real one (a hostile copy can bring
    // megabytes) is cut before anything lays it out, a path in its middle (its folder and its name
    // stay), anything else at its end, each with "…".
    static constexpr qsizetype shownPathLimit = 1024;
    static constexpr qsizetype shownTitleLimit = 256;
    static QString shownPath(const QString& path);
    static QString shownTitle(const QString& title);
};
