#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (the session ending, a service manager stopping Pebbler), SIGINT and SIGHUP end the event
// loop as "Quit Pebbler" does, so that what quitting does (the history's last state written) is done.
// The handler only writes a byte into a socket; the event loop reads it on the main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received();

private:
    QSocketNotifier* notifier = nullptr;
};
