#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

// The single-instance rule: the copy that starts last stays. A new copy asks the running one to quit
// through a local socket named after the own identifier, waits (bounded) until that copy has ended,
// which it tells by hanging up once its last history write is on disk, and then takes the socket over.
// Plain Unix-domain sockets: the program needs no network library to start.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    SingleInstance();
    ~SingleInstance() override;

    // How long a new copy waits for the running one to end: it writes its last state first, which for
    // a history of a hundred megabytes takes a few seconds.
    static constexpr int quitWaitMs = 8000;

    // Where the socket lives: $XDG_RUNTIME_DIR/com.orvane.pebbler when that exists, else in a folder
    // pebbler-<uid> under `tmpBase`, made 0700 (and closed again when someone opened it). Each must be a
    // real folder (not a link) of this user's that only this user may write. Another user can make
    // pebbler-<uid> first, so when neither will do the socket goes into `ownFolder` (the storage folder,
    // under the user's home, where nobody else can take the name), under the same rule; empty when
    // that will not do either.
    static QString socketPath(const QString& xdgRuntimeDir, const QString& tmpBase, uint uid, const QString& ownFolder);
    static QString socketPath(const QString& ownFolder);

    // Sends "quit" to a copy listening at `path` and waits (at most waitMs) until that copy has ended or
    // hung up, then listens there. Returns false when listening failed; the program then runs without
    // the rule.
    bool claim(const QString& path, int waitMs = quitWaitMs);

signals:
    void quitRequested();

private:
    struct Caller;

    void accept();
    void read(int fd);

    int listener = -1;
    std::unique_ptr<QSocketNotifier> listening;
    std::map<int, std::unique_ptr<Caller>> callers;
    // Connections of copies that asked this one to quit, closed only when it ends.
    std::vector<int> askedToQuit;
};
