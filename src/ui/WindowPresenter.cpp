/*
 * Works out the captions, colours, counts and cuts that the window shows, as functions that keep
 * no state: the same input gives the same output. Values that need a pass over a clip's text are
 * gathered once by ClipDisplay::of() and handed in as numbers, so the row and info line functions
 * only put strings together. Category strings such as "image" and "file" decide which variant is
 * chosen, and other categories are treated as text. Text of unbounded length, such as a path or
 * window title, is shortened by shownPath() or shownTitle(), both of which rely on wholeCut().
 */
#include "ui/WindowPresenter.h"

#include "model/SecretShield.h"
#include "model/TextRules.h"

ClipDisplay ClipDisplay::of(const ClipItem& item)
{
    ClipDisplay display;
    display.previewTitle = item.previewTitle();
    display.charCount = item.charCount();
    display.lineCount = item.lineCount();
    display.wordCount = item.wordCount();
    // Counted in graphemes, so an emoji made of several code points is one character to the
    // reader.
    display.ocrCharCount = item.ocrText ? TextRules::graphemeCount(*item.ocrText) : 0;
    return display;
}

QString FilterPill::text() const
{
    return label + QStringLiteral(" (") + QString::number(count) + QStringLiteral(")");
}

QString WindowPresenter::queueButtonTitle(qsizetype queued)
{
    return QStringLiteral("📋 Paste Next Queue (") + QString::number(queued) + QStringLiteral(") (⌃⌥V)");
}

QString WindowPresenter::queueButtonTint(qsizetype queued)
{
    return queued > 0 ? QStringLiteral("green") : QStringLiteral("gray");
}

bool WindowPresenter::queueButtonEnabled(qsizetype queued)
{
    return queued > 0;
}

QString WindowPresenter::latchButtonTitle(bool latched)
{
    return latched ? QStringLiteral("␣ Space LATCHED (Click or F3 to Release)") : QStringLiteral("␣ F3 Space Latch: Off");
}

QString WindowPresenter::latchButtonTint(bool latched)
{
    return latched ? QStringLiteral("orange") : QStringLiteral("secondary");
}

// The latch wins over the permission: orange says that it is on, even when the permission is
// missing.
QString WindowPresenter::statusDotColor(bool spaceLatchActive, bool hasAccessibilityPermission)
{
    if (spaceLatchActive)
        return QStringLiteral("orange");
    return hasAccessibilityPermission ? QStringLiteral("green") : QStringLiteral("yellow");
}

// One pass over the history does all the counting. The groups overlap: a pinned, cleaned code clip
// adds one to "all", "pinned", "cleaned" and "code", so the counts do not add up to the total.
QList<FilterPill> WindowPresenter::filterPills(const QList<ClipItem>& items, const QStringList& pasteQueueIds)
{
    qint64 pinned = 0, cleaned = 0, code = 0, link = 0, image = 0, file = 0, secret = 0;
    for (const ClipItem& item : items) {
        // A bool adds 0 or 1, which also holds for the category comparisons below.
        pinned += item.isPinned;
        cleaned += item.wasCleaned;
        secret += item.isSecret;
        code += item.category == QLatin1String("code");
        link += item.category == QLatin1String("link");
        image += item.category == QLatin1String("image");
        file += item.category == QLatin1String("file");
    }
    // The queue's count is the number of ids, whether or not each still has a clip in `items`. The
    // order here is the order of the pills, as syncPills() keeps it.
    return {
        {QStringLiteral("all"), QStringLiteral("All"), QStringLiteral("cyan"), items.size()},
        {QStringLiteral("pinned"), QStringLiteral("★ Pinned"), QStringLiteral("yellow"), pinned},
        {QStringLiteral("queue"), QStringLiteral("📋 Queue"), QStringLiteral("green"), pasteQueueIds.size()},
        {QStringLiteral("cleaned"), QStringLiteral("✨ Cleaned"), QStringLiteral("mint"), cleaned},
        {QStringLiteral("code"), QStringLiteral("💻 Code"), QStringLiteral("orange"), code},
        {QStringLiteral("link"), QStringLiteral("🔗 Links"), QStringLiteral("cyan"), link},
        {QStringLiteral("image"), QStringLiteral("🖼 Images & OCR"), QStringLiteral("purple"), image},
        {QStringLiteral("file"), QStringLiteral("📁 Files"), QStringLiteral("blue"), file},
        {QStringLiteral("secret"), QStringLiteral("🔒 Secrets"), QStringLiteral("pink"), secret},
    };
}

