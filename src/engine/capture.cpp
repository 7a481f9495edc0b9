#include "PebblerStore.h"

#include "ClipCategory.h"
#include "platform/files/DataFolder.h"
#include "MainThreadTask.h"
#include "StoppablePng.h"
#include "model/SecretShield.h"
#include "model/TextRules.h"
#include "model/TextScrubber.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// An image clip's PNG, written into images/ (made 0700 when missing) as a 0600 file that never goes
// through a link at its name. Nothing is written when the store writes nothing (no data folder) or
// images/ is a link or not this user's own; the capture goes on either way. Safe off the main thread.
void writeImageFile(const std::shared_ptr<const DataFolder>& dataFolder, const QString& fileName, const QByteArray& png)
{
    if (!dataFolder)
        return;
    DataFolder::Outcome outcome = DataFolder::Outcome::Missing;
    const std::shared_ptr<const DataFolder> images = dataFolder->subfolder(QStringLiteral("images"), &outcome);
    if (outcome == DataFolder::Outcome::NotOwn) {
        DataFolder::sayOnce("Pebbler: " + QFile::encodeName(dataFolder->path())
                            + "/images is a link or not a folder of this user's own; images are not stored there.");
    }
    if (images)
        images->replaceFile(fileName, png);
}

// The first clip whose text is canonically equal to `text`, or -1. `key` is the text's canonical
// form; a clip's own text costs one quick normalisation check when it is already in NFC.
qsizetype indexOfText(const QList<ClipItem>& items, const QString& text, const QString& key)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& candidate = items[i].text;
        if (candidate == text || candidate == key || TextRules::canonicalForm(candidate) == key)
            return i;
    }
    return -1;
}

// Some file managers write a folder's address with a final slash; without it the folder has its
// name and compares equal to the same folder copied without one. The root keeps its slash.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The copied image's bytes on their way in, for a format other than PNG. Once the copy is dropped at
// quit, every read fails, so the decoder gives up at its next chunk instead of working through a huge
// image while the program ends.
class DroppableBuffer final : public QBuffer {
public:
    explicit DroppableBuffer(const std::atomic<bool>& dropped) : dropped_(dropped) { }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return dropped_.load(std::memory_order_relaxed) ? -1 : QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic<bool>& dropped_;
};

QString pixelSize(QSize size)
{
    return QString::number(size.width()) + QStringLiteral("×") + QString::number(size.height());
}

} // namespace

// Everything a copy offered, read by the poll that saw it (an X11 copy lives in its owner and may be
// gone a moment later), and what its preparation made of it. The preparation touches nothing but
// this record, so it may run on the capture thread; the clip is filed from it on the main thread.
struct PebblerStore::PendingCapture {
    enum class Kind { File, Text, Image };
    Kind kind = Kind::Text;
    qint64 changeCount = 0;
    QString sourceName;
    QString sourceId;
    double now = 0;

    QString filePath;

    // A text: as copied; after the preparation, as it is stored.
    QString text;
    bool autoScrub = false;
    bool autoUnwrap = false;
    bool passwordManagerCopy = false;
    bool secret = false;
    bool cleaned = false;
    QString category;
    QString canonicalText;
    // The history as the poll saw it and where the text stands in it: comparing a huge text with the
    // clips costs as much as testing it. Used at filing only while the history is still that list.
    QList<ClipItem> history;
    qsizetype found = -1;

    // An image: the clipboard's bytes in; the stored PNG's path, pixel size and byte count out.
    QByteArray imageData;
    QString id;
    QString imagesFolder;
    std::shared_ptr<const DataFolder> dataFolder; // nothing: the store writes nothing
    std::optional<QString> windowTitle;
    bool imageStored = false;
    QSize pixels;
    qint64 pngBytes = 0;

    // Set by the capture thread when the preparation is done; read by the main thread.
    std::atomic<bool> prepared = false;
    // Set by the main thread when the program quits without this copy: nothing more is written for it.
    std::atomic<bool> dropped = false;

    bool needsCaptureThread() const
    {
        return kind == Kind::Image || (kind == Kind::Text && text.size() > inlineTextLimit);
    }
    QString pngPath() const { return imagesFolder + QLatin1Char('/') + id + QStringLiteral(".png"); }

