#pragma once

#include <QUrl>

class PebblerStore;
class QQmlEngine;

// Makes the window's QML available in an engine: the "Pebbler.Engine" module with the `PebblerStore`
// singleton (the given store), the "Pebbler.UI" module (PebblerMainView, its sections, `WindowModel`,
// `Palette`) and the image providers for screenshots, file icons and symbols.
// Call once per engine, before loading pebblerMainViewUrl(); the store must outlive the engine.
void registerPebblerQml(QQmlEngine& engine, PebblerStore& store);

// The window content, a QtQuick Item that fills its parent: qrc:/qt/qml/Pebbler/UI/PebblerMainView.qml
QUrl pebblerMainViewUrl();
