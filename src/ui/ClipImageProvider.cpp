#include "ui/ClipImageProvider.h"

#include <QImageReader>
#include <QPainter>
#include <QRunnable>
#include <QUrl>

namespace {

class DecodeResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(image);
    }
    QString errorString() const override { return error; }

    void finish(const QImage& decoded)
    {
        image = decoded;
        if (image.isNull())
            error = QStringLiteral("not an image");
        emit finished();
    }

private:
    QImage image;
    QString error;
};

// The row's thumbnail frame is 40 × 28 with corners of 4; the inspector's preview, shown at the size it
// is decoded at, has corners of 8.
constexpr qreal kThumbnailCornerPerHeight = 4.0 / 28.0;
constexpr qreal kPreviewCorner = 8.0;

// The image cut to the box's aspect (a thumbnail covers its frame) with rounded, antialiased corners.
QImage rounded(const QImage& image, const QSize& box, bool cover)
{
    QRect source = image.rect();
    if (cover && box.width() > 0 && box.height() > 0) {
        const QSize cut = box.scaled(image.size(), Qt::KeepAspectRatio);
        source = QRect(QPoint((image.width() - cut.width()) / 2, (image.height() - cut.height()) / 2), cut);
    }
    const qreal radius = cover ? source.height() * kThumbnailCornerPerHeight : kPreviewCorner;
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(image.copy(source)));
    painter.drawRoundedRect(QRectF(out.rect()), radius, radius);
    painter.end();
    return out;
}

QString cacheKey(const QString& path, const QSize& box, bool cover)
{
    return QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height())
        + (cover ? QLatin1String("c:") : QLatin1String("f:")) + path;
}

}

ClipImageProvider::ClipImageProvider(qint64 thumbnailBytes, qint64 previewBytes)
    : cache(std::make_shared<Cache>(thumbnailBytes, previewBytes))
{
    // Two decoders keep a burst of screenshots from occupying every core.
    pool.setMaxThreadCount(2);
}

ClipImageProvider::~ClipImageProvider()
{
    pool.waitForDone();
}

QString ClipImageProvider::thumbnailSource(const QString& path)
{
    return QStringLiteral("image://clip/thumb/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

QString ClipImageProvider::previewSource(const QString& path)
{
    return QStringLiteral("image://clip/fit/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

bool ClipImageProvider::isReadableImage(const QString& path)
{
    QImageReader reader(path);
    return reader.canRead() && reader.size().isValid();
}

QImage ClipImageProvider::decode(const QString& path, const QSize& box, bool cover)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && (box.width() > 0 || box.height() > 0)) {
        const QSize bounded(box.width() > 0 ? box.width() : full.width(), box.height() > 0 ? box.height() : full.height());
        QSize target = full.scaled(bounded, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        if (target.width() < full.width() && !target.isEmpty())
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Some formats ignore the scaled size; scale here so the cache's cost stays bounded.
    if (full.isValid() && reader.scaledSize().isValid() && image.size() != reader.scaledSize())
        image = image.scaled(reader.scaledSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return rounded(image, box, cover);
}

QQuickImageResponse* ClipImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto* response = new DecodeResponse;
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const bool cover = id.left(slash) == QLatin1String("thumb");
    const QString path = QUrl::fromPercentEncoding(id.mid(slash + 1).toLatin1());
    const QString key = cacheKey(path, requestedSize, cover);

    {
        QMutexLocker lock(&cache->mutex);
        if (const QImage* hit = cache->of(cover).object(key)) {
            QImage image = *hit;
            lock.unlock();
            // The caller connects to finished() after this returns, so report on the next turn.
            QMetaObject::invokeMethod(response, [response, image] { response->finish(image); }, Qt::QueuedConnection);
            return response;
        }
    }

    // The engine keeps a response alive until it reports finished, also after cancelling it.
    std::shared_ptr<Cache> shared = cache;
    pool.start([response, shared, path, requestedSize, cover, key] {
        const QImage image = decode(path, requestedSize, cover);
        if (!image.isNull()) {
            QMutexLocker lock(&shared->mutex);
            shared->of(cover).insert(key, new QImage(image), image.sizeInBytes());
        }
        QMetaObject::invokeMethod(response, [response, image] { response->finish(image); }, Qt::QueuedConnection);
    });
    return response;
}

void ClipImageProvider::dropPreviews()
{
    QMutexLocker lock(&cache->mutex);
    cache->previews.clear();
}

qint64 ClipImageProvider::cachedBytes() const
{
    QMutexLocker lock(&cache->mutex);
    return cache->thumbnails.totalCost() + cache->previews.totalCost();
}
