#include "PebblerHUD.h"

PebblerHUD& PebblerHUD::shared()
{
    static PebblerHUD* hud = new PebblerHUD; // lives to the end of the process
    return *hud;
}

void PebblerHUD::show(const QString& message, const QString& symbol, ToastTint tint, double duration)
{
    if (service)
        service->show(message, symbol, tint, duration);
}
