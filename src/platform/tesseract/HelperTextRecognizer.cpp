#include "HelperTextRecognizer.h"

#include "RecognitionProtocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using Clock = std::chrono::steady_clock;

struct HelperTextRecognizer::Helper {
    pid_t pid = -1;
    int socket = -1;              // this side of the helper's standard input and output
    bool busy = false;
    bool reusable = true;         // false once it failed or was told to leave
    bool exited = false;          // ended and reaped: the pid is no longer ours to signal
    Clock::time_point idleSince;
    std::thread waiter;

    ~Helper()
    {
        if (socket >= 0)
            ::close(socket);
    }
};

struct HelperTextRecognizer::Answer {
    bool ok = false;                     // a complete, well-formed answer arrived in time
    std::optional<QStringList> lines;    // absent: the helper could not read the image
};

namespace {

// Moves a descriptor above standard error, so that putting it at 0 and 1 in the child always clears
// its close-on-exec flag.
int aboveStandardStreams(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits for `events` on `fd` until the deadline; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const int left = millisecondsUntil(deadline);
        if (left == 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

HelperTextRecognizer::HelperTextRecognizer(Options options) : options_(std::move(options))
{
    options_.maxHelpers = std::max(1, options_.maxHelpers);
    for (const QString& part : options_.command)
        argv_.push_back(QFile::encodeName(part).toStdString());
    argv_.push_back("--idle-exit-ms=" + std::to_string(options_.idleExit.count()));

    // Each helper recognises one image at a time on one core; libgomp reads its limits when it loads,
    // so they are set in the environment the helper starts with.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("OMP_THREAD_LIMIT=") && !variable.starts_with("OMP_WAIT_POLICY="))
            environment_.emplace_back(variable);
    }
    environment_.emplace_back("OMP_THREAD_LIMIT=1");
    environment_.emplace_back("OMP_WAIT_POLICY=PASSIVE");
}

HelperTextRecognizer::~HelperTextRecognizer()
{
    {
        std::lock_guard lock(mutex_);
        for (const auto& helper : helpers_) {
            if (!helper->exited)
                ::kill(helper->pid, SIGKILL);
        }
    }
    for (const auto& helper : helpers_) {
        if (helper->waiter.joinable())
            helper->waiter.join();
    }
}

std::unique_ptr<HelperTextRecognizer> HelperTextRecognizer::besideProgram()
{
    Options options;
    options.command = {QCoreApplication::applicationDirPath() + QStringLiteral("/pebbler-ocr")};
    return std::make_unique<HelperTextRecognizer>(options);
}

std::optional<QStringList> HelperTextRecognizer::recognizeLines(const QString& imagePath)
{
    Helper* helper = acquire();
    if (!helper)
        return isStopped() ? std::nullopt : std::optional<QStringList>(QStringList());
    const Answer answer = exchange(*helper, imagePath);
    release(helper, answer.ok);
    if (isStopped())
        return std::nullopt;
    if (!answer.ok)
        return QStringList();
    return answer.lines;
}

bool HelperTextRecognizer::isStopped()
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

void HelperTextRecognizer::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (const auto& helper : helpers_) {
        if (!helper->exited)
            ::kill(helper->pid, SIGKILL);
    }
    changed_.notify_all();
}

HelperTextRecognizer::Helper* HelperTextRecognizer::acquire()
{
    // A helper is reused only well inside its idle time, so a request never races its exit.
    const auto reuseWithin = options_.idleExit - std::min<std::chrono::milliseconds>(options_.idleExit / 2, std::chrono::seconds(5));
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_)
            return nullptr;
        reapExited();
        const Clock::time_point now = Clock::now();
        int running = 0;
        for (const auto& helper : helpers_) {
            if (helper->exited || !helper->reusable)
                continue;
            if (!helper->busy && now - helper->idleSince < reuseWithin) {
                helper->busy = true;
                return helper.get();
            }
            if (!helper->busy) {
                // About to leave by itself: its end of input sends it now.
                helper->reusable = false;
                ::shutdown(helper->socket, SHUT_RDWR);
                continue;
            }
            ++running;
        }
        if (running < options_.maxHelpers)
            return spawn();
        changed_.wait(lock);
    }
}

HelperTextRecognizer::Helper* HelperTextRecognizer::spawn()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;
    auto helper = std::make_unique<Helper>();
    helper->socket = aboveStandardStreams(fds[0]);
    const int theirs = aboveStandardStreams(fds[1]);
    if (helper->socket < 0 || theirs < 0) {
        if (theirs >= 0)
            ::close(theirs);
        return nullptr;
    }

    std::vector<char*> argv;
    for (std::string& part : argv_)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment_)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The calling thread's signal mask is not the helper's business; a helper whose reader is gone
    // ends on SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed = ::posix_spawn(&helper->pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    if (failed != 0) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            qWarning("Text recognition is unavailable: cannot start %s (%s)", argv.front(), std::strerror(failed));
        return nullptr;
    }

    helper->busy = true;
    Helper* started = helper.get();
    try {
        helper->waiter = std::thread(&HelperTextRecognizer::watch, this, started);
    } catch (const std::system_error&) {
        ::kill(helper->pid, SIGKILL);
        ::waitpid(helper->pid, nullptr, 0);
        return nullptr;
    }
    helpers_.push_back(std::move(helper));
    return started;
}

void HelperTextRecognizer::release(Helper* helper, bool reusable)
{
    std::lock_guard lock(mutex_);
    helper->busy = false;
    helper->idleSince = Clock::now();
    if (!reusable) {
        helper->reusable = false;
        if (!helper->exited)
            ::kill(helper->pid, SIGKILL);
    }
    changed_.notify_all();
}

void HelperTextRecognizer::reapExited()
{
    // Called with the lock held. A helper marked exited has left its waiter's locked step, so the join
    // is immediate.
    std::erase_if(helpers_, [](const std::unique_ptr<Helper>& helper) {
        if (!helper->exited || helper->busy)
            return false;
        helper->waiter.join();
        return true;
    });
}

void HelperTextRecognizer::watch(Helper* helper)
{
    // Waits for the end without reaping, so the pid stays this helper's until it is marked exited
    // under the lock: a kill under the lock never reaches a reused pid.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(helper->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    ::waitpid(helper->pid, nullptr, 0);
    helper->exited = true;
    changed_.notify_all();
}

HelperTextRecognizer::Answer HelperTextRecognizer::exchange(Helper& helper, const QString& imagePath) const
{
    const Clock::time_point deadline = Clock::now() + options_.timeLimit;
    const QByteArray request = RecognitionProtocol::encodeRequest(imagePath);
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(helper.socket, request.constData() + sent, size_t(request.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(helper.socket, POLLOUT, deadline))
            continue;
        return {};
    }

    QByteArray buffer;
    for (;;) {
        const RecognitionProtocol::AnswerParse parse = RecognitionProtocol::parseAnswer(buffer);
        if (parse.state == RecognitionProtocol::Parse::Complete)
            return parse.consumed == buffer.size() ? Answer{true, parse.lines} : Answer{};
        if (parse.state == RecognitionProtocol::Parse::Malformed || !waitFor(helper.socket, POLLIN, deadline))
            return {};
        char chunk[64 * 1024];
        const ssize_t n = ::recv(helper.socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return {};
        }
        buffer.append(chunk, n);
    }
}
