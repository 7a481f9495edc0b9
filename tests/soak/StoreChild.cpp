// A PebblerStore over the fake platform in a process of its own, so a test can run it as another user,
// under a file-size limit, or kill it in the middle of a write.
//
//   pebbler_store_child <home> <count> <bytes> [paced | room-after=N[:FILE]]
//
// Builds the store over <home>, prints {"loaded":N}, then makes <count> copies of distinct texts of
// about <bytes> bytes ("clip-000000 xxx…"), one poll each, and prints {"items":N} with the size of the
// history in memory. Exit status 0 means the store survived everything it met. Saves are written
// behind and a burst of them is written once; "paced" waits for each copy's save, as copies made a
// poll or more apart are written one by one. Every line also carries the status banner and the
// toasts shown so far. "room-after=N" is paced and, after the Nth copy, gives the disk room again: the
// file-size limit is raised to its hard limit and FILE (a filler on a full file system) is removed.
#include "SoakText.h"
#include "engine/PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void report(const char* key, qsizetype value, const PebblerStore& store, const FakeToasts& toasts)
{
    QJsonArray shown;
    for (const FakeToasts::Shown& toast : toasts.shown)
        shown.append(toast.message);
    const QJsonObject line{{QLatin1String(key), qint64(value)},
                           {QStringLiteral("banner"), store.statusBanner()},
                           {QStringLiteral("toasts"), shown}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // A full disk shows as EFBIG under a file-size limit only when the signal does not kill us first.
    std::signal(SIGXFSZ, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QByteArray mode = argc == 5 ? QByteArray(argv[4]) : QByteArray();
    if ((argc != 4 && argc != 5) || (argc == 5 && mode != "paced" && !mode.startsWith("room-after="))) {
        std::fprintf(stderr, "usage: pebbler_store_child <home> <count> <bytes> [paced | room-after=N[:FILE]]\n");
        return 2;
    }
    const bool paced = argc == 5;
    const QList<QByteArray> room = mode.mid(int(sizeof("room-after=")) - 1).split(':');
    const int roomAfter = mode.startsWith("room-after=") ? room.value(0).toInt() : -1;
    const QString home = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    const int bytes = QByteArray(argv[3]).toInt();

    FakePlatform fake;
    QSettings settings(home + QStringLiteral("/pebbler.conf"), QSettings::IniFormat);
    // The store writes one line per hot-key registration while it is built; under a file-size limit
    // as small as the history those lines alone would fill the output file, so they go to /dev/null.
    std::fflush(stdout);
    const int output = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    PebblerStore store(fake.platform(), home, &settings);
    std::fflush(stdout);
    ::dup2(output, STDOUT_FILENO);
    ::close(null);
    ::close(output);
    report("loaded", store.items().size(), store, fake.toasts);

    for (int i = 0; i < count; ++i) {
        if (i == roomAfter) {
            rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (room.size() > 1)
                ::unlink(room.at(1).constData());
            report("room", i, store, fake.toasts);
        }
        fake.pasteboard.copyString(soakClipText(i, bytes));
        store.pollPasteboard();
        // A huge text is filed from the event loop.
        while (store.hasCapturesInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (paced) {
            store.flushHistory();
            // The write's outcome reaches the store through the event loop.
            QCoreApplication::processEvents();
        }
    }
    report("items", store.items().size(), store, fake.toasts);
    return 0;
}
