#include "PebblerFloatingPanel.h"
#include "PebblerStore.h"
#include "StudioWindow.h"
#include "ui/PebblerQml.h"

#include <QCoreApplication>
#include <QQmlEngine>

extern "C" Q_DECL_EXPORT StudioWindow* pebblerCreateStudioWindow(QSize size)
{
    auto* panel = new PebblerFloatingPanel(size);
    // The window's own QML modules are compiled in; QML installed beside the program is found
    // relative to the executable, so the Pebbler.app folder can move.
    panel->engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
    registerPebblerQml(*panel->engine(), PebblerStore::shared());
    panel->setSource(pebblerMainViewUrl());
    return panel;
}
