#include "PebblerStore.h"

#include "MainThreadTask.h"
#include "PebblerHUD.h"

#include "model/TextRules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>

namespace {

// Manual recognition and a new capture's analysis are what the user waits for; the catch-up at start
// may queue one analysis per stored screenshot and runs behind them.
enum RecognitionPriority : int { CatchUp = 0, Ahead = 1 };

// Whether the file is an image Qt can read, from its header alone: the pixels are decoded by the
// recognizer off the main thread, and a file whose body is damaged is told apart there.
bool looksLikeImage(const QString& path)
{
    QImageReader reader(path);
    return reader.canRead() && reader.size().isValid();
}

QString recognizedText(const QStringList& lines)
{
    return TextRules::trimmed(lines.join(QLatin1Char('\n')));
}

QString imageSummary(const QStringList& lines, const QString& sourceApp, const std::optional<QString>& windowTitle,
                     const std::optional<QString>& dimensions)
{
    QString snippet = lines.mid(0, 3).join(QStringLiteral(" · "));
    if (TextRules::graphemeCount(snippet) > 80)
        snippet = TextRules::graphemePrefix(snippet, 80) + QStringLiteral("...");
    const QString tag = windowTitle && !windowTitle->isEmpty()
                            ? QStringLiteral("[") + sourceApp + QStringLiteral(": ") + *windowTitle + QStringLiteral("]")
                            : QStringLiteral("[") + sourceApp + QStringLiteral("]");
    if (!snippet.isEmpty())
        return tag + QLatin1Char(' ') + snippet;
    return tag + QStringLiteral(" Image (") + dimensions.value_or(QStringLiteral("screenshot")) + QLatin1Char(')');
}

void startAnalysis(QThreadPool& pool, RecognitionPriority priority, TextRecognizer* recognizer, const QString& id,
                   const QString& imagePath, const QString& sourceApp, const std::optional<QString>& windowTitle,
                   const std::optional<QString>& dimensions)
{
    pool.start(
        [recognizer, id, imagePath, sourceApp, windowTitle, dimensions] {
            // A file that cannot be read as an image ends the analysis without any change.
            const std::optional<QStringList> lines = recognizer->recognizeLines(imagePath);
            if (!lines)
                return;
            const QString text = recognizedText(*lines);
            const QString summary = imageSummary(*lines, sourceApp, windowTitle, dimensions);
            applyOnMainThread([id, text, summary, windowTitle](PebblerStore& store) {
                QList<ClipItem> list = store.items();
                for (ClipItem& clip : list) {
                    if (clip.id != id)
                        continue;
                    clip.ocrText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
                    clip.aiSummary = summary;
                    if (!clip.windowTitle)
                        clip.windowTitle = windowTitle;
                    store.setItems(std::move(list));
                    store.saveToDisk();
                    return;
                }
            });
        },
        priority);
}

} // namespace

QThreadPool& PebblerStore::recognitionPool()
{
    if (!recognitionPool_) {
        // Start-up may queue one recognition per stored screenshot. A few workers, each waiting on one
        // single-threaded recognizer process, keep the desktop responsive and the memory of the loaded
        // models bounded; the rest wait their turn.
        recognitionPool_ = new QThreadPool(this);
        recognitionPool_->setObjectName(QStringLiteral("recognitionPool"));
        recognitionPool_->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    }
    return *recognitionPool_;
}

void PebblerStore::stopRecognitionsBeforeQuit()
{
    if (!recognitionPool_)
        return;
    recognitionPool_->clear();
    platform_.textRecognizer.stop();
    recognitionPool_->waitForDone();
}

std::optional<QString> PebblerStore::frontmostWindowTitle(std::optional<qint64> pid)
{
    const std::optional<QList<WindowInfo>> windows = platform_.windowList.onScreenWindows();
    if (!windows)
        return std::nullopt;
    for (const WindowInfo& window : *windows) {
        if (window.layer.value_or(0) != 0)
            continue;
        if (pid && window.ownerPid && *window.ownerPid != *pid)
            continue;
        if (window.name && !TextRules::trimmed(*window.name).isEmpty())
            return window.name;
    }
    return std::nullopt;
}

