#include "DisplayPermissions.h"
#include "PebblerAppDelegate.h"
#include "PebblerStore.h"
#include "ProbeFlags.h"
#include "TerminationSignals.h"
#include "platform/SymbolIcons.h"

#include <QApplication>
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
    SymbolIcons::prepareIconTheme();

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    int exitCode = 0;
    {
        PebblerAppDelegate delegate(arguments);
        delegate.applicationDidFinishLaunching();
        exitCode = app.exec();
    }
    // The window is gone; the engine and the desktop services end next, their threads joined, while
    // the application they use is still there.
    PebblerStore::endShared();
    return exitCode;
}
