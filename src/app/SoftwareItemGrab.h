#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <memory>

class QQuickItem;
class QQuickWindow;
class QSGRootNode;

// A picture of an item of a shown window, drawn in the window's next frame by a renderer of the same
// kind as the window's own, at the window's device pixel ratio: pixel for pixel what the window draws
// of the item at the item's present size. Qt Quick's item grab draws with the software renderer at a
// ratio of 1 and scales the result, so at 2x its rounded corners differ from the window's.
// Only for windows that Qt Quick's software renderer draws; destroying it cancels the picture.
// Qt Quick draws such windows with its basic render loop, on the item's thread, unless QSG_RENDER_LOOP
// asks for its threaded one. The frame reads the item only through what the synchronisation kept, but
// the grab itself must not be destroyed while a frame is drawn, which only the basic loop makes sure of.
class SoftwareItemGrab final : public QObject {
    Q_OBJECT
public:
    // Null unless the item's window is shown and drawn by the software renderer.
    static std::unique_ptr<SoftwareItemGrab> start(QQuickItem& item);
    ~SoftwareItemGrab() override;

    // Once ready: the picture, of the item's size times the window's device pixel ratio.
    QImage image() const { return picture; }

Q_SIGNALS:
    // On the item's thread.
    void ready();

private:
    explicit SoftwareItemGrab(QQuickItem& item);
    // In the window's frame, on the thread that renders it.
    void render();
    void release();

    QPointer<QQuickItem> item;
    QPointer<QQuickWindow> window;
    QSize size;
    qreal ratio = 1;
    QSGRootNode* root = nullptr;
    QImage picture;
    bool referenced = false;
};
