/*
 * Puts clips on the pasteboard and, when asked to paste, sends the paste chord to the app in
 * front. Text, whether copied, cleaned or transformed, passes through copyTextToPasteboard, which
 * also updates the history, the selection and the stored data; pasteItem writes images and files
 * directly. Whether a text is secret is settled before it is written and handed along with it,
 * because cleaning can remove what made it recognisable. Each path writes the pasteboard first and
 * requests the chord last, so the target app reads the new content.
 */
#include "PebblerStore.h"

#include "PebblerHUD.h"

#include "model/SecretShield.h"
#include "model/TextRules.h"
#include "model/TextScrubber.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTimer>

#include <cmath>

namespace {

struct Transform {
    QString result;
    QString label;
};

// Pairs the new text with the label shown in the banner and the HUD. An unknown kind is no error:
// the text comes back unchanged under the label "Copied".
Transform runTransform(const QString& kind, const QString& text)
{
    if (kind == QLatin1String("clean-full"))
        return {TextScrubber::cleanFull(text), QStringLiteral("Cleaned & Reflowed")};
    if (kind == QLatin1String("unwrap"))
        return {TextScrubber::unwrapHardLineBreaks(text), QStringLiteral("Unwrapped Hard Line Breaks")};
    if (kind == QLatin1String("ascii"))
        return {TextScrubber::asciifyTypography(TextScrubber::stripInvisibleWatermarks(text)),
                QStringLiteral("Converted to ASCII-Safe (No Emdashes)")};
    if (kind == QLatin1String("strip-md"))
        return {TextScrubber::stripMarkdown(text), QStringLiteral("Stripped Markdown")};
    if (kind == QLatin1String("extract-code"))
        return {TextScrubber::extractCodeBlocks(text), QStringLiteral("Extracted Code Blocks")};
    if (kind == QLatin1String("extract-urls"))
        return {TextScrubber::extractURLs(text), QStringLiteral("Extracted URLs")};
    return {text, QStringLiteral("Copied")};
}

// The clip's PNG file as TIFF bytes, or nothing when the file is gone, unreadable or cannot be encoded.
std::optional<QByteArray> tiffOfImageFile(const QString& path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    QByteArray tiff;
    QBuffer sink(&tiff);
    sink.open(QIODevice::WriteOnly);
    // Writing TIFF depends on a Qt image format plugin. Where none is installed, save returns
    // false and pasteItem falls back to the clip's text.
    if (!image.save(&sink, "TIFF") || tiff.isEmpty())
        return std::nullopt;
    return tiff;
}

} // namespace

// Writes the text, then brings its clip to the front of the history: a clip with a canonically
// equal text is moved and updated, otherwise a new one is made. Copying a text whose clip stands
// fifth with copyCount 3 therefore leaves the list as long as before, with that clip first and its
// count at 4.
void PebblerStore::copyTextToPasteboard(const QString& text, bool markCleaned, bool fromSecret)
{
    const double now = currentTime();
    QList<ClipItem> list = items_;
    qsizetype found = -1;
    for (qsizetype i = 0; i < list.size() && found < 0; ++i) {
        if (TextRules::canonicallyEqual(list[i].text, text))
            found = i;
    }
    // A text made from a secret (cleaned, transformed, copied from a secret clip) is one itself,
    // whatever it looks like now: a cleaned password no longer looks like one.
    const bool secret = fromSecret || (found >= 0 ? list[found].isSecret : SecretShield::isSensitive(text, QString()));
    platform_.pasteboard.writeString(text, secret);
    recordOwnWrite();
    // Remembers which copy was secret, so that pasteboardHoldsSecret still knows it after the clip
    // has left the history.
    if (secret)
        secretChangeCount_ = lastChangeCount;

    ClipItem clip;
    if (found >= 0) {
        // Taking the clip out here is what makes the prepend below a move and not a duplicate. It
        // keeps its id, so queue entries that refer to it stay valid, and also its pin and its own
        // spelling of the text.
        clip = list.takeAt(found);
        clip.lastCopiedAt = now;
        clip.copyCount += 1;
        // Both marks only ever get set here: a later plain copy of the same text clears neither
        // wasCleaned nor isSecret.
        clip.wasCleaned = clip.wasCleaned || markCleaned;
        if (secret && !clip.isSecret) {
            clip.isSecret = true;
            clip.category = classifyCategory(clip.text, true);
        }
    } else {
        clip = ClipItem(newClipId(), text, QString::fromUtf8(productName), QString::fromUtf8(ownBundleId), now, now, 1,
                        false, secret, markCleaned, classifyCategory(text, secret));
    }
    // Read before the move below, which leaves clip without a dependable value.
    const QString id = clip.id;
    list.prepend(std::move(clip));
    setItems(std::move(list));
    setSelectedId(id);
    saveToDisk();
}

