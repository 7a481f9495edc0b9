#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QThreadPool>

#include <memory>

// Screenshots of the history, decoded on worker threads and scaled to the size the view asks for, so
// that neither a row nor the inspector ever holds a full-size screenshot. A row's thumbnail is made
// once per image and kept (a few KB each, so every row of a long history fits); the inspector's
// previews are larger and only the last few are kept, and none once the window has been hidden.
//
// Sources: "image://clip/thumb/<path>" (covers the requested box) and "image://clip/fit/<path>"
// (fits inside it); the path is percent-encoded.
class ClipImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr auto providerId = "clip";
    static constexpr qint64 defaultThumbnailBytes = 4 * 1024 * 1024;
    static constexpr qint64 defaultPreviewBytes = 2 * 1024 * 1024;

    explicit ClipImageProvider(qint64 thumbnailBytes = defaultThumbnailBytes, qint64 previewBytes = defaultPreviewBytes);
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

    // Forgets the kept previews; the thumbnails stay.
    void dropPreviews();
    qint64 cachedBytes() const;

    struct Cache {
        Cache(qint64 thumbnailBytes, qint64 previewBytes) : thumbnails(thumbnailBytes), previews(previewBytes) { }
        mutable QMutex mutex;
        // cost = bytes
        QCache<QString, QImage> thumbnails;
        QCache<QString, QImage> previews;
        QCache<QString, QImage>& of(bool cover) { return cover ? thumbnails : previews; }
    };

private:
    std::shared_ptr<Cache> cache;
    QThreadPool pool;
};
