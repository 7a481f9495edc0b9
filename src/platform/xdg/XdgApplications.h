#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <memory>

// What the installed applications' desktop entries (the Desktop Entry standard) say about a window's
// application. The entries are read on a worker thread at construction and again whenever one of the
// `applications` folders changes; a look-up only reads what was read last, so it never touches a file.
class XdgApplications : public QObject {
    Q_OBJECT
public:
    // The entries read from a list of `applications` folders, the most important first: an entry in an
    // earlier folder hides one with the same file id in a later one.
    class Index {
    public:
        static Index read(const QStringList& applicationFolders);

        // Whether the application of a window with these WM_CLASS names (instance and class, any case)
        // is a terminal emulator (Categories include TerminalEmulator). The entry is the one whose
        // StartupWMClass is one of the names, else one whose file name (without .desktop, or the last
        // component of a reverse-DNS name) or Exec program is one of them. No entry: false.
        bool isTerminalEmulator(const QList<QByteArray>& wmClassNames) const;

        // The folders read, subfolders included.
        QStringList folders;

    private:
        // Lower-case key → whether an entry with that key is a terminal emulator (any of them, when
        // several share it).
        QHash<QString, bool> byStartupWMClass;
        QHash<QString, bool> byFileName;
        QHash<QString, bool> byLastComponent;
        QHash<QString, bool> byExec;
    };

    // `applicationFolders` empty: those of XDG_DATA_HOME and XDG_DATA_DIRS.
    explicit XdgApplications(QStringList applicationFolders = {}, QObject* parent = nullptr);
    ~XdgApplications() override;

    // Waits for the first read (up to a second) when a paste comes right at start.
    bool isTerminalEmulator(const QList<QByteArray>& wmClassNames) const;

    // How many times the entries have been read so far.
    int readCount() const;

    static QStringList defaultApplicationFolders();

signals:
    // On the main thread, after each read.
    void entriesRead();

private:
    void startRead();
    void watch(const QStringList& folders);

    QStringList applicationFolders;
    mutable QMutex mutex;
    mutable QWaitCondition firstRead;
    std::shared_ptr<const Index> current;
    int reads = 0;
    QFileSystemWatcher watcher;
    QTimer rereadDelay;
    QThreadPool worker;
};