    void prepare()
    {
        if (kind == Kind::Text)
            prepareText();
        else if (kind == Kind::Image)
            imageStored = prepareImage();
        prepared.store(true, std::memory_order_release);
    }

private:
    void prepareText()
    {
        secret = SecretShield::isSensitive(text, sourceId, passwordManagerCopy);
        if (!secret && (autoScrub || autoUnwrap)) {
            const QString candidate = autoUnwrap ? TextScrubber::cleanFull(text)
                                                 : TextScrubber::asciifyTypography(TextScrubber::stripInvisibleWatermarks(text));
            if (candidate != text && !TextRules::canonicallyEqual(candidate, text)) {
                text = candidate;
                cleaned = true;
            }
        }
        canonicalText = TextRules::canonicalForm(text);
        // The canonical form is the text itself when the text is in it (most are): one pass, not two.
        category = clipCategory(text, secret, canonicalText.constData() == text.constData());
        found = indexOfText(history, text, canonicalText);
    }

    // Decodes the copied image and stores a fresh PNG encoding of it: its pixels and what they mean,
    // nothing else (no text chunks, pixel density or offset from the source); false when it is no image
    // or the copy was dropped. A PNG is read and written row by row, so a drop stops it at its next row
    // without a word from libpng.
    bool prepareImage()
    {
        QImage image;
        StoppablePng::Colour colour;
        if (StoppablePng::isPng(imageData)) {
            std::optional<StoppablePng::Picture> picture = StoppablePng::decode(imageData, dropped);
            imageData.clear();
            if (!picture)
                return false;
            image = std::move(picture->image);
            colour = std::move(picture->colour);
        } else {
            // QImageReader refuses images above its allocation limit (imageAllocationLimitMB), so a huge
            // or hostile image fails cleanly here instead of exhausting memory.
            DroppableBuffer source(dropped);
            source.setData(imageData);
            QImageReader reader(&source);
            image = reader.read();
            imageData.clear();
            if (image.isNull())
                return false;
            colour = StoppablePng::colourOf(image);
        }

        const QByteArray png = StoppablePng::encode(image, colour, dropped);
        if (png.isEmpty())
            return false;
        pixels = image.size();
        pngBytes = png.size();

        if (dropped.load())
            return true;
        writeImageFile(dataFolder, id + QStringLiteral(".png"), png);
        return true;
    }
};

QThreadPool& PebblerStore::capturePool()
{
    if (!capturePool_) {
        // One thread: copies are prepared one after another, in copy order, and two huge images never
        // hold their pixels at once.
        capturePool_ = new QThreadPool(this);
        capturePool_->setObjectName(QStringLiteral("capturePool"));
        capturePool_->setMaxThreadCount(1);
        capturePool_->setExpiryTimeout(30000);
    }
    return *capturePool_;
}

void PebblerStore::pollPasteboard()
{
    const qint64 count = platform_.pasteboard.changeCount();
    if (count == lastChangeCount)
        return;
    lastChangeCount = count;
    if (count == ignoreNextChangeCount)
        return;

    auto capture = std::make_shared<PendingCapture>();
    capture->changeCount = count;
    const std::optional<RunningApp> app = platform_.workspace.frontmostApplication();
    capture->sourceName = app && !app->name.isEmpty() ? app->name : QStringLiteral("System");
    capture->sourceId = app ? app->bundleId : QString();
    capture->now = currentTime();

    if (const std::optional<QUrl> url = platform_.pasteboard.firstFileURL(); url && url->isLocalFile()) {
        capture->kind = PendingCapture::Kind::File;
        capture->filePath = withoutTrailingSlash(url->toLocalFile());
        enqueueCapture(std::move(capture));
        return;
    }

    // The text is read once and used for both the blank test and the capture: a second read could
    // only differ if the clipboard changed in between, and then the next poll sees the new count.
    const std::optional<QString> text = platform_.pasteboard.string();
    if (!text || TextRules::trimmedView(*text).isEmpty()) {
        // A copy that offers no image, or one that does not decode, leaves no trace.
        const std::optional<QByteArray> data = platform_.pasteboard.imageData();
        if (!data || data->isEmpty())
            return;
        capture->kind = PendingCapture::Kind::Image;
        capture->imageData = *data;
        capture->id = newClipId();
        capture->imagesFolder = storageFolder() + QStringLiteral("/images");
        capture->dataFolder = writableDataFolder();
        // The window the image was copied from, taken now: by the time the image is stored the user
        // may be elsewhere.
        capture->windowTitle = frontmostWindowTitle(app ? std::optional<qint64>(app->pid) : std::nullopt);
    } else {
        capture->kind = PendingCapture::Kind::Text;
        capture->text = *text;
        capture->autoScrub = autoScrubOnCopy_;
        capture->autoUnwrap = autoUnwrapOnCopy_;
        capture->history = items_;
        capture->passwordManagerCopy = platform_.pasteboard.isPasswordManagerCopy();
    }
    enqueueCapture(std::move(capture));
}

