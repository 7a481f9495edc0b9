#include "PebblerFloatingPanel.h"
#include "PebblerStore.h"
#include "StudioWindow.h"
#include "ui/ClipImageProvider.h"
#include "ui/HiddenWindowTrim.h"
#include "ui/PebblerQml.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlEngine>
#include <QQuickWindow>

namespace {

// Whether OpenGL is served by a GPU. A machine without a render node has no GPU driver; otherwise the
// OpenGL renderer names Mesa's software rasterisers (llvmpipe, softpipe, swrast) when it draws on the
// CPU.
bool openGLHasGpu()
{
    if (QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty())
        return false;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return false;
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = QByteArray(name).toLower();
    context.doneCurrent();
    return !renderer.isEmpty() && !renderer.contains("llvmpipe") && !renderer.contains("softpipe")
        && !renderer.contains("swrast");
}

// Without a GPU, Qt Quick's own software renderer draws this window in a fraction of the time OpenGL
// through Mesa's rasteriser takes (docs/performance.md). A GPU keeps the hardware path, and a renderer
// chosen in the environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left as it is.
void chooseRenderer()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    if (!openGLHasGpu())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace

extern "C" Q_DECL_EXPORT StudioWindow* pebblerCreateStudioWindow(QSize size)
{
    static const bool rendererChosen = (chooseRenderer(), true);
    Q_UNUSED(rendererChosen);
    auto* panel = new PebblerFloatingPanel(size);
    // The window's own QML modules are compiled in; QML installed beside the program is found
    // relative to the executable, so the Pebbler.app folder can move.
    panel->engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
    registerPebblerQml(*panel->engine(), PebblerStore::shared());
    panel->setSource(pebblerMainViewUrl());
    new HiddenWindowTrim(*panel, *panel->engine());
    if (auto* images = dynamic_cast<ClipImageProvider*>(panel->engine()->imageProvider(QLatin1String(ClipImageProvider::providerId))))
        images->followWindow(*panel);
    return panel;
}
