#include "DisplayPermissions.h"
#include "HelperTextRecognizer.h"
#include "PebblerAppDelegate.h"
#include "PebblerStore.h"
#include "ProbeFlags.h"
#include "platform/x11/X11Platform.h"
#include "platform/xdg/XdgAutostartLoginItem.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // The probes come first and need no window system: nothing else starts for them.
    if (const ProbeFlags::Probe probe = ProbeFlags::requested(arguments); probe != ProbeFlags::Probe::None) {
        DisplayPermissions permissions;
        const QByteArray line = ProbeFlags::answerLine(probe, permissions);
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
        return 0;
    }

    // Pebbler speaks X11; on a Wayland session it runs through XWayland.
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    // Qt names the WM_CLASS class of every window after the application, and the engine recognises
    // Pebbler's own windows by that class.
    QApplication::setApplicationName(QStringLiteral("com.orvane.pebbler"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pebbler"));
    QApplication::setDesktopFileName(QStringLiteral("com.orvane.pebbler"));
    QApplication app(argc, argv);
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pebbler/com.orvane.pebbler.svg")));

    // The engine and its services live until the process ends; nothing runs on the way out.
    auto makeEngine = []() -> PebblerStore& {
        auto* x11 = new X11Platform(HelperTextRecognizer::besideProgram(), std::make_unique<XdgAutostartLoginItem>());
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        auto* settings = new QSettings(config + QStringLiteral("/pebbler/pebbler.conf"), QSettings::IniFormat);
        return *new PebblerStore(x11->platform(), QDir::homePath(), settings);
    };
    PebblerAppDelegate delegate(arguments, makeEngine);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