void PebblerStore::pasteItem(const ClipItem& item, bool cleanFirst)
{
    std::optional<QByteArray> tiff;
    if (item.category == QLatin1String("image") && item.imagePath)
        tiff = tiffOfImageFile(*item.imagePath);

    if (tiff) {
        platform_.pasteboard.writeTIFF(*tiff);
        recordOwnWrite();
    } else if (item.category == QLatin1String("file") && item.filePath) {
        platform_.pasteboard.writeFileURL(QUrl::fromLocalFile(*item.filePath));
        recordOwnWrite();
    } else {
        // Also an image or file clip whose file is unusable: it is pasted as its label text.
        const QString text = cleanFirst ? TextScrubber::cleanFull(item.text) : item.text;
        copyTextToPasteboard(text, cleanFirst || item.wasCleaned, item.isSecret);
    }

    // Order matters: our window has to give way and the earlier app come to the front before the
    // chord is posted, or the keystroke would land in the wrong window. The 0.06 s delay gives
    // both requests time to take effect.
    if (onHideWindowRequested)
        onHideWindowRequested();
    if (previousActiveApp && !platform_.workspace.isTerminated(*previousActiveApp))
        platform_.workspace.activate(*previousActiveApp);
    synthesizeCommandVToActiveApp(0.06);
}

// Without the accessibility permission no chord is posted; the content stays on the pasteboard and
// the user is told to paste by hand. The permission is asked for anew at each call, so a change
// takes effect without a restart. The delay is rounded up to whole milliseconds, so 0.06 s gives
// 60 and 0.0605 s gives 61, and a negative one counts as zero.
void PebblerStore::synthesizeCommandVToActiveApp(double delay)
{
    const bool trusted = platform_.permissions.isAccessibilityTrusted();
    setHasAccessibilityPermission(trusted);
    if (trusted) {
        // A precise timer: a coarse one may fire up to 5 % early, and the chord must wait the full
        // delay for the hide and the re-activation to take effect. Bound to the store, so a chord
        // still pending when the store goes is dropped.
        const int ms = int(std::ceil(std::max(0.0, delay) * 1000.0));
        QTimer::singleShot(ms, Qt::PreciseTimer, this, [this] { platform_.keyEvents.postPasteChord(); });
        return;
    }
    setStatusBanner(QStringLiteral("📋 Copied to clipboard! Grant Accessibility permission above for automatic ⌘V paste."));
    PebblerHUD::shared().show(QStringLiteral("📋 Copied to Clipboard (Grant Accessibility in Pebbler for auto-⌘V)"),
                          QStringLiteral("hand.raised.fill"), ToastTint::Yellow, 2.2);
}

// Whether the clipboard's copy (whose text is `text`) is a secret: its owner marks it so, or the
// capture judged this very copy secret (also once the clip has expired, as long as the copy is
// still there), or it is one by the test the capture makes.
bool PebblerStore::pasteboardHoldsSecret(const QString& text)
{
    Pasteboard& pasteboard = platform_.pasteboard;
    // The change count moves on with every new pasteboard content, so an equal count means the
    // secret copy is still the current one.
    if (pasteboard.isPasswordManagerCopy() || pasteboard.changeCount() == secretChangeCount_)
        return true;
    const std::optional<RunningApp> app = platform_.workspace.frontmostApplication();
    return SecretShield::isSensitive(text, app ? app->bundleId : QString());
}

