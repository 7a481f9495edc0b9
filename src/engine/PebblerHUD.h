#pragma once

#include "platform/Platform.h"

#include <QString>

// The toast: short one-line notices near the top right of the screen, drawn by the platform's toast
// service (the X11 window, or the fake that records them).
class PebblerHUD final {
public:
    static PebblerHUD& shared();

    // The service notices go to; the engine binds its platform's at construction and unbinds (nullptr)
    // when it goes. Without one a notice is dropped.
    void bind(Toasts* toasts) { service = toasts; }

    void show(const QString& message, const QString& symbol = QStringLiteral("sparkles"),
              ToastTint tint = ToastTint::Cyan, double duration = 1.15);

private:
    PebblerHUD() = default;

    Toasts* service = nullptr;
};
