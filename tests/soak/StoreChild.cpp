// A PebblerStore over the fake platform in a process of its own, so a test can run it as another user,
// under a file-size limit, or kill it in the middle of a write.
//
//   pebbler_store_child <home> <count> <bytes> [paced]
//
// Builds the store over <home>, prints {"loaded":N}, then makes <count> copies of distinct texts of
// about <bytes> bytes ("clip-000000 xxx…"), one poll each, and prints {"items":N} with the size of the
// history in memory. Exit status 0 means the store survived everything it met. Saves are written
// behind and a burst of them is written once; "paced" waits for each copy's save, as copies made a
// poll or more apart are written one by one.
#include "SoakText.h"
#include "engine/PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QGuiApplication>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A full disk shows as EFBIG under a file-size limit only when the signal does not kill us first.
    std::signal(SIGXFSZ, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4 && !(argc == 5 && QByteArray(argv[4]) == "paced")) {
        std::fprintf(stderr, "usage: pebbler_store_child <home> <count> <bytes> [paced]\n");
        return 2;
    }
    const bool paced = argc == 5;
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
    std::printf("{\"loaded\":%lld}\n", static_cast<long long>(store.items().size()));
    std::fflush(stdout);

    for (int i = 0; i < count; ++i) {
        fake.pasteboard.copyString(soakClipText(i, bytes));
        store.pollPasteboard();
        // A huge text is filed from the event loop.
        while (store.hasCapturesInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (paced)
            store.flushHistory();
    }
    std::printf("{\"items\":%lld}\n", static_cast<long long>(store.items().size()));
    std::fflush(stdout);
    return 0;
}