void PebblerStore::enqueueCapture(std::shared_ptr<PendingCapture> capture)
{
    if (!capture->needsCaptureThread()) {
        capture->prepare();
        if (captures_.empty()) {
            fileCapture(*capture);
            return;
        }
        captures_.push_back(std::move(capture));
        return;
    }
    captures_.push_back(capture);
    capturePool().start([capture = std::move(capture)] {
        capture->prepare();
        // A dropped copy is never filed, and the application may be ending.
        if (!capture->dropped.load())
            applyOnMainThread([](PebblerStore& store) { store.fileFinishedCaptures(); });
    });
}

void PebblerStore::fileFinishedCaptures()
{
    while (!captures_.empty() && captures_.front()->prepared.load(std::memory_order_acquire)) {
        const std::shared_ptr<PendingCapture> capture = std::move(captures_.front());
        captures_.pop_front();
        fileCapture(*capture);
    }
}

void PebblerStore::fileCapture(const PendingCapture& capture)
{
    switch (capture.kind) {
    case PendingCapture::Kind::File:
        captureFile(capture.filePath, capture.sourceName, capture.sourceId, capture.now);
        break;
    case PendingCapture::Kind::Text:
        captureText(capture);
        break;
    case PendingCapture::Kind::Image:
        if (capture.imageStored)
            captureImage(capture);
        break;
    }
}

// A session that ends waits a moment for the copy being prepared (a screenshot is ready in a fraction
// of a second), then drops it: a huge image can take many seconds more, and a session manager that
// is kept waiting kills the program, history write and all. The copies that are ready, also those
// made after the dropped one, are filed in their order and written with the rest of the history.
// A dropped copy's decode or encode stops at its next row (a PNG) or chunk, quietly, and the capture
// thread is joined before the application goes away.
void PebblerStore::settleCapturesBeforeQuit()
{
    if (!capturePool_)
        return;
    if (!captures_.empty()) {
        capturePool_->waitForDone(quitCaptureWaitMs);
        std::deque<std::shared_ptr<PendingCapture>> remaining;
        remaining.swap(captures_);
        for (const std::shared_ptr<PendingCapture>& capture : remaining) {
            if (capture->prepared.load(std::memory_order_acquire))
                fileCapture(*capture);
            else
                capture->dropped.store(true);
        }
    }
    // A decoder that reads its whole input before it starts (some image plugins do) cannot be stopped
    // midway: the quit does not wait for it past a bound. Its thread then touches nothing of the
    // program's, its copy being dropped, and is left to the end of the process.
    if (!capturePool_->waitForDone(quitCaptureStopMs)) {
        capturePool_->setParent(nullptr);
        capturePool_ = nullptr;
    }
}

void PebblerStore::endCaptures()
{
    for (const std::shared_ptr<PendingCapture>& capture : captures_)
        capture->dropped.store(true);
    captures_.clear();
    delete capturePool_;
    capturePool_ = nullptr;
}

