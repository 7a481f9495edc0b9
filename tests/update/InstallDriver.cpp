// Stands in for the installed program during the install test: copied to <bundle>/bin/pebbler, it checks
// for a release and installs it, so the install script signals and replaces this process, never the test.
#include "KeelUpdateStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    KeelUpdateConfig config = KeelUpdateConfig::fromBuild();
    config.siteAddress = args.value(args.indexOf(QStringLiteral("--site")) + 1);
    config.publicKey = QByteArray::fromHex(args.value(args.indexOf(QStringLiteral("--public-key")) + 1).toLatin1());
    config.arguments.clear();

    const auto print = [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    KeelUpdateStore store([&](const QUrl& url) { print(QStringLiteral("open ") + url.toString()); },
                          QStringLiteral("pebbler"), QStringLiteral("Pebbler"), std::nullopt, config);
    QObject::connect(&store, &KeelUpdateStore::updateStatusTextChanged,
                     [&] { print(QStringLiteral("status ") + store.updateStatusText()); });
    store.checkForUpdates(true, [&] {
        if (!store.isOutOfDate()) {
            QCoreApplication::exit(3);
            return;
        }
        store.downloadAndInstallUpdate([&] {
            if (!store.updateStatusText().startsWith(QStringLiteral("Installing")))
                QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
        });
    });
    return app.exec();
}
