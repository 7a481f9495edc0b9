#pragma once

#include "KeelUpdateStore.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << '<' << url.toString().toStdString() << '>';
}

// A small HTTP/1.1 server on 127.0.0.1 (a free port) serving the files of a temporary folder from this
// process's event loop: 200 with the file, 404 without one, the connection closed after each answer.
class LocalHttpServer {
public:
    LocalHttpServer();
    bool isRunning() const { return server_.isListening(); }
    QString site() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    // Serves content at the given path (below the root, without a leading slash).
    void put(const QString& path, const QByteArray& content);
    void remove(const QString& path);
    // Serves each answer once, in turn, then the last one for every later request.
    void putInTurn(const QString& path, const QList<QByteArray>& answers);
    // Requests for the path get no answer until it is released (then they get what is served there).
    void hold(const QString& path);
    void release(const QString& path);
    // Requests seen so far, one "GET /path" line each.
    QStringList requests() const { return requests_; }

private:
    void answer(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QString& path);

    QTemporaryDir root_;
    QHash<QString, QList<QByteArray>> inTurn_;
    QHash<QString, QList<QPointer<QTcpSocket>>> held_; // a client may give up meanwhile
    QTcpServer server_;
    QStringList requests_;
};

// An address on which nothing listens: a port this process keeps bound without listening, so every
// connection is refused and no other server can take the port.
QString deadSite();

QByteArray manifestJson(const QString& version, const QString& downloadURL, const QString& notes = QStringLiteral("Faster search."));

struct ZipEntry {
    QByteArray name;
    QByteArray content;
    int mode = 0644; // a folder (name ending in "/") takes its mode from here too
    QByteArray symlinkTarget; // non-empty: the entry is a symbolic link
};
// Writes a zip archive with exactly these entries (names as given, hostile ones included).
bool writeZip(const QString& path, const QList<ZipEntry>& entries);
// The entries of a folder tree, named relative to the folder's parent (so the folder is the top entry).
QList<ZipEntry> treeEntries(const QString& folder);

bool writeFile(const QString& path, const QByteArray& content, int mode = 0644);
bool setMode(const QString& path, int mode);
QByteArray readFile(const QString& path);

// A small bundle: bin/pebbler (executable), a library, a resource and a symbolic link.
void makeBundle(const QString& path, const QByteArray& programText);

// Root reads, lists and moves everything, so permission faults show only for another user: commands
// run as nobody when the tests run as root (a runner that is not root is such a user already).
QStringList asUnprivileged(const QStringList& argv);
// Hands a folder tree to that user; nothing to do when the tests do not run as root.
bool giveToUnprivileged(const QString& path);
// A temporary folder that the unprivileged user can reach (but not change).
struct ReachableDir : QTemporaryDir {
    ReachableDir();
};

// Records the addresses the store opens in the browser.
struct OpenedURLs {
    std::shared_ptr<QList<QUrl>> urls = std::make_shared<QList<QUrl>>();
    KeelUpdateStore::OpenURL recorder() const
    {
        return [urls = urls](const QUrl& url) { urls->append(url); };
    }
};

// A configuration that trusts nothing from the build: only what the test gives.
KeelUpdateConfig testConfig(const QString& site, const QByteArray& publicKey = {}, const QString& bundlePath = {});

// Waits, processing events, until done is true.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);