void PebblerStore::autoAnalyzeImageClip(const QString& id, const QString& imagePath, const QString& sourceApp,
                                        const std::optional<QString>& windowTitle,
                                        const std::optional<QString>& dimensions)
{
    startAnalysis(recognitionPool(), Ahead, &platform_.textRecognizer, id, imagePath, sourceApp, windowTitle, dimensions);
}

void PebblerStore::backfillUnanalyzedImages()
{
    for (const ClipItem& clip : items_) {
        if (clip.category == QLatin1String("image") && !clip.ocrText && clip.imagePath && QFileInfo::exists(*clip.imagePath))
            startAnalysis(recognitionPool(), CatchUp, &platform_.textRecognizer, clip.id, *clip.imagePath, clip.sourceApp,
                          clip.windowTitle, clip.imageDimensions);
    }
    for (const ClipItem& clip : items_) {
        if (clip.category != QLatin1String("image") || !clip.imagePath)
            continue;
        if (QFileInfo::exists(*clip.imagePath))
            repointLatestImageLink(*clip.imagePath);
        return;
    }
}

void PebblerStore::extractOCRFromImageItem(const ClipItem& item)
{
    if (!item.imagePath || !looksLikeImage(*item.imagePath)) {
        setStatusBanner(QStringLiteral("Could not load image for OCR"));
        return;
    }
    setStatusBanner(QStringLiteral("🔍 Running Apple Vision OCR on screenshot..."));

    TextRecognizer* recognizer = &platform_.textRecognizer;
    const QString id = item.id;
    const QString path = *item.imagePath;
    recognitionPool().start([recognizer, path, id] {
        const std::optional<QStringList> lines = recognizer->recognizeLines(path);
        // A recognizer that failed on an image that does not decode (damaged after its header):
        // that image could not be loaded. The decode runs here, never on the main thread.
        const bool unreadable = !lines && QImageReader(path).read().isNull();
        const QString text = recognizedText(lines.value_or(QStringList()));
        applyOnMainThread([id, text, unreadable](PebblerStore& store) {
            if (unreadable) {
                store.setStatusBanner(QStringLiteral("Could not load image for OCR"));
                return;
            }
            if (text.isEmpty()) {
                store.setStatusBanner(QStringLiteral("🔍 No text detected in image"));
                PebblerHUD::shared().show(QStringLiteral("🔍 No text found in screenshot"),
                                             QStringLiteral("doc.text.magnifyingglass"), ToastTint::Orange, 1.15);
                return;
            }
            QList<ClipItem> list = store.items();
            for (ClipItem& clip : list) {
                if (clip.id == id) {
                    clip.ocrText = text;
                    store.setItems(std::move(list));
                    break;
                }
            }
            // Copied also when the image clip was deleted meanwhile: the text is what the user asked for.
            store.copyTextToPasteboard(text, true);
            const QString n = QString::number(TextRules::graphemeCount(text));
            store.setStatusBanner(QStringLiteral("🔍 Vision OCR extracted ") + n + QStringLiteral(" chars & copied to clipboard"));
            PebblerHUD::shared().show(QStringLiteral("🔍 Vision OCR Copied (") + n + QStringLiteral(" chars)"),
                                         QStringLiteral("doc.text.viewfinder"), ToastTint::Cyan, 1.15);
        });
    }, Ahead);
}

void PebblerStore::copyAgentReferenceForImageItem(const ClipItem& item)
{
    QString ocr = QStringLiteral("(no text detected)");
    if (item.ocrText)
        ocr = TextRules::trimmed(*item.ocrText);
    const QStringList block = {
        QStringLiteral("[Pebbler Image Reference]"),
        QStringLiteral("File: ") + item.imagePath.value_or(QString()),
        QStringLiteral("Source: ") + item.sourceApp + QStringLiteral(" (") + item.windowTitle.value_or(item.sourceApp) +
            QLatin1Char(')'),
        QStringLiteral("Summary: ") + item.aiSummary.value_or(item.text),
        QStringLiteral("OCR Text:"),
        ocr,
    };
    platform_.pasteboard.writeString(block.join(QLatin1Char('\n')));
    recordOwnWrite();
    setStatusBanner(QStringLiteral("🤖 Copied Image Path + Vision OCR reference to clipboard"));
    PebblerHUD::shared().show(QStringLiteral("🤖 Copied Agent Image + OCR Reference"), QStringLiteral("sparkles.rectangle.stack"),
                          ToastTint::Purple, 1.15);
}