QString WindowPresenter::quickPasteBadge(int index)
{
    // Index 0 gives ⌘1 and index 8 gives ⌘9; from index 9 on there is no single digit left.
    if (index < 0 || index >= 9)
        return {};
    return QStringLiteral("⌘") + QString::number(index + 1);
}

int WindowPresenter::queuePosition(const QString& id, const QStringList& pasteQueueIds)
{
    // indexOf() gives -1 for an id that is not queued, which the added 1 turns into the 0 that
    // queueBadge() and queueButtonLabel() take as "not queued". An id listed twice gets its first
    // place.
    return int(pasteQueueIds.indexOf(id)) + 1;
}

QString WindowPresenter::queueBadge(int position)
{
    return position > 0 ? QStringLiteral("Q#") + QString::number(position) : QString();
}

QString WindowPresenter::queueButtonLabel(int position)
{
    return position > 0 ? queueBadge(position) : QStringLiteral("+Q");
}

bool WindowPresenter::showsRowCleanButton(const QString& category)
{
    return category != QLatin1String("image") && category != QLatin1String("file");
}

QString WindowPresenter::rowAge(const QString& relativeTime)
{
    return QStringLiteral("· ") + relativeTime;
}

QString WindowPresenter::rowSizeText(qint64 charCount, qint64 lineCount)
{
    return QStringLiteral("· ") + QString::number(charCount) + QStringLiteral(" chars · ") + QString::number(lineCount)
        + QStringLiteral(" ln");
}

QString WindowPresenter::rowRecognisedText(qint64 ocrCharCount)
{
    // A count of 0 covers both a missing and an empty recognised text, so either falls through to
    // the plain image label.
    if (ocrCharCount > 0)
        return QStringLiteral("· 🔍 OCR ") + QString::number(ocrCharCount) + QStringLiteral(" chars");
    return QStringLiteral("· 🖼 Image");
}

// The action strings are the contract with WindowModel::perform(). An image gets nine entries, two
// of them separators; other categories get seven.
QList<RowMenuEntry> WindowPresenter::rowMenu(const QString& category, bool isPinned, bool isQueued)
{
    QList<RowMenuEntry> menu{
        {QStringLiteral("⏎ Paste to Active App"), QStringLiteral("paste")},
        {QStringLiteral("✨ Clean & Reflow + Paste"), QStringLiteral("cleanPaste")},
    };
    if (category == QLatin1String("image")) {
        menu.append({QStringLiteral("🤖 Copy Image Path + Vision OCR Reference"), QStringLiteral("copyReference")});
        menu.append({QStringLiteral("🔍 Extract Text via Vision OCR"), QStringLiteral("extractText")});
    }
    menu.append(RowMenuEntry{});
    // Only the title depends on the state. Pin and queue have one action each for both directions,
    // because the store toggles them.
    menu.append({isPinned ? QStringLiteral("☆ Unpin") : QStringLiteral("★ Pin Clip"), QStringLiteral("pin")});
    menu.append({isQueued ? QStringLiteral("Remove from Paste Queue") : QStringLiteral("➕ Add to Sequential Paste Queue"),
                 QStringLiteral("queue")});
    menu.append(RowMenuEntry{});
    menu.append({QStringLiteral("🗑 Delete Clip"), QStringLiteral("delete")});
    return menu;
}

// Text is the fallback: an image whose picture does not load, or a file clip without a path, is
// still shown by its text. `imageLoads` comes from the caller, which keeps file access out of
// here.
WindowPresenter::InspectorKind WindowPresenter::inspectorKind(const ClipItem& item, bool imageLoads)
{
    if (item.category == QLatin1String("image") && item.imagePath && imageLoads)
        return InspectorKind::Image;
    if (item.category == QLatin1String("file") && item.filePath)
        return InspectorKind::File;
    return InspectorKind::Text;
}