void PebblerStore::captureFile(const QString& path, const QString& sourceName, const QString& sourceId, double now)
{
    QList<ClipItem> list = items_;
    qsizetype found = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].filePath == path) {
            found = i;
            break;
        }
    }

    ClipItem clip;
    if (found < 0) {
        const QString label =
            QStringLiteral("📁 ") + fileNameOf(path) + QStringLiteral(" (") + path + QStringLiteral(")");
        clip = ClipItem(newClipId(), label, sourceName, sourceId, now, now, 1, false, false, false,
                        QStringLiteral("file"), std::nullopt, path);
    } else {
        clip = list.takeAt(found);
        clip.lastCopiedAt = now;
        clip.copyCount += 1;
    }
    list.prepend(clip);
    setItems(std::move(list));
    setSelectedId(clip.id);
    saveToDisk();
}

void PebblerStore::captureImage(const PendingCapture& capture)
{
    const QString pngPath = capture.pngPath();
    repointLatestImageLink(pngPath);

    const qint64 kilobytes = std::max<qint64>(1, capture.pngBytes / 1024);
    const QString pixels = pixelSize(capture.pixels);
    const QString sizeLabel = pixels + QStringLiteral(" px · ") + QString::number(kilobytes) + QStringLiteral(" KB");
    const std::optional<QString>& title = capture.windowTitle;
    const QString& sourceName = capture.sourceName;
    const QString summary = title ? sourceName + QStringLiteral(": ") + *title + QStringLiteral(" (") + pixels + QLatin1Char(')')
                                  : sourceName + QStringLiteral(" Screenshot (") + pixels + QLatin1Char(')');

    const ClipItem clip(capture.id, QStringLiteral("🖼 Screenshot / Image (") + sizeLabel + QLatin1Char(')'), sourceName,
                        capture.sourceId, capture.now, capture.now, 1, false, false, false, QStringLiteral("image"),
                        pngPath, std::nullopt, std::nullopt, title, summary, sizeLabel);
    QList<ClipItem> list = items_;
    list.prepend(clip);
    setItems(std::move(list));
    setSelectedId(capture.id);
    saveToDisk();
    autoAnalyzeImageClip(capture.id, pngPath, sourceName, title, pixels);
}

void PebblerStore::captureText(const PendingCapture& capture)
{
    const QString& text = capture.text;
    // The cleaned form replaces the copy on the clipboard only while the copy is still there: a copy
    // filed behind a slow one must not overwrite what the user has copied since.
    if (capture.cleaned && platform_.pasteboard.changeCount() == capture.changeCount) {
        platform_.pasteboard.writeString(text);
        recordOwnWrite();
    }

    if (capture.secret)
        secretChangeCount_ = capture.changeCount;

    QList<ClipItem> list = items_;
    // A list still sharing the poll's copy is that same history: every change makes a new one.
    const bool unchanged = list.constData() == capture.history.constData() && list.size() == capture.history.size();
    const qsizetype found = unchanged ? capture.found : indexOfText(list, text, capture.canonicalText);
    QString selected;
    if (found < 0) {
        const ClipItem clip(newClipId(), text, capture.sourceName, capture.sourceId, capture.now, capture.now, 1, false,
                            capture.secret, capture.cleaned, capture.category);
        selected = clip.id;
        list.prepend(clip);
        if (list.size() > historyLimit)
            list.resize(historyLimit);
    } else {
        ClipItem clip = list.takeAt(found);
        clip.lastCopiedAt = capture.now;
        clip.copyCount += 1;
        clip.wasCleaned = clip.wasCleaned || capture.cleaned;
        selected = clip.id;
        list.prepend(std::move(clip));
    }
    // The writer starts before the window hears of the clip: the row and the inspector of a huge text
    // take a while to make, and the file need not wait for them.
    saveToDisk(list);
    setItems(std::move(list));
    setSelectedId(selected);
}

void PebblerStore::repointLatestImageLink(const QString& pngPath)
{
    const std::shared_ptr<const DataFolder> folder = writableDataFolder();
    if (!folder)
        return;
    ::unlinkat(folder->fd(), "latest-image.png", 0);
    ::symlinkat(QFile::encodeName(pngPath).constData(), folder->fd(), "latest-image.png");
}

QString PebblerStore::classifyCategory(const QString& text, bool isSecret)
{
    return clipCategory(text, isSecret);
}
