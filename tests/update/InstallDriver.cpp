// Stands in for the installed program during the install tests: copied to <bundle>/bin/pebbler, it checks
// for a release and installs it, so the install script signals and replaces this process, never the test.
//   update_install_driver --site SITE --public-key HEX [--version RUNNING] [--recheck]
// --recheck runs a second check as soon as the download has started, as the six-hourly timer may.
//   update_install_driver --verify BUNDLE HEX     prints the signed product and version, or "refused"
#include "KeelBundleSignature.h"
#include "KeelUpdateStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

void print(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString option(const QStringList& args, const QString& name)
{
    const qsizetype at = args.indexOf(name);
    return at < 0 ? QString() : args.value(at + 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--verify")) {
        const auto release = KeelBundleSignature::verify(args.value(2), QByteArray::fromHex(args.value(3).toLatin1()));
        if (!release) {
            print(QStringLiteral("refused"));
            return 1;
        }
        print(QStringLiteral("product ") + QString::fromUtf8(release->product));
        print(QStringLiteral("version ") + QString::fromUtf8(release->version));
        return 0;
    }

    KeelUpdateConfig config = KeelUpdateConfig::fromBuild();
    config.siteAddress = option(args, QStringLiteral("--site"));
    config.publicKey = QByteArray::fromHex(option(args, QStringLiteral("--public-key")).toLatin1());
    config.arguments.clear();
    const QString running = option(args, QStringLiteral("--version"));

    KeelUpdateStore store([](const QUrl& url) { print(QStringLiteral("open ") + url.toString()); },
                          QStringLiteral("pebbler"), QStringLiteral("Pebbler"),
                          running.isEmpty() ? std::nullopt : std::optional<QString>(running), config);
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
        if (args.contains(QStringLiteral("--recheck")))
            store.checkForUpdates(true);
    });
    return app.exec();
}
