#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>

// Rewrites the history of the home folder given as the only argument, as fast as it can, until killed.
// Every round writes a different list, so a kill lands in the middle of writes of every size.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString home = QString::fromLocal8Bit(argv[1]);
    QSettings settings(home + QStringLiteral("/pebbler.conf"), QSettings::IniFormat);
    FakePlatform fake;
    PebblerStore store(fake.platform(), home, &settings);

    QList<ClipItem> items = store.items();
    for (qint64 round = 0;; ++round) {
        const QString text = QStringLiteral("round %1 / ").arg(round) + QString(static_cast<int>(round % 4000), QLatin1Char('x'));
        items.prepend(ClipItem(PebblerStore::newClipId(), text, QStringLiteral("Writer"), QStringLiteral("writer"),
                               1000, 1000 + static_cast<double>(round), 1, false, false, false, QStringLiteral("text")));
        if (items.size() > 300)
            items.resize(50);
        store.setItems(items);
        store.saveToDisk();
        if (round == 0) {
            std::puts("saved");
            std::fflush(stdout);
        }
    }
}
