#include "ui/ClipImageProvider.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include <atomic>
#include <optional>

namespace {

class DecodeResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(image);
    }
    QString errorString() const override { return error; }

    // The engine no longer wants the image; it still waits for finished() to let the response go.
    void cancel() override { cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return cancelled.load(std::memory_order_relaxed); }

    void finish(const QImage& decoded)
    {
        image = decoded;
        if (image.isNull())
            error = QStringLiteral("not an image");
        emit finished();
    }

    // From any thread: finished() is emitted on the response's own thread, after the caller (who
    // connects to it once requestImageResponse() returns) has had its turn.
    void finishLater(const QImage& decoded)
    {
        QMetaObject::invokeMethod(this, [this, decoded] { finish(decoded); }, Qt::QueuedConnection);
    }

private:
    QImage image;
    QString error;
    std::atomic<bool> cancelled = false;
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

struct ClipImageProvider::Job {
    DecodeResponse* response; // kept alive by the engine until it has finished
    QString path;
    QSize box;
    bool cover;
    QString key;
};

// Requests waiting for a decoder, in the order they came. A worker takes the oldest one when it
// starts, so a request given up meanwhile is never decoded.
struct ClipImageProvider::Queue {
    QMutex mutex;
    std::deque<Job> waiting;
    std::deque<Job> setAside; // while the window is hidden
    bool shown = true;
    bool stopped = false;
    std::atomic<int> decoded = 0;
};

ClipImageProvider::ClipImageProvider(qint64 thumbnailBytes, qint64 previewBytes)
    : cache(std::make_shared<Cache>(thumbnailBytes, previewBytes)), queue(std::make_shared<Queue>())
{
    // Two decoders keep a burst of screenshots from occupying every core.
    pool.setMaxThreadCount(2);
    // The engine that owns the provider may outlive the event loop (or never be destroyed): the
    // decoders end with the application, before its libraries and objects go.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, &ClipImageProvider::stop);
}

ClipImageProvider::~ClipImageProvider()
{
    stop();
}

void ClipImageProvider::stop()
{
    std::deque<Job> dropped;
    {
        QMutexLocker lock(&queue->mutex);
        queue->stopped = true;
        dropped.swap(queue->waiting);
        for (Job& job : queue->setAside)
            dropped.push_back(std::move(job));
        queue->setAside.clear();
    }
    pool.clear();
    for (const Job& job : dropped)
        job.response->finishLater({});
    pool.waitForDone();
}

void ClipImageProvider::followWindow(QWindow& window)
{
    QObject::connect(&window, &QWindow::visibleChanged, this, &ClipImageProvider::setShown);
}

void ClipImageProvider::setShown(bool shown)
{
    std::deque<Job> given;
    int resumed = 0;
    {
        QMutexLocker lock(&queue->mutex);
        if (queue->stopped || queue->shown == shown)
            return;
        queue->shown = shown;
        if (!shown) {
            for (Job& job : queue->waiting)
                (job.response->isCancelled() ? given : queue->setAside).push_back(std::move(job));
            queue->waiting.clear();
        } else {
            for (Job& job : queue->setAside)
                (job.response->isCancelled() ? given : queue->waiting).push_back(std::move(job));
            queue->setAside.clear();
            resumed = int(queue->waiting.size());
        }
    }
    if (!shown)
        pool.clear();
    for (const Job& job : given)
        job.response->finishLater({});
    for (int i = 0; i < resumed; ++i)
        startWorker();
}

int ClipImageProvider::decodesRun() const
{
    return queue->decoded.load();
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
    // A 1-bit picture scaled while it is read comes out black and white, its palette lost: it is
    // read whole and scaled below.
    const QImage::Format stored = reader.imageFormat();
    const bool oneBit = stored == QImage::Format_Mono || stored == QImage::Format_MonoLSB;
    QSize target;
    if (full.isValid() && (box.width() > 0 || box.height() > 0)) {
        const QSize bounded(box.width() > 0 ? box.width() : full.width(), box.height() > 0 ? box.height() : full.height());
        target = full.scaled(bounded, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        if (target.width() >= full.width() || target.isEmpty())
            target = QSize();
        else if (!oneBit)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.depth() == 1) {
        // Brought near the size wanted while still 1-bit (a scanned page is large), then to colour.
        if (target.isValid())
            image = image.scaled(image.size().boundedTo(target * 2), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    // Some formats ignore the scaled size; scale here so the cache's cost stays bounded.
    if (target.isValid() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
            response->finishLater(image);
            return response;
        }
    }

    {
        QMutexLocker lock(&queue->mutex);
        if (queue->stopped) {
            lock.unlock();
            response->finishLater({});
            return response;
        }
        (queue->shown ? queue->waiting : queue->setAside).push_back({response, path, requestedSize, cover, key});
        if (!queue->shown)
            return response;
    }
    startWorker();
    return response;
}

// One worker per waiting request; each decodes the oldest request still wanted, if any is left.
void ClipImageProvider::startWorker()
{
    pool.start([queue = queue, cache = cache] {
        std::optional<Job> job;
        for (;;) {
            QMutexLocker lock(&queue->mutex);
            if (queue->waiting.empty())
                return;
            job = std::move(queue->waiting.front());
            queue->waiting.pop_front();
            lock.unlock();
            if (!job->response->isCancelled())
                break;
            job->response->finishLater({});
        }
        const QImage image = decode(job->path, job->box, job->cover);
        queue->decoded.fetch_add(1);
        if (!image.isNull()) {
            QMutexLocker lock(&cache->mutex);
            cache->of(job->cover).insert(job->key, new QImage(image), image.sizeInBytes());
        }
        job->response->finishLater(image);
    });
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
