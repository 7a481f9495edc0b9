#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSocketNotifier;

// The single-instance rule: the copy that starts last stays. A new copy asks the running one to quit
// through a local socket named after the own identifier and then takes the socket over. Plain
// Unix-domain sockets: the program needs no network library to start.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    SingleInstance();
    ~SingleInstance() override;

    // Where the socket lives: $XDG_RUNTIME_DIR/com.orvane.pebbler, else a 0700 folder pebbler-<uid>
    // under `tmpBase` that this user owns. Empty when no such place can be had.
    static QString socketPath(const QString& xdgRuntimeDir, const QString& tmpBase, uint uid);
    static QString socketPath();

    // Sends "quit" to a copy listening at `path` (without waiting for it to go), then listens there.
    // Returns false when listening failed; the program then runs without the rule.
    bool claim(const QString& path);

signals:
    void quitRequested();

private:
    struct Caller;

    void accept();
    void read(int fd);

    int listener = -1;
    std::unique_ptr<QSocketNotifier> listening;
    std::map<int, std::unique_ptr<Caller>> callers;
};
