#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QThreadPool>

#include <memory>

// Screenshots of the history, decoded on worker threads and scaled to the size the view asks for, so
// that neither a row nor the inspector ever holds a full-size screenshot. Decoded images are kept in
// a cache bounded in bytes; the view's own image cache only keeps what is on screen.
//
// Sources: "image://clip/thumb/<path>" (covers the requested box) and "image://clip/fit/<path>"
// (fits inside it); the path is percent-encoded.
class ClipImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr auto providerId = "clip";
    static constexpr qint64 defaultCacheBytes = 32 * 1024 * 1024;

    explicit ClipImageProvider(qint64 cacheBytes = defaultCacheBytes);
    ~ClipImageProvider() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    static QString thumbnailSource(const QString& path);
    static QString previewSource(const QString& path);
    // Whether the file holds an image Qt can decode; reads only its header.
    static bool isReadableImage(const QString& path);

    // Decodes at the smallest size that still covers (cover) or fills (fit) the box; the box's zero
    // or negative sides are unconstrained. A cover image is cut to the box's aspect; both get their
    // frame's rounded corners. A file that does not decode gives a null image.
    static QImage decode(const QString& path, const QSize& box, bool cover);

    qint64 cachedBytes() const;

    struct Cache {
        explicit Cache(qint64 maxBytes) : images(maxBytes) { }
        mutable QMutex mutex;
        QCache<QString, QImage> images; // cost = bytes
    };

private:
    std::shared_ptr<Cache> cache;
    QThreadPool pool;
};
