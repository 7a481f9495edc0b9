#include "SoftwareItemGrab.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <private/qquickitem_p.h>
#include <private/qquickwindow_p.h>
#include <private/qsgsoftwarerenderer_p.h>

#include <utility>

std::unique_ptr<SoftwareItemGrab> SoftwareItemGrab::start(QQuickItem& item)
{
    QQuickWindow* window = item.window();
    if (!window || !window->isVisible() || !window->rendererInterface()
        || window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        return nullptr;
    return std::unique_ptr<SoftwareItemGrab>(new SoftwareItemGrab(item));
}

SoftwareItemGrab::SoftwareItemGrab(QQuickItem& item) : item(&item), window(item.window())
{
    // The item's nodes get a scene root of their own in the next synchronisation, as for an item grab:
    // a renderer draws the item from there, without what lies over it in the window.
    QQuickItemPrivate::get(&item)->refFromEffectItem(false);
    referenced = true;
    // The item as the scene was synchronised: its size, the window's ratio and the item's scene root.
    // The item's thread waits while the scene is synchronised, so the item is read there and only the
    // nodes, which stay until the next synchronisation, are read in the frame.
    connect(window, &QQuickWindow::afterSynchronizing, this, [this] {
        if (!this->item)
            return;
        size = this->item->size().toSize();
        ratio = window->effectiveDevicePixelRatio();
        root = QQuickItemPrivate::get(this->item)->rootNode();
    }, Qt::DirectConnection);
    connect(window, &QQuickWindow::afterRendering, this, &SoftwareItemGrab::render, Qt::DirectConnection);
    window->update();
}

SoftwareItemGrab::~SoftwareItemGrab()
{
    release();
}

void SoftwareItemGrab::render()
{
    QQuickWindowPrivate* scene = QQuickWindowPrivate::get(window);
    // A frame already under way when the picture was asked for has not made the item's root yet.
    if (!root || size.isEmpty())
        return;
    disconnect(window, nullptr, this, nullptr);
    QImage drawn(size * ratio, scene->clearColor.alpha() == 255 ? QImage::Format_RGB32
                                                                : QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(ratio);
    {
        // As the window sets up its own renderer for a frame, the drawing surface aside.
        QSGSoftwareRenderer renderer(scene->context);
        renderer.setRootNode(root);
        renderer.setClearColor(scene->clearColor);
        renderer.setDevicePixelRatio(ratio);
        renderer.setDeviceRect(drawn.size());
        renderer.setViewportRect(drawn.size());
        renderer.setProjectionMatrixToRect(QRectF(QPointF(), size));
        renderer.setCurrentPaintDevice(&drawn);
        static_cast<QSGAbstractRenderer&>(renderer).renderScene();
        renderer.setRootNode(nullptr);
    }
    QMetaObject::invokeMethod(this, [this, drawn] {
        picture = drawn;
        release();
        Q_EMIT ready();
    }, Qt::QueuedConnection);
}

void SoftwareItemGrab::release()
{
    if (window)
        disconnect(window, nullptr, this, nullptr);
    if (std::exchange(referenced, false) && item)
        QQuickItemPrivate::get(item)->derefFromEffectItem(false);
}
