/*
 * Puts misbehaving clipboard owners, run as child processes, up against clipboard capture and
 * reports what was kept and how long things were held up. Two paths share one order of steps: a
 * normal copy, then the owner on trial, then another normal copy that must still be stored.
 * OwnerTrial::run builds the store in this process and inspects it directly; runAgainstProgram
 * starts the real executable and sees it from outside, through history.json, /proc and its socket.
 * Both work in a throwaway home and return early with `error` set when a step they wait for does
 * not happen.
 */
#include "OwnerTrial.h"

#include "ChildProcess.h"
#include "EventLoop.h"
#include "engine/PebblerStore.h"
#include "platform/x11/X11Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kOwnerProgram = QStringLiteral(PEBBLER_HOSTILE_OWNER);
const QString kProgram = QStringLiteral(PEBBLER_EXECUTABLE);

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A well-behaved owner of one text, served until another client takes the clipboard.
class Copy {
public:
    explicit Copy(const QString& text)
    {
        QFile input(dir.filePath("text"));
        if (input.open(QIODevice::WriteOnly))
            input.write(text.toUtf8());
        // Closing flushes QFile's buffer; the child takes this file as its stdin, so the whole
        // text must be on disk before xclip starts.
        input.close();
        ChildGroup::Options options;
        options.stdinPath = input.fileName();
        owner = ChildGroup({"xclip", "-quiet", "-selection", "clipboard", "-i"}, options);
    }

private:
    // Declared before `owner` so that it is destroyed after it: the directory holding the child's
    // input outlives the child's handle.
    QTemporaryDir dir;
    ChildGroup owner;
};

// A real picture of the mode's size: a 50-megapixel one of flat areas keeps the file small, as
// screenshots are; noise makes the file as large as its pixels.
QImage bigPicture(const HostileMode& mode)
{
    if (mode.noise)
        return noiseImage(mode.imageSize);
    QImage image(mode.imageSize, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 235));
    QPainter painter(&image);
    // Both rectangles lie inside the default 8000×6250 picture (the second ends at 7200×5600). A
    // smaller flat picture would simply have them clipped.
    painter.fillRect(500, 400, 3000, 2000, QColor(30, 90, 200));
    painter.fillRect(4200, 3100, 3000, 2500, QColor(200, 60, 30));
    return image;
}

bool frontIs(const PebblerStore& store, const QString& text)
{
    return !store.items().isEmpty() && store.items().front().text == text;
}

// Huge text is judged by length alone: size() counts UTF-16 units, so it equals the byte count,
// 100 << 20 = 104857600, only for one-byte characters. Any other outcome is taken as an image, so
// this is not meant for Nothing; run() calls it only after a delivered copy, which a Nothing mode
// never has.
bool frontMatches(const PebblerStore& store, HostileMode::Outcome outcome)
{
    if (store.items().isEmpty())
        return false;
    const ClipItem& clip = store.items().front();
    if (outcome == HostileMode::Outcome::HugeText)
        return clip.text.size() == kHugeTextBytes;
    return clip.category == QLatin1String("image");
}

} // namespace

const std::vector<HostileMode>& hostileModes()
{
    using Outcome = HostileMode::Outcome;
    static const std::vector<HostileMode> modes{
        {"vanish", Outcome::Nothing},     {"refuse", Outcome::Nothing},     {"silent", Outcome::Nothing},
        {"huge-text", Outcome::HugeText}, {"huge-stall", Outcome::Nothing}, {"drip", Outcome::Nothing},
        {"image", Outcome::HugeImage},
    };
    return modes;
}

const HostileMode& noiseImageMode()
{
    // The name serves as label and file name only; run() starts the owner with the mode "image"
    // and this picture's path.
    static const HostileMode mode{"noise-image", HostileMode::Outcome::HugeImage, QSize(4000, 3000), true};
    return mode;
}

OwnerTrial::OwnerTrial(X11Platform& platform) : x11(platform) { }

OwnerTrial::~OwnerTrial()
{
    // The pictures lie in the system's temporary directory, not in a trial's home, so that they
    // outlast a single run() and can be reused. They therefore need removing here.
    for (const QString& path : pngPaths)
        QFile::remove(path);
}

