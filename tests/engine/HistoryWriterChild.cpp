#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>

//   engine_history_writer <home>
// Rewrites the history of the home folder, as fast as it can, until killed. Every round writes a
// different list, so a kill lands in the middle of writes of every size.
//
//   engine_history_writer <home> quit <clips> <bytes>
// Saves <clips> lists, each with one more clip of <bytes> characters, then quits the application and
// ends without destroying the store, as the program does.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && !(argc == 5 && QByteArray(argv[2]) == "quit"))
        return 2;
    const QString home = QString::fromLocal8Bit(argv[1]);
    QSettings settings(home + QStringLiteral("/pebbler.conf"), QSettings::IniFormat);
    FakePlatform fake;
    auto* store = new PebblerStore(fake.platform(), home, &settings);

    QList<ClipItem> items = store->items();
    if (argc == 5) {
        const int clips = QByteArray(argv[3]).toInt();
        const int bytes = QByteArray(argv[4]).toInt();
        for (int i = 0; i < clips; ++i) {
            items.prepend(ClipItem(QStringLiteral("clip-%1").arg(i), QString(bytes, QLatin1Char('a' + i % 26)),
                                   QStringLiteral("Writer"), QStringLiteral("writer"), 1000, 1000, 1, false, false,
                                   false, QStringLiteral("text")));
            store->setItems(items);
            store->saveToDisk();
        }
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }

    for (qint64 round = 0;; ++round) {
        const QString text = QStringLiteral("round %1 / ").arg(round) + QString(static_cast<int>(round % 4000), QLatin1Char('x'));
        items.prepend(ClipItem(PebblerStore::newClipId(), text, QStringLiteral("Writer"), QStringLiteral("writer"),
                               1000, 1000 + static_cast<double>(round), 1, false, false, false, QStringLiteral("text")));
        if (items.size() > 300)
            items.resize(50);
        store->setItems(items);
        store->saveToDisk();
        if (round == 0) {
            // Saves are written behind: the first is on disk before the test may kill the writer.
            store->flushHistory();
            std::puts("saved");
            std::fflush(stdout);
        }
    }
}
