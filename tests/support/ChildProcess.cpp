/*
 * Runs helper programs with fork and exec, each leading a process group of its own, and finds a
 * process's children in /proc. The ChildGroup constructor starts the program, isRunning() polls
 * and reaps it, and wait() repeats that poll until a deadline. Ownership ends with stop(), which
 * kills the group, or detach(), which puts it on a list killed at exit. runChild() ties these
 * together and reads the output files last.
 */
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::mutex leftoverMutex;
std::vector<pid_t> leftoverGroups;

void killLeftovers()
{
    std::lock_guard lock(leftoverMutex);
    for (pid_t group : leftoverGroups)
        ::kill(-group, SIGKILL);
    leftoverGroups.clear();
}

void rememberLeftover(pid_t group)
{
    std::lock_guard lock(leftoverMutex);
    // The static initializer registers the handler once, on the first leftover. Exit handlers run
    // in reverse order of registration, so this one runs before the vector above is destroyed.
    static const bool registered = [] { return std::atexit(killLeftovers) == 0; }();
    (void)registered;
    leftoverGroups.push_back(group);
}

int openOr(const QString& path, int flags)
{
    // O_CLOEXEC keeps these descriptors out of the program; the dup2 copies on 0 to 2 do not
    // inherit the flag and stay open.
    const QByteArray p = path.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(path);
    return ::open(p.constData(), flags | O_CLOEXEC, 0600);
}

int decodeStatus(int status)
{
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// A failure up to fork leaves leader at -1, so started() is false. A program that cannot be
// executed still counts as started and ends with code 127.
ChildGroup::ChildGroup(const QStringList& argv, const Options& options)
{
    if (argv.isEmpty())
        return;
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<std::string> args;
    for (const QString& a : argv)
        args.push_back(a.toStdString());
    // These pointers lead into the strings of args, which must not grow or change from here on.
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Only the part before '=' is compared: an extra "HOME=/tmp/x" drops the inherited HOME
        // entry, and the loop below appends the new one.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const QString& extra : options.environment)
            replaced = replaced || extra.section('=', 0, 0).toStdString() == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const QString& extra : options.environment)
        env.push_back(extra.toStdString());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int in = openOr(options.stdinPath, O_RDONLY);
    const int out = openOr(options.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
    const int err = openOr(options.stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
    if (in < 0 || out < 0 || err < 0) {
        for (int fd : {in, out, err})
            if (fd >= 0)
                ::close(fd);
        return;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Clearing the flag here, after fork, changes only the child's descriptor table, not the
        // parent's.
        if (options.inheritFd >= 0) {
            const int flags = ::fcntl(options.inheritFd, F_GETFD);
            ::fcntl(options.inheritFd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        // Default signal handling: a test harness may have changed it.
        ::signal(SIGPIPE, SIG_DFL);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    for (int fd : {in, out, err})
        ::close(fd);
    if (pid < 0)
        return;
    // Also in the parent, so a kill right after fork cannot miss the group.
    ::setpgid(pid, pid);
    leader = pid;
}

ChildGroup::ChildGroup(ChildGroup&& other) noexcept : leader(other.leader), exitCode(other.exitCode)
{
    other.leader = -1;
}

ChildGroup& ChildGroup::operator=(ChildGroup&& other) noexcept
{
    if (this != &other) {
        // The group held so far must end first; once leader is overwritten, nothing here could
        // kill or reap it.
        stop();
        leader = other.leader;
        exitCode = other.exitCode;
        other.leader = -1;
    }
    return *this;
}

bool ChildGroup::isRunning()
{
    if (leader <= 0 || exitCode)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the leader runs. Once it has been reaped the stored code answers,
    // since a child can be reaped only once. An error reads as not running and leaves no code.
    const pid_t r = ::waitpid(leader, &status, WNOHANG);
    if (r == leader) {
        exitCode = decodeStatus(status);
        return false;
    }
    return r == 0;
}

std::optional<int> ChildGroup::wait(int timeoutMs)
{
    // After stop() or detach() there is no leader, so the code must be asked for before them.
    if (leader <= 0)
        return std::nullopt;
    QDeadlineTimer deadline(timeoutMs);
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!isRunning() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(5);
        if (isRunning() && !deadline.hasExpired())
            loop.exec();
    } else {
        while (isRunning() && !deadline.hasExpired())
            QThread::msleep(5);
    }
    isRunning();
    return exitCode;
}

void ChildGroup::stop()
{
    if (leader <= 0)
        return;
    ::kill(-leader, SIGTERM);
    // The wait is for the leader alone: if it is already gone, SIGKILL follows SIGTERM at once.
    QDeadlineTimer grace(2000);
    while (isRunning() && !grace.hasExpired())
        QThread::msleep(5);
    // Whatever the leader forked goes too, even after the leader itself exited.
    ::kill(-leader, SIGKILL);
    if (!exitCode) {
        int status = 0;
        if (::waitpid(leader, &status, 0) == leader)
            exitCode = decodeStatus(status);
    }
    leader = -1;
}

void ChildGroup::detach()
{
    if (leader <= 0)
        return;
    rememberLeftover(leader);
    isRunning();
    leader = -1;
}

ChildResult runChild(const QStringList& argv, int timeoutMs, const QByteArray& input, bool leaveRunning)
{
    // Returned as it stands when the setup fails: exitCode -1 with timedOut false tells that from
    // a timeout.
    ChildResult result;
    QTemporaryDir dir;
    if (!dir.isValid())
        return result;
    ChildGroup::Options options;
    options.stdinPath = dir.filePath("in");
    options.stdoutPath = dir.filePath("out");
    options.stderrPath = dir.filePath("err");
    {
        // The block closes the file, which writes out its buffer before the child opens it.
        QFile in(options.stdinPath);
        if (!in.open(QIODevice::WriteOnly) || in.write(input) != input.size())
            return result;
    }
    ChildGroup child(argv, options);
    if (!child.started())
        return result;
    const std::optional<int> code = child.wait(timeoutMs);
    if (!code) {
        result.timedOut = true;
        child.stop();
    } else {
        result.exitCode = *code;
        // Even after a normal end, stop() kills what is left of the group, so those processes no
        // longer write to the output files read below.
        if (leaveRunning)
            child.detach();
        else
            child.stop();
    }
    auto slurp = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    result.out = slurp(options.stdoutPath);
    result.err = slurp(options.stderrPath);
    return result;
}

ChildResult runAtTwiceTheScale(const QString& test)
{
    return runChild({QStringLiteral("env"), QStringLiteral("QT_SCALE_FACTOR=2"),
                     QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + test},
                    120000);
}

bool isTheRunAtTwiceTheScale()
{
    return qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2");
}

QList<pid_t> childProcesses(pid_t parent)
{
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so read after the last ')'.
        const QByteArray line = stat.readAll();
        // For "42 (a b) S 7 1" this keeps "S 7 1", so fields[1] is the parent, 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            children.append(pid);
    }
    return children;
}