QString OwnerTrial::beforeText(const HostileMode& mode)
{
    return QStringLiteral("before %1").arg(QLatin1String(mode.name));
}

QString OwnerTrial::afterText(const HostileMode& mode)
{
    return QStringLiteral("after %1").arg(QLatin1String(mode.name));
}

OwnerTrialResult OwnerTrial::run(const HostileMode& mode)
{
    OwnerTrialResult result;
    QTemporaryDir home;
    QStringList ownerArgs{kOwnerProgram, QLatin1String(mode.name)};
    if (mode.expected == HostileMode::Outcome::HugeImage) {
        // Process id and mode name keep apart test processes running at once and pictures of
        // different modes: process 4242 with mode "image" uses pebbler-owner-4242-image.png.
        const QString pngPath = QDir::temp().filePath(
            QStringLiteral("pebbler-owner-%1-%2.png").arg(QCoreApplication::applicationPid()).arg(QLatin1String(mode.name)));
        if (!pngPaths.contains(pngPath)) {
            if (!bigPicture(mode).save(pngPath, "PNG")) {
                result.error = "could not write the big PNG";
                return result;
            }
            // Noted only after a successful save, so a later run never takes a failed write for a
            // finished picture.
            pngPaths.append(pngPath);
        }
        ownerArgs = QStringList{kOwnerProgram, QStringLiteral("image"), pngPath};
    }

    QSettings settings(home.filePath("pebbler.conf"), QSettings::IniFormat);
    PebblerStore store(x11.platform(), home.path(), &settings);
    Pasteboard& board = x11.platform().pasteboard;

    // Generous bounds: a loaded machine may take many seconds to move 100 MB through the X server and
    // rewrite a 100 MB history; they only tell a frozen program from a slow one.
    {
        // The inner block drops this owner once its text is at the front, before the owner on
        // trial starts.
        Copy before(beforeText(mode));
        if (!spinUntil([&] { return frontIs(store, beforeText(mode)); }, 30000)) {
            result.error = "the copy before the owner was not stored";
            return result;
        }
    }

    // Optional, so that the copy can start inside the block and yet outlive it: the heartbeat and
    // the owner on trial end with the block, while this copy stays until the results have been
    // gathered.
    std::optional<Copy> after;
    {
        Heartbeat heartbeat;
        // Taken before the owner starts. Read afterwards, the count might already include the
        // owner's change, and the wait below would run into its timeout.
        const qint64 count = board.changeCount();
        ChildGroup::Options options;
        options.stdoutPath = home.filePath("owner.out");
        options.stderrPath = home.filePath("owner.err");
        ChildGroup owner(ownerArgs, options);
        if (!spinUntil([&] { return board.changeCount() != count; }, 30000)) {
            result.error = "the owner never took the clipboard: " + QString::fromUtf8(readFile(options.stderrPath));
            return result;
        }
        // The copy is read once, as soon as its owner change is seen; asking again gives that read's
        // result. What it delivered is captured at the next poll; a copy that yields nothing leaves no
        // trace, so it is given a few polls' time.
        if (mode.expected == HostileMode::Outcome::HugeText)
            result.delivered = board.string().has_value();
        else if (mode.expected == HostileMode::Outcome::HugeImage)
            result.delivered = board.imageData().has_value();
        // Nothing modes come here with `delivered` still false, as neither branch above sets it. A
        // huge text or image that could not be read takes the same short wait and is no error: the
        // trial goes on to the next copy.
        if (!result.delivered) {
            spin(4 * PebblerStore::pollIntervalMs);
        } else if (!spinUntil([&] { return frontMatches(store, mode.expected); }, 120000)) {
            result.error = "the owner's copy was not stored";
            return result;
        }
        after.emplace(afterText(mode));
        if (!spinUntil([&] { return frontIs(store, afterText(mode)); }, 120000)) {
            result.error = "the copy after the owner was not stored";
            return result;
        }
        // Read inside the block, while the heartbeat still exists, and only after the next copy is
        // stored, so the figure covers the recovery as well.
        result.longestStallMs = heartbeat.longestMs();
    }

    result.memory = std::vector<ClipItem>(store.items().begin(), store.items().end());
    // Saves are written behind, so the file may lag the memory just captured until this flush.
    store.flushHistory();
    result.file = ClipJson::decodeArray(readFile(store.storageURL()).toStdString());
    // The home goes with this trial, so the stored picture is measured now.
    for (const ClipItem& clip : result.memory) {
        if (clip.imagePath)
            result.storedImageSize = QImageReader(*clip.imagePath).size();
    }
    return result;
}