void PebblerStore::performCleanPasteHotkey(bool pasteAfter)
{
    QString text;
    bool fromSecret = false;
    // The selected clip stands in only when the pasteboard offers no text at all. A text that is
    // present but empty does not fall back to it and ends in the "empty" notice.
    if (const std::optional<QString> onPasteboard = platform_.pasteboard.string()) {
        text = *onPasteboard;
        fromSecret = pasteboardHoldsSecret(text);
    } else if (const std::optional<ClipItem> selected = selectedItem()) {
        text = selected->text;
        fromSecret = selected->isSecret;
    }
    if (text.isEmpty()) {
        PebblerHUD::shared().show(QStringLiteral("Clipboard is empty"), QStringLiteral("exclamationmark.triangle.fill"),
                              ToastTint::Orange, 1.15);
        return;
    }

    const QString cleaned = TextScrubber::cleanFull(text);
    const bool unchanged = TextRules::canonicallyEqual(cleaned, text);
    // Copied even when cleaning changed nothing, so the clip is still marked as cleaned and moves
    // to the front.
    copyTextToPasteboard(cleaned, true, fromSecret);
    if (!pasteAfter) {
        PebblerHUD::shared().show(unchanged ? QStringLiteral("✨ Clipboard Already Clean")
                                        : QStringLiteral("✨ Clipboard Scrubbed In-Place"),
                              QStringLiteral("wand.and.stars"), ToastTint::Mint, 1.15);
        return;
    }
    PebblerHUD::shared().show(unchanged ? QStringLiteral("✨ Clean Paste (Already Clean)")
                                    : QStringLiteral("✨ Clean Paste (Reflowed & ASCII-Safe)"),
                          QStringLiteral("sparkles"), ToastTint::Cyan, 1.15);
    synthesizeCommandVToActiveApp();
}

// Rewrites the clip in place first, so that copyTextToPasteboard then finds it by its new text and
// moves it instead of adding a second clip. If the clip has left the history meanwhile, the loop
// changes nothing and the copy alone brings the result in.
void PebblerStore::applyTransformToItem(const ClipItem& item, const QString& kind, bool pasteImmediately)
{
    const Transform transform = runTransform(kind, item.text);

    QList<ClipItem> list = items_;
    for (ClipItem& clip : list) {
        if (clip.id != item.id)
            continue;
        clip.text = transform.result;
        clip.wasCleaned = true;
        clip.lastCopiedAt = currentTime();
        clip.category = classifyCategory(transform.result, clip.isSecret);
        setItems(std::move(list));
        // The loop must end here, because the list it walks has just been moved away.
        break;
    }

    copyTextToPasteboard(transform.result, true, item.isSecret);
    setStatusBanner(QStringLiteral("✨ ") + transform.label + QStringLiteral(" (") +
                    QString::number(TextRules::graphemeCount(transform.result)) + QStringLiteral(" chars)"));
    PebblerHUD::shared().show(QStringLiteral("✨ ") + transform.label, QStringLiteral("wand.and.stars"), ToastTint::Cyan, 1.15);
    saveToDisk();
    if (pasteImmediately)
        synthesizeCommandVToActiveApp();
}

// Takes ids from the front until one still has a clip; purging secrets, for instance, removes
// clips without touching the queue itself. With a queue of A and B where A's clip is gone, A is
// dropped, B is pasted and the HUD reports 0 left.
void PebblerStore::pasteNextFromQueue()
{
    std::optional<ClipItem> next;
    while (!next) {
        if (pasteQueueIds_.isEmpty()) {
            if (onStatusChanged)
                onStatusChanged();
            PebblerHUD::shared().show(QStringLiteral("Paste Queue is empty"), QStringLiteral("tray"), ToastTint::Orange, 1.15);
            return;
        }
        QStringList queue = pasteQueueIds_;
        const QString id = queue.takeFirst();
        // Stored before the lookup, so a stale id is gone for good and each round shortens the
        // queue, which guarantees that the loop ends.
        setPasteQueueIds(std::move(queue));
        next = itemWithId(id);
    }

    if (onStatusChanged)
        onStatusChanged();
    PebblerHUD::shared().show(QStringLiteral("📋 Queue Paste (") + QString::number(pasteQueueIds_.size()) +
                              QStringLiteral(" left): ") + TextRules::graphemePrefix(next->previewTitle(), 34),
                          QStringLiteral("list.number"), ToastTint::Green, 1.15);
    pasteItem(*next, false);
}
