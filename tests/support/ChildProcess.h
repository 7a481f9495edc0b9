#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

// A helper process in its own process group, so teardown can kill it with everything it forked.
// Output goes to files, never to pipes: a grandchild that keeps ctest's pipe open hangs the run.
class ChildGroup {
public:
    struct Options {
        QString stdinPath;          // empty: /dev/null
        QString stdoutPath;         // empty: /dev/null
        QString stderrPath;         // empty: /dev/null
        QStringList environment;    // "NAME=value" entries added to (or replacing in) this process's own
        int inheritFd = -1;         // one descriptor the child keeps open (e.g. for -displayfd)
    };

    ChildGroup() = default;
    explicit ChildGroup(const QStringList& argv) : ChildGroup(argv, Options{}) { }
    ChildGroup(const QStringList& argv, const Options& options);
    ~ChildGroup() { stop(); }
    ChildGroup(ChildGroup&& other) noexcept;
    ChildGroup& operator=(ChildGroup&& other) noexcept;
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    bool started() const { return leader > 0; }
    pid_t pid() const { return leader; }
    bool isRunning();
    // The leader's exit code (128 + signal when killed), or nothing when it is still running after
    // `timeoutMs`. Runs the Qt event loop meanwhile when there is an application object, so this
    // process keeps serving X selections to the child.
    std::optional<int> wait(int timeoutMs);
    // SIGTERM to the group, then SIGKILL after a short grace; reaps the leader.
    void stop();
    // Gives up ownership without killing: the group is killed when this process exits instead.
    void detach();

private:
    pid_t leader = -1;
    std::optional<int> exitCode;
};

struct ChildResult {
    int exitCode = -1;
    bool timedOut = false;
    QByteArray out;
    QByteArray err;
};

// Runs argv to completion with `input` on its standard input. On timeout the group is killed.
// `leaveRunning` keeps what the child forked alive (xclip serves the clipboard from a forked copy);
// such leftovers are killed when this process exits.
ChildResult runChild(const QStringList& argv, int timeoutMs = 10000, const QByteArray& input = {},
                     bool leaveRunning = false);

// This test program run again, only `test` (a --gtest_filter) and at twice the scale, which Qt takes
// only when it starts; 120 s at most. isTheRunAtTwiceTheScale() is true inside that run.
ChildResult runAtTwiceTheScale(const QString& test);
bool isTheRunAtTwiceTheScale();

// The processes whose parent is `parent`, zombies included (read from /proc).
QList<pid_t> childProcesses(pid_t parent);
