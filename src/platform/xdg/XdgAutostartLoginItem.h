#pragma once

#include "platform/Platform.h"

#include <QString>

// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/com.orvane.pebbler.desktop
// (~/.config/autostart when the variable is unset or not absolute). Enabled means the entry exists
// and does not say Hidden=true; enabling writes it, disabling removes it.
class XdgAutostartLoginItem final : public LoginItem {
public:
    static constexpr auto entryName = "com.orvane.pebbler.desktop";

    // `executable` is the program the entry starts; empty means the running program.
    explicit XdgAutostartLoginItem(QString executable = {}, QString configHome = {});

    bool isEnabled() override;
    bool setEnabled(bool enabled) override;

    QString entryPath() const;
    // The Exec value that starts exactly this program, or nothing for a path no Exec line can hold.
    static std::optional<QString> execLine(const QString& executable);
    static QString defaultConfigHome();

private:
    QString executable;
    QString configHome;
};