namespace {

// The newest clip of a history file is `text` (plain ASCII here): its text follows the first id.
bool newestTextIs(const QString& historyPath, const QString& text)
{
    QFile file(historyPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // [{"id":"<36-character UUID>","text":"
    const QByteArray head = file.read(text.size() + 64);
    return head.mid(44, 10) == "\",\"text\":\"" && head.mid(54, text.size() + 1) == text.toUtf8() + '"';
}

// Picks one figure from /proc: for "VmRSS", a line "VmRSS:   12345 kB" gives 12345. The colon is
// part of the match, so a longer field name with the same start does not count. Returns -1 when
// the process is gone or has no such field.
qint64 statusKilobytes(qint64 pid, const QByteArray& field)
{
    for (const QByteArray& line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void copyText(const QString& text)
{
    // Without -quiet, xclip moves to the background to serve the text, unlike the foreground owner
    // in Copy.
    runChild({"xclip", "-selection", "clipboard", "-i"}, 20000, text.toUtf8(), true);
}

// Asks the single-instance socket again and again with a line that means nothing; the program reads
// it on its main thread and hangs up. The slowest hang-up is how long the main thread was held.
class SocketProber {
public:
    explicit SocketProber(const QString& path) : path(QFile::encodeName(path))
    {
        // Started in the constructor's body, when all members, the atomics included, are
        // initialised.
        thread = std::thread([this] { run(); });
    }
    // Joins on the early returns of runAgainstProgram too; destroying a joinable std::thread would
    // terminate the process.
    ~SocketProber() { stop(); }
    double stop()
    {
        // Makes a second call harmless: after an explicit stop(), the destructor finds nothing to
        // join. The join can last as long as the probe under way, whose wait for an answer is up
        // to 20 seconds.
        if (thread.joinable()) {
            stopping = true;
            thread.join();
        }
        return longestMs;
    }
    bool failed() const { return failure; }

private:
    void run()
    {
        while (!stopping) {
            QElapsedTimer clock;
            clock.start();
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copying at most one byte less than the array leaves the last zero of the initialised
            // address as terminator.
            std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
            bool answered = false;
            // MSG_NOSIGNAL turns a peer that has already hung up into a failed send instead of a
            // SIGPIPE that would end the test.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && ::send(fd, "ping\n", 5, MSG_NOSIGNAL) == 5) {
                pollfd p{fd, POLLIN, 0};
                char buffer[16];
                // A main thread held longer than this has failed anyway.
                answered = ::poll(&p, 1, 20000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) >= 0;
            }
            ::close(fd);
            // Sticky: one unanswered probe, a refused connection included, marks the whole run.
            if (!answered)
                failure = true;
            // Load and store are separate steps, which is enough because only this thread writes
            // the value. Nanoseconds become milliseconds: 2500000 gives 2.5.
            longestMs = std::max(longestMs.load(), clock.nsecsElapsed() / 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    QByteArray path;
    std::atomic<bool> stopping = false;
    std::atomic<bool> failure = false;
    std::atomic<double> longestMs = 0;
    std::thread thread;
};

} // namespace

const std::vector<ProgramOwnerCase>& programOwnerCases()
{
    // Only "targets" names a clip to wait for; the other two leave it empty and get the default
    // 500 ms pause before the next copy.
    static const std::vector<ProgramOwnerCase> cases{
        {"mute", {"mute"}, {}},
        {"targets", {"targets", "100000"}, QStringLiteral("made-up targets")},
        {"uri-list", {"uri-list", QString::number(10 << 20), "1"}, {}},
    };
    return cases;
}

const std::vector<ProgramOwnerCase>& programMemoryCases()
{
    static const std::vector<ProgramOwnerCase> cases{
        {"uri-list-1.5M", {"uri-list", "67600000", "1500000"}, {}, 6000},
        {"endless", {"endless"}, {}, 6000},
    };
    return cases;
}

ProgramTrialResult runAgainstProgram(const ProgramOwnerCase& ownerCase)
{
    ProgramTrialResult result;
    QTemporaryDir home;
    const QString runDir = home.filePath("run");
    QDir(home.path()).mkpath("run");
    QFile::setPermissions(runDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString history = home.filePath(".local/share/pebbler/history.json");

    ChildGroup::Options options;
    options.environment = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.filePath(".config"),
                           "XDG_DATA_HOME=" + home.filePath(".local/share"), "XDG_RUNTIME_DIR=" + runDir,
                           "DISPLAY=" + qEnvironmentVariable("DISPLAY")};
    options.stderrPath = home.filePath("pebbler.err");
    ChildGroup pebbler({kProgram}, options);

    // Ready once a copy is in the file, with the window made (it is made hidden a few seconds after
    // start, without a tray) and given time to settle.
    bool ready = false;
    // Each attempt copies a new text, because the program ignores what the clipboard held when it
    // started. Twenty attempts of 3 seconds allow about a minute, and an exited program ends the
    // loop at once.
    for (int attempt = 0; attempt < 20 && !ready && pebbler.isRunning(); ++attempt) {
        const QString warmUp = QStringLiteral("warm-up %1").arg(attempt);
        copyText(warmUp);
        ready = spinUntil([&] { return newestTextIs(history, warmUp); }, 3000);
    }
    if (!ready) {
        result.error = "the program did not start: " + QString::fromUtf8(readFile(options.stderrPath));
        return result;
    }
    const bool windowMade = spinUntil(
        [&] {
            // The cheap look at the mapped libraries comes first, so xdotool is started only once
            // the window's library is loaded.
            return readFile(QStringLiteral("/proc/%1/maps").arg(pebbler.pid())).contains("pebbler-window.so")
                   && !runChild({"xdotool", "search", "--classname", "^pebbler$"}, 10000).out.trimmed().isEmpty();
        },
        60000);
    if (!windowMade) {
        result.error = "the program did not make its window";
        return result;
    }
    spin(1500);
    // Measured after the window is made and settled, so that its memory is not put down to the
    // owner.
    result.residentBeforeKb = statusKilobytes(pebbler.pid(), "VmRSS");

    // Probing starts before the owner does, so its arrival is covered. Declared after `pebbler`,
    // the prober is also joined before the program's handle is destroyed.
    SocketProber prober(runDir + "/com.orvane.pebbler");
    ChildGroup::Options ownerOptions;
    ownerOptions.stdoutPath = home.filePath("owner.out");
    ownerOptions.stderrPath = home.filePath("owner.err");
    ChildGroup owner(QStringList{kOwnerProgram} + ownerCase.ownerArgs, ownerOptions);
    if (!spinUntil([&] { return readFile(ownerOptions.stdoutPath).startsWith("owner"); }, 60000)) {
        result.error = "the owner never took the clipboard: " + QString::fromUtf8(readFile(ownerOptions.stderrPath));
        return result;
    }
    if (!ownerCase.ownerClip.isEmpty()) {
        // Within the reader's limit for one copy, with room for a loaded machine.
        result.ownerClipStored = spinUntil([&] { return newestTextIs(history, ownerCase.ownerClip); }, 8000);
    } else {
        spin(ownerCase.nextCopyAfterMs);
    }

    const QString next = QStringLiteral("after %1").arg(QLatin1String(ownerCase.name));
    QElapsedTimer clock;
    // Started before copyText, so the figure includes launching xclip as well as the program's own
    // work.
    clock.start();
    copyText(next);
    if (!spinUntil([&] { return newestTextIs(history, next); }, 30000)) {
        result.error = "the next copy was not stored";
        return result;
    }
    result.nextCopyStoredMs = clock.nsecsElapsed() / 1e6;
    // Leaves the prober running a second longer, to catch a stall that follows the save.
    spin(1000);
    result.longestSocketAnswerMs = prober.stop();
    // Does not return, so the memory figures below are filled in even when a probe failed.
    if (prober.failed())
        result.error = "the single-instance socket went unanswered";
    result.residentAfterKb = statusKilobytes(pebbler.pid(), "VmRSS");
    // VmHWM is the peak since the program started, so warm-up and window creation count toward it
    // too.
    result.residentPeakKb = statusKilobytes(pebbler.pid(), "VmHWM");
    return result;
}