QString WindowPresenter::inspectorInfoLine(const ClipItem& item, const ClipDisplay& display)
{
    // The names come from outside and can be of any length, so they are shortened before they join
    // the line.
    QString line = QStringLiteral("Source: ") + shownTitle(item.sourceApp);
    if (item.category == QLatin1String("image")) {
        if (item.windowTitle)
            line += QStringLiteral(" · ") + shownTitle(*item.windowTitle);
        line += QStringLiteral(" · ") + (item.imageDimensions ? *item.imageDimensions : QStringLiteral("Screenshot"));
        // Images stop here, since word and line counts would say nothing about a picture.
        return line;
    }
    // The counts are taken from `display`; asking `item` for them would pass over the whole text
    // again.
    return line + QStringLiteral(" · ") + QString::number(display.wordCount) + QStringLiteral(" words · ")
        + QString::number(display.charCount) + QStringLiteral(" chars · ") + QString::number(display.lineCount)
        + QStringLiteral(" lines");
}

bool WindowPresenter::showsTransformGrid(const QString& category)
{
    return category != QLatin1String("image") && category != QLatin1String("file");
}

QString WindowPresenter::copyButtonTitle(const QString& category)
{
    return category == QLatin1String("image") ? QStringLiteral("📋 Copy Image Path") : QStringLiteral("📋 Copy Text");
}

QString WindowPresenter::copyButtonText(const ClipItem& item)
{
    // Both conditions are needed before the path is dereferenced; an image without one falls back
    // to its text.
    if (item.category == QLatin1String("image") && item.imagePath)
        return *item.imagePath;
    return item.text;
}

QString WindowPresenter::textViewText(const ClipItem& item)
{
    // Masks for display alone: copyButtonText() returns the real text, so the result of this
    // function must not be used for copying.
    if (item.isSecret)
        return SecretShield::maskPreview(item.text)
            + QStringLiteral("\n\n[Secret masked by SecretShield - click Paste or Copy to use]");
    return item.text;
}

QString WindowPresenter::recognisedTextPanel(const std::optional<QString>& ocrText)
{
    // Null means that there is no result yet. An empty result is shown as it is, yet
    // canCopyRecognisedText() refuses it, so the copy button starts recognition again.
    return ocrText ? *ocrText : QStringLiteral("Running Apple Vision OCR on screenshot...");
}

bool WindowPresenter::canCopyRecognisedText(const std::optional<QString>& ocrText)
{
    return ocrText && !ocrText->isEmpty();
}

QString WindowPresenter::recognisedTextCopiedToast(qint64 charCount)
{
    return QStringLiteral("📋 Copied OCR Text (") + QString::number(charCount) + QStringLiteral(" chars)");
}

QString WindowPresenter::fileName(const QString& path)
{
    return shownTitle(fileNameOf(path));
}

namespace {

// Where a cut at `at` (a count of UTF-16 units) keeps surrogate pairs whole: one unit earlier when it
// would split one.
qsizetype wholeCut(const QString& text, qsizetype at)
{
    // The bounds are tested first, because `at` may equal the size, where there is no unit to
    // read. With a pair at units 4 and 5, a cut at 5 becomes 4.
    return at > 0 && at < text.size() && text.at(at).isLowSurrogate() ? at - 1 : at;
}

} // namespace

QString WindowPresenter::shownPath(const QString& path)
{
    if (path.size() <= shownPathLimit)
        return path;
    // For a path of 2000 units the head is 512 and the tail starts at 2000 - 511 = 1489, so 512 +
    // 1 + 511 makes 1024. If unit 1489 is the second half of a pair, the tail starts at 1488 and
    // has 512 units.
    const qsizetype head = wholeCut(path, shownPathLimit / 2);
    const qsizetype tail = path.size() - wholeCut(path, path.size() - (shownPathLimit / 2 - 1));
    return path.left(head) + QStringLiteral("…") + path.right(tail);
}

QString WindowPresenter::shownTitle(const QString& title)
{
    if (title.size() <= shownTitleLimit)
        return title;
    // One unit is kept for the "…": a title of 300 units becomes 255 + 1 = 256, or 255 in all when
    // the cut had to step back before a pair.
    return title.left(wholeCut(title, shownTitleLimit - 1)) + QStringLiteral("…");
}
