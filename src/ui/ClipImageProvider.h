#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QThreadPool>

#include <deque>
#include <memory>

class QWindow;

// Screenshots of the history, decoded on worker threads and scaled to the size the view asks for, so
// that neither a row nor the inspector ever holds a full-size screenshot. A row's thumbnail is made
// once per image and kept (a few KB each, so every row of a long history fits); the inspector's
// previews are larger and only the last few are kept, and none once the window has been hidden.
//
// Sources: "image://clip/thumb/<path>" (covers the requested box) and "image://clip/fit/<path>"
// (fits inside it); the path is percent-encoded.
//
// A request the view gives up (a row scrolled past) is dropped before its decode starts. While the
// window followed by followWindow() is hidden, waiting decodes are set aside, not run, and resume
// once it shows again. When the application quits (and when the provider goes), waiting decodes are
// dropped and the ones under way are waited for, so no decode outlives what it draws with.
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

    // Waiting decodes run only while window is shown (and before it first is).
    void followWindow(QWindow& window);
    // Drops every waiting decode and returns once the ones under way have ended; later requests end
    // at once without an image.
    void stop();
    // How many decodes have run to the end; for tests.
    int decodesRun() const;

    struct Cache {
        Cache(qint64 thumbnailBytes, qint64 previewBytes) : thumbnails(thumbnailBytes), previews(previewBytes) { }
        mutable QMutex mutex;
        // cost = bytes
        QCache<QString, QImage> thumbnails;
        QCache<QString, QImage> previews;
        QCache<QString, QImage>& of(bool cover) { return cover ? thumbnails : previews; }
    };

    struct Job;
    struct Queue;

private:
    void setShown(bool shown);
    void startWorker();

    std::shared_ptr<Cache> cache;
    std::shared_ptr<Queue> queue;
    QThreadPool pool;
};
