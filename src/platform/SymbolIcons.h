#pragma once

#include <QColor>
#include <QString>

#include "platform/Platform.h"

// The design names system symbol images; on Linux each becomes an icon of the freedesktop icon theme
// (Adwaita as fallback). One table for every symbol the program shows.
QString themeIconNameForSymbol(const QString& symbol);

// The design's named system colours for toast tints.
QColor toastTintColor(ToastTint tint);
