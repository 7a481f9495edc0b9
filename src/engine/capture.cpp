#include "PebblerStore.h"

#include "ClipCategory.h"
#include "model/SecretShield.h"
#include "model/TextRules.h"
#include "model/TextScrubber.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

// The first clip whose text is canonically equal to `text`, or -1. The key is normalised once; a
// clip's own text costs one quick normalisation check when it is already in NFC.
qsizetype indexOfText(const QList<ClipItem>& items, const QString& text)
{
    const QString key = TextRules::canonicalForm(text);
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

// The stored image holds its pixels and what they mean, nothing else: Qt's encoder writes back the
// source file's text chunks (comments, the program that made it), its pixel density and offset.
QByteArray withPixelChunksOnly(const QByteArray& png)
{
    static constexpr std::string_view kKept[] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND",
                                                 "gAMA", "cHRM", "sRGB", "iCCP", "cICP"};
    static constexpr qsizetype kSignature = 8;
    QByteArray out = png.first(std::min(kSignature, png.size()));
    for (qsizetype at = kSignature; at + 8 <= png.size();) {
        const auto* header = reinterpret_cast<const uchar*>(png.constData() + at);
        const qsizetype length = (qsizetype(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        const qsizetype chunk = 12 + length;
        if (chunk > png.size() - at)
            return png;
        const std::string_view type(png.constData() + at + 4, 4);
        if (std::find(std::begin(kKept), std::end(kKept), type) != std::end(kKept))
            out.append(png.constData() + at, chunk);
        at += chunk;
    }
    return out;
}

QString pixelSize(const QImage& image)
{
    return QString::number(image.width()) + QStringLiteral("×") + QString::number(image.height());
}

} // namespace

void PebblerStore::pollPasteboard()
{
    const qint64 count = platform_.pasteboard.changeCount();
    if (count == lastChangeCount)
        return;
    lastChangeCount = count;
    if (count == ignoreNextChangeCount)
        return;

    const std::optional<RunningApp> app = platform_.workspace.frontmostApplication();
    const QString sourceName = app && !app->name.isEmpty() ? app->name : QStringLiteral("System");
    const QString sourceId = app ? app->bundleId : QString();
    const std::optional<qint64> sourcePid = app ? std::optional<qint64>(app->pid) : std::nullopt;
    const double now = currentTime();

    if (const std::optional<QUrl> url = platform_.pasteboard.firstFileURL(); url && url->isLocalFile()) {
        captureFile(withoutTrailingSlash(url->toLocalFile()), sourceName, sourceId, now);
        return;
    }

    // The text is read once and used for both the blank test and the capture: a second read could
    // only differ if the clipboard changed in between, and then the next poll sees the new count.
    const std::optional<QString> text = platform_.pasteboard.string();
    const bool blank = !text || TextRules::trimmed(*text).isEmpty();
    if (blank) {
        captureImage(sourceName, sourceId, sourcePid, now);
        return;
    }
    captureText(*text, sourceName, sourceId, now);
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
            QStringLiteral("📁 ") + QFileInfo(path).fileName() + QStringLiteral(" (") + path + QStringLiteral(")");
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

bool PebblerStore::captureImage(const QString& sourceName, const QString& sourceId, std::optional<qint64> sourcePid,
                                double now)
{
    const std::optional<QByteArray> data = platform_.pasteboard.imageData();
    if (!data || data->isEmpty())
        return false;

    // QImageReader refuses images above its allocation limit (imageAllocationLimitMB), so a huge or
    // hostile image fails cleanly here instead of exhausting memory.
    QBuffer source;
    source.setData(*data);
    QImageReader reader(&source);
    QImage image = reader.read();
    if (image.isNull())
        return false;

    QByteArray png;
    {
        QBuffer sink(&png);
        sink.open(QIODevice::WriteOnly);
        if (!image.save(&sink, "PNG"))
            return false;
    }
    png = withPixelChunksOnly(png);

    const QString imagesFolder = storageFolder() + QStringLiteral("/images");
    QDir().mkpath(imagesFolder);
    const QString id = newClipId();
    const QString pngPath = imagesFolder + QLatin1Char('/') + id + QStringLiteral(".png");
    {
        QSaveFile file(pngPath);
        if (file.open(QIODevice::WriteOnly) && file.write(png) == png.size())
            file.commit();
    }
    repointLatestImageLink(pngPath);

    const qint64 kilobytes = std::max<qint64>(1, png.size() / 1024);
    const QString sizeLabel = pixelSize(image) + QStringLiteral(" px · ") + QString::number(kilobytes) + QStringLiteral(" KB");
    const std::optional<QString> title = frontmostWindowTitle(sourcePid);
    const QString summary = title ? sourceName + QStringLiteral(": ") + *title + QStringLiteral(" (") + pixelSize(image) + QLatin1Char(')')
                                  : sourceName + QStringLiteral(" Screenshot (") + pixelSize(image) + QLatin1Char(')');

    const ClipItem clip(id, QStringLiteral("🖼 Screenshot / Image (") + sizeLabel + QLatin1Char(')'), sourceName,
                        sourceId, now, now, 1, false, false, false, QStringLiteral("image"), pngPath, std::nullopt,
                        std::nullopt, title, summary, sizeLabel);
    QList<ClipItem> list = items_;
    list.prepend(clip);
    setItems(std::move(list));
    setSelectedId(id);
    saveToDisk();
    autoAnalyzeImageClip(id, pngPath, sourceName, title, pixelSize(image));
    return true;
}

void PebblerStore::captureText(QString text, const QString& sourceName, const QString& sourceId, double now)
{
    const bool secret = SecretShield::isSensitive(text, sourceId);
    bool cleaned = false;
    if (!secret && (autoScrubOnCopy_ || autoUnwrapOnCopy_)) {
        const QString candidate = autoUnwrapOnCopy_
                                      ? TextScrubber::cleanFull(text)
                                      : TextScrubber::asciifyTypography(TextScrubber::stripInvisibleWatermarks(text));
        if (candidate != text && !TextRules::canonicallyEqual(candidate, text)) {
            text = candidate;
            cleaned = true;
            platform_.pasteboard.writeString(text);
            recordOwnWrite();
        }
    }

    QList<ClipItem> list = items_;
    const qsizetype found = indexOfText(list, text);
    QString selected;
    if (found < 0) {
        const ClipItem clip(newClipId(), text, sourceName, sourceId, now, now, 1, false, secret, cleaned,
                            classifyCategory(text, secret));
        selected = clip.id;
        list.prepend(clip);
        if (list.size() > historyLimit)
            list.resize(historyLimit);
    } else {
        ClipItem clip = list.takeAt(found);
        clip.lastCopiedAt = now;
        clip.copyCount += 1;
        clip.wasCleaned = clip.wasCleaned || cleaned;
        selected = clip.id;
        list.prepend(std::move(clip));
    }
    setItems(std::move(list));
    setSelectedId(selected);
    saveToDisk();
}

void PebblerStore::repointLatestImageLink(const QString& pngPath)
{
    const QString link = storageFolder() + QStringLiteral("/latest-image.png");
    QFile::remove(link);
    QFile::link(pngPath, link);
}

QString PebblerStore::classifyCategory(const QString& text, bool isSecret)
{
    return clipCategory(text, isSecret);
}
