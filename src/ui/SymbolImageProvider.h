#pragma once

#include <QQuickImageProvider>

// Draws a window symbol ("image://symbol/<symbol name>/<rrggbbaa or rrggbb>") from the icon theme in
// one colour, the way the symbol images of the window's look are tinted.
class SymbolImageProvider : public QQuickImageProvider {
public:
    static constexpr auto providerId = "symbol";
    SymbolImageProvider();
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};
