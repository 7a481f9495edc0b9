// Whole-process figures of the real program and of CopyQ, measured the same way under one private X
// server with a window manager and a tray host: start-up until the tray icon is embedded, idle CPU and
// memory with 400 clips in the history, and the time from an xclip copy until the program has stored
// the new clip, also for a 10 MiB text and a 4000×3000 PNG; then, over a history of 400 screenshots,
// the memory of the program with its window shown, scrolled through, searched and hidden again.
// Writes {"pebbler": {...}, "copyq": {...}} for bench/report.py.
//
// Usage: process_figures OUT.json [--starts N] [--idle-seconds S] [--copies N] [--only pebbler|copyq]
//                        [--images-only | --texts-only] [--pebbler PATH]
#include "ChildProcess.h"
#include "FiguresCommandLine.h"
#include "PebblerStore.h"
#include "XvfbServer.h"
#include "model/ClipItem.h"

#include <QGuiApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kHistoryClips = 400;
constexpr int kSettleMs = 10000;

volatile std::sig_atomic_t interrupted = 0;

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") { }
};

void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (interrupted)
            throw Interrupted();
        QThread::msleep(std::min<qint64>(50, ms - timer.elapsed()));
    }
}

// Polls `condition` every `stepMs` until it holds (true) or `timeoutMs` passed (false).
bool waitFor(const std::function<bool()>& condition, int timeoutMs, int stepMs = 10)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (interrupted)
            throw Interrupted();
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(stepMs);
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(0.95 * double(values.size())))];
}

QByteArray readFile(const QString& path, qint64 limit = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return limit < 0 ? file.readAll() : file.read(limit);
}

// ---- The processes of one program: its process group, which also holds the helpers it starts. ----

struct GroupSample {
    std::vector<pid_t> pids;
    QStringList commands;
    long long cpuTicks = 0; // utime + stime, plus what reaped children used
    // The scheduler's own count of time on a CPU for every live thread, to the nanosecond; stat's ticks
    // are samples at 100 Hz that miss most of an idle program's short wake-ups.
    long long runNs = 0;
    long long childTicks = 0; // what reaped children used (cutime + cstime)
    long long rssKiB = 0;
    long long pssKiB = 0;
    // Of the PSS, the pages that are no file's: heap, stacks, the JavaScript heap, shared-memory
    // pictures. Library and font pages are the rest; those another program maps too are shared.
    long long anonPssKiB = 0;
};

long long statusField(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

GroupSample sampleGroup(pid_t group)
{
    GroupSample sample;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Fields after the command: state ppid pgrp session tty tpgid flags minflt cminflt majflt
        // cmajflt utime stime cutime cstime ...
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 13 || fields[2].toInt() != group || fields[0] == "Z")
            continue;
        sample.pids.push_back(pid);
        const QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        sample.commands << QString::fromLocal8Bit(QByteArray(commandLine).replace('\0', ' ').trimmed());
        for (int i = 11; i <= 14; ++i)
            sample.cpuTicks += fields[i].toLongLong();
        sample.childTicks += fields[13].toLongLong() + fields[14].toLongLong();
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sample.runNs += readFile(tasks + '/' + task + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        sample.rssKiB += statusField(readFile(QStringLiteral("/proc/%1/status").arg(pid)), "VmRSS:");
        const QByteArray rollup = readFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        sample.pssKiB += statusField(rollup, "Pss:");
        sample.anonPssKiB += statusField(rollup, "Pss_Anon:") + statusField(rollup, "Pss_Shmem:");
    }
    return sample;
}

// ---- The tray: an icon is ready once the tray host has embedded a window of the program and it shows. ----

class TrayWatch {
public:
    explicit TrayWatch(const QString& display)
        : c(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(c))
            throw std::runtime_error("cannot connect to " + display.toStdString());
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char* name = "_NET_WM_PID";
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        pidAtom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
    }
    ~TrayWatch() { xcb_disconnect(c); }
    TrayWatch(const TrayWatch&) = delete;
    TrayWatch& operator=(const TrayWatch&) = delete;

    // True when a viewable window inside the tray host's panel carries one of `pids` as its owner (both
    // programs make their tray icon in their first process).
    bool iconEmbedded(const std::vector<pid_t>& pids)
    {
        // Breadth first, one round trip per level; below the tray host's window every window is checked.
        std::vector<std::pair<xcb_window_t, bool>> level{{root, false}};
        while (!level.empty()) {
            std::vector<xcb_query_tree_cookie_t> trees;
            std::vector<xcb_get_property_cookie_t> classes, owners;
            std::vector<xcb_get_window_attributes_cookie_t> attributes;
            for (const auto& [window, inTray] : level) {
                trees.push_back(xcb_query_tree(c, window));
                classes.push_back(xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64));
                owners.push_back(xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
                attributes.push_back(xcb_get_window_attributes(c, window));
            }
            std::vector<std::pair<xcb_window_t, bool>> next;
            bool found = false;
            for (size_t i = 0; i < level.size(); ++i) {
                bool inTray = level[i].second;
                if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, classes[i], nullptr)) {
                    // WM_CLASS is "instance\0class\0"; trayer's panel has the class "trayer".
                    const auto* value = static_cast<const char*>(xcb_get_property_value(reply));
                    const int length = xcb_get_property_value_length(reply);
                    const QByteArray wmClass(value, length);
                    inTray = inTray || wmClass.split('\0').value(1) == "trayer";
                    free(reply);
                }
                pid_t owner = 0;
                if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, owners[i], nullptr)) {
                    if (xcb_get_property_value_length(reply) == 4)
                        owner = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
                    free(reply);
                }
                bool viewable = false;
                if (auto* reply = xcb_get_window_attributes_reply(c, attributes[i], nullptr)) {
                    viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
                    free(reply);
                }
                if (inTray && viewable && owner && std::find(pids.begin(), pids.end(), owner) != pids.end())
                    found = true;
                if (xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, trees[i], nullptr)) {
                    const xcb_window_t* children = xcb_query_tree_children(reply);
                    for (int k = 0; k < xcb_query_tree_children_length(reply); ++k)
                        next.emplace_back(children[k], inTray);
                    free(reply);
                }
            }
            if (found)
                return true;
            level = std::move(next);
        }
        return false;
    }

private:
    xcb_connection_t* c;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
};

// ---- The clips: 400 texts of the kinds people copy, the same for both programs. ----

QString sampleClip(QRandomGenerator& random, int index)
{
    static const QStringList words{"the", "release", "build", "meeting", "notes", "about", "invoice", "and",
                                   "schedule", "of", "server", "for", "customer", "deadline", "Thursday", "draft",
                                   "naïve", "café", "review", "a", "budget", "report", "is", "to", "fix"};
    const auto phrase = [&](int count) {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << words[random.bounded(int(words.size()))];
        return out.join(QLatin1Char(' '));
    };
    switch (random.bounded(10)) {
    case 0:
    case 1: // a word or a name
        return phrase(1 + random.bounded(3));
    case 2: // a link
        return QStringLiteral("https://example.com/%1/%2?id=%3").arg(phrase(1), phrase(1)).arg(index * 7919);
    case 3: // a shell command
        return QStringLiteral("git log --oneline -n %1 -- src/%2/").arg(random.bounded(50)).arg(phrase(1));
    case 4:
    case 5: { // a few lines of code
        QString code = QStringLiteral("int %1(int value)\n{\n").arg(words[random.bounded(int(words.size()))]);
        for (int line = random.bounded(3, 30); line > 0; --line)
            code += QStringLiteral("    value = value * %1 + %2; // %3\n").arg(line).arg(index).arg(phrase(4));
        return code + QStringLiteral("    return value;\n}\n");
    }
    case 6: { // a paragraph or two of prose
        QString prose;
        for (int sentence = random.bounded(5, 40); sentence > 0; --sentence)
            prose += phrase(6 + random.bounded(12)) + QStringLiteral(". ");
        return prose.trimmed();
    }
    default: // a sentence
        return phrase(5 + random.bounded(20)) + QLatin1Char('.');
    }
}

// Newest first; each text unique.
QStringList historyTexts()
{
    QRandomGenerator random(20261217);
    QStringList texts;
    for (int i = 0; i < kHistoryClips; ++i)
        texts << QStringLiteral("%1 (%2)").arg(sampleClip(random, i)).arg(i);
    return texts;
}

// A copied text that no filter changes: ASCII letters, digits and spaces only.
QString copyText(QRandomGenerator& random, int index)
{
    QString text = QStringLiteral("process figures copy %1").arg(index);
    for (int i = random.bounded(3, 20); i > 0; --i)
        text += QStringLiteral(" word%1").arg(random.bounded(100000));
    return text;
}

// A text of `bytes` ASCII bytes that starts with `head` and that no filter changes.
QByteArray largeText(const QByteArray& head, qsizetype bytes)
{
    QByteArray text = head;
    text.reserve(bytes);
    for (int line = 0; text.size() < bytes; ++line)
        text += "line " + QByteArray::number(line) + " of a large copied text, letters and digits only\n";
    text.truncate(bytes);
    return text;
}

// A 4000×3000 picture with enough detail that its PNG is several megabytes, as a photo's would be.
QByteArray largePng()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(4000);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x * 255) / 4000, (y * 255) / 3000, int(random.bounded(64)) + (x ^ y) % 192);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode the test picture");
    return png;
}

// Screenshots of 1920×1080: flat panels and lines of text, each with its own coloured title bar, as PNG
// files of about 300 KB like those of a desktop. Newest first.
QStringList writeScreenshots(const QString& folder, int count)
{
    QImage base(1920, 1080, QImage::Format_RGB32);
    base.fill(QColor(32, 34, 42));
    QPainter painter(&base);
    QRandomGenerator random(1080);
    for (int i = 0; i < 60; ++i)
        painter.fillRect(random.bounded(1800), random.bounded(1000), random.bounded(40, 700), random.bounded(20, 400),
                         QColor::fromRgb(random.generate()));
    painter.setPen(Qt::white);
    for (int y = 16; y < 1080; y += 18)
        painter.drawText(12, y, QStringLiteral("Build log line %1: compiled the window module, linked, tests passed").arg(y));
    painter.end();
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        QImage shot = base.copy();
        QPainter over(&shot);
        over.fillRect(QRect(0, 0, 1920, 140), QColor::fromHsv((i * 47) % 360, 160, 170));
        QFont font = over.font();
        font.setPixelSize(96);
        over.setFont(font);
        over.setPen(Qt::white);
        over.drawText(QRect(0, 0, 1920, 140), Qt::AlignCenter, QStringLiteral("Screenshot %1").arg(i));
        over.end();
        const QString path = QDir(folder).filePath(QStringLiteral("shot-%1.png").arg(i));
        if (!shot.save(path, "PNG"))
            throw std::runtime_error("cannot write " + path.toStdString());
        paths << path;
    }
    return paths;
}

// Keys as xdotool types them, to whichever window has the focus.
void keys(const QStringList& arguments, int timeoutMs = 60000)
{
    runChild(QStringList{QStringLiteral("xdotool")} + arguments, timeoutMs);
}

pid_t activeWindowPid()
{
    return pid_t(runChild({QStringLiteral("xdotool"), QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")},
                          5000)
                     .out.trimmed()
                     .toInt());
}

long long rssKiB(pid_t pid)
{
    return statusField(readFile(QStringLiteral("/proc/%1/status").arg(pid)), "VmRSS:");
}

// ---- One program under test. ----

struct Figures {
    std::vector<double> startsS;
    double idleCpuPercent = 0;
    double idleCpuPercentTicks = 0;
    double idleRssMiB = 0;
    double idlePssMiB = 0;
    double idleAnonPssMiB = 0;
    QStringList idleProcesses;
    std::vector<double> copiesMs;
    int copiesMissed = 0;
    int missedStoredLater = 0; // of the missed copies, those in the history at the end
    int clipsAfter = 0;
    double largeTextMs = -1; // -1: not stored within the time limit
    double largeImageMs = -1;
    // The program's own resident memory (its first process: CopyQ's server) with 400 screenshots in
    // the history, after each step of using the window; empty when not measured.
    std::vector<std::pair<QString, double>> imageWindowRssMiB;
};

class Subject {
public:
    Subject(const QString& name, const QString& display) : name(name), display(display)
    {
        if (!home.isValid())
            throw std::runtime_error("no temporary folder");
        for (const char* dir : {".config", ".local/share", ".cache", "run"})
            QDir(home.path()).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(home.filePath("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    virtual ~Subject() = default;

    // Every child from here on (the program, its command line, xclip) sees only this program's folders.
    void enter() const
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(".local/share")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(".cache")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath("run")));
        qputenv("TMPDIR", QFile::encodeName(home.filePath("run")));
        // No session bus: neither program may reach the desktop's, and a missing one must not autolaunch.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home.filePath("run/no-bus")));
        qputenv("DISPLAY", display.toLocal8Bit());
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("QT_QPA_PLATFORM");
    }

    // No window over screenshots when `screenshots` is empty.
    Figures measure(TrayWatch& tray, int starts, int idleSeconds, int copies, const QStringList& screenshots)
    {
        enter();
        std::printf("== %s\n", qPrintable(name));
        std::fflush(stdout);
        Figures figures;
        if (starts > 0)
            measureTexts(tray, figures, starts, idleSeconds, copies);
        if (!screenshots.isEmpty())
            measureImageWindow(tray, figures, screenshots);
        return figures;
    }

    const QString name;

protected:
    void measureTexts(TrayWatch& tray, Figures& figures, int starts, int idleSeconds, int copies)
    {
        prepare(tray);
        for (int i = 0; i < starts; ++i) {
            figures.startsS.push_back(startUntilTray(tray) / 1000.0);
            std::printf("   start %d: %.3f s\n", i + 1, figures.startsS.back());
            std::fflush(stdout);
            stop();
        }
        startUntilTray(tray);
        pause(kSettleMs);
        const GroupSample before = sampleGroup(program->pid());
        QElapsedTimer idle;
        idle.start();
        pause(idleSeconds * 1000);
        const GroupSample after = sampleGroup(program->pid());
        const double seconds = idle.elapsed() / 1000.0;
        const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
        const double cpuSeconds =
            double(after.runNs - before.runNs) / 1e9 + double(after.childTicks - before.childTicks) * tick;
        figures.idleCpuPercent = 100.0 * cpuSeconds / seconds;
        figures.idleCpuPercentTicks = 100.0 * double(after.cpuTicks - before.cpuTicks) * tick / seconds;
        figures.idleRssMiB = double(after.rssKiB) / 1024.0;
        figures.idlePssMiB = double(after.pssKiB) / 1024.0;
        figures.idleAnonPssMiB = double(after.anonPssKiB) / 1024.0;
        figures.idleProcesses = after.commands;
        std::printf("   idle %.0f s: CPU %.3f %% (%.2f %% in stat's ticks), RSS %.1f MiB, PSS %.1f MiB (%.1f MiB no "
                    "file's) in %s\n",
                    seconds, figures.idleCpuPercent, figures.idleCpuPercentTicks, figures.idleRssMiB,
                    figures.idlePssMiB, figures.idleAnonPssMiB, qPrintable(figures.idleProcesses.join(QStringLiteral(", "))));
        std::fflush(stdout);

        QRandomGenerator random(17);
        QStringList missed;
        for (int i = 0; i < copies; ++i) {
            if (!program->isRunning())
                throw std::runtime_error(name.toStdString() + " exited during the copies");
            const QString text = copyText(random, i);
            QElapsedTimer latency;
            latency.start();
            runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                      QStringLiteral("-i")},
                     10000, text.toUtf8(), true);
            if (waitFor([&] { return reportsNewest(text); }, 5000, 2))
                figures.copiesMs.push_back(double(latency.nsecsElapsed()) / 1e6);
            else
                missed << text;
            // Copies closer than one 0.25 s poll would merge; the spread keeps them off the poll's beat.
            pause(300 + random.bounded(300));
        }
        figures.clipsAfter = storedClips();
        figures.copiesMissed = int(missed.size());
        measureLargeCopies(figures);
        // A copy not seen within 5 s may still have been stored late, or never.
        const QByteArray recent = recentTexts(copies + 10);
        for (const QString& text : missed)
            figures.missedStoredLater += recent.contains(text.toUtf8()) ? 1 : 0;
        std::printf("   copy to stored: median %.0f ms, p95 %.0f ms, %d of %d not seen within 5 s (%d of them "
                    "stored in the end); %d clips afterwards\n",
                    median(figures.copiesMs), percentile95(figures.copiesMs), figures.copiesMissed, copies,
                    figures.missedStoredLater, figures.clipsAfter);
        std::fflush(stdout);
        stop();
    }

    // 400 screenshots in the history: the program idle, its window shown, in its larger mode (where it
    // has one), moved through every row with Down, searched, and hidden for 5 s.
    void measureImageWindow(TrayWatch& tray, Figures& figures, const QStringList& screenshots)
    {
        prepareImages(tray, screenshots);
        startUntilTray(tray);
        const auto sample = [&](const char* step) {
            const double mib = double(rssKiB(program->pid())) / 1024.0;
            figures.imageWindowRssMiB.emplace_back(QString::fromLatin1(step), mib);
            std::printf("   400 screenshots, %s: RSS %.1f MiB\n", step, mib);
            std::fflush(stdout);
        };
        pause(kSettleMs);
        sample("idle");
        showWindow();
        if (!waitFor([&] { return activeWindowPid() == program->pid(); }, 10000, 100))
            throw std::runtime_error(name.toStdString() + ": the window did not take the focus");
        pause(3000);
        sample("shown");
        switchToLargerMode();
        pause(3000);
        sample("studio");
        // One row at a time, about as fast as a held key repeats.
        keys({QStringLiteral("key"), QStringLiteral("--repeat"), QString::number(screenshots.size() - 1),
              QStringLiteral("--repeat-delay"), QStringLiteral("40"), QStringLiteral("Down")},
             120000);
        pause(3000);
        sample("scrolled");
        keys({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("shot 12")});
        pause(3000);
        sample("searched");
        hideWindow();
        pause(5000);
        sample("hidden 5 s");
        stop();
    }

    // One 10 MiB text and one 4000×3000 PNG, each timed from spawning xclip until stored.
    void measureLargeCopies(Figures& figures)
    {
        const QByteArray text = largeText("process figures large text " + name.toUtf8() + '\n', 10 << 20);
        // The first line: the history file escapes the line breaks.
        const QByteArray head = text.left(text.indexOf('\n'));
        QElapsedTimer latency;
        latency.start();
        runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                  QStringLiteral("-i")},
                 30000, text, true);
        if (waitFor([&] { return reportsNewestStart(head); }, 60000, 5)) {
            const double ms = double(latency.nsecsElapsed()) / 1e6;
            // Counts only when what was stored is the whole text (CopyQ's report may still be being written).
            if (waitFor([&] { return newestText() == text; }, 30000, 100))
                figures.largeTextMs = ms;
        }
        pause(1000);

        const QString png = home.filePath("large.png");
        QFile file(png);
        const QByteArray encoded = largePng();
        if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size())
            throw std::runtime_error("cannot write " + png.toStdString());
        file.close();
        const QByteArray before = newestMarker();
        latency.restart();
        runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                  QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), png},
                 30000, {}, true);
        if (waitFor([&] { return reportsNewestImage(before); }, 60000, 5))
            figures.largeImageMs = double(latency.nsecsElapsed()) / 1e6;
        std::printf("   10 MiB text copied to stored: %.0f ms; 4000×3000 PNG (%.1f MiB) copied to stored: %.0f ms\n",
                    figures.largeTextMs, double(encoded.size()) / (1 << 20), figures.largeImageMs);
        std::fflush(stdout);
    }

    // Puts the 400 clips in place, so that every measured start loads them.
    virtual void prepare(TrayWatch& tray) = 0;
    // Replaces the history with the screenshots (newest first), each an image clip.
    virtual void prepareImages(TrayWatch& tray, const QStringList& screenshots) = 0;
    virtual void showWindow() = 0;
    virtual void switchToLargerMode() = 0;
    virtual void hideWindow() = 0;
    virtual QStringList command() const = 0;
    // True once the program shows `text` as its newest stored clip.
    virtual bool reportsNewest(const QString& text) = 0;
    // True once the newest stored clip is a text that starts with `head` (cheap enough to poll).
    virtual bool reportsNewestStart(const QByteArray& head) = 0;
    // Something that names the newest stored clip, and whether a new image clip has replaced it.
    virtual QByteArray newestMarker() = 0;
    virtual QByteArray newestText() = 0;
    virtual bool reportsNewestImage(const QByteArray& before) = 0;
    virtual int storedClips() = 0;
    // The texts of the newest `count` stored clips, in one blob.
    virtual QByteArray recentTexts(int count) = 0;

    // Milliseconds from the spawn until the tray icon is embedded.
    qint64 startUntilTray(TrayWatch& tray)
    {
        ChildGroup::Options options;
        options.stdoutPath = home.filePath(name + ".out");
        options.stderrPath = home.filePath(name + ".err");
        QElapsedTimer timer;
        timer.start();
        program = std::make_unique<ChildGroup>(command(), options);
        if (!program->started())
            throw std::runtime_error("cannot start " + name.toStdString());
        const bool embedded = waitFor(
            [&] { return !program->isRunning() || tray.iconEmbedded({program->pid()}); }, 60000, 5);
        const qint64 elapsed = timer.elapsed();
        if (!embedded || !program->isRunning())
            throw std::runtime_error(name.toStdString() + ": no tray icon; " +
                                     readFile(home.filePath(name + ".err"), 2000).toStdString());
        return elapsed;
    }

    void stop()
    {
        if (program)
            program->stop();
        program.reset();
    }

    QTemporaryDir home;
    const QString display;
    std::unique_ptr<ChildGroup> program;
};

class Pebbler : public Subject {
public:
    Pebbler(const QString& display, const QString& executable)
        : Subject(QStringLiteral("pebbler"), display), executable(executable)
    {
    }

protected:
    QString historyPath() const { return home.filePath(".local/share/pebbler/history.json"); }

    void writeHistory(const std::vector<ClipItem>& items) const
    {
        QDir().mkpath(QFileInfo(historyPath()).path());
        QFile file(historyPath());
        const std::optional<std::string> json = ClipJson::encodeArray(items);
        if (!json || !file.open(QIODevice::WriteOnly)
            || file.write(json->data(), qint64(json->size())) != qint64(json->size()))
            throw std::runtime_error("cannot write " + historyPath().toStdString());
    }

    void prepare(TrayWatch&) override
    {
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        std::vector<ClipItem> items;
        const QStringList texts = historyTexts();
        for (int i = 0; i < texts.size(); ++i) {
            const double created = now - 600.0 * (i + 1);
            items.emplace_back(PebblerStore::newClipId(), texts[i], QStringLiteral("Editor"),
                               QStringLiteral("org.example.editor"), created, created + 30, 1 + i % 3, i % 41 == 0, false, false,
                               PebblerStore::classifyCategory(texts[i], false));
        }
        writeHistory(items);
    }

    // Image clips as a capture leaves them, recognised text included (so no recognition runs at start).
    void prepareImages(TrayWatch&, const QStringList& screenshots) override
    {
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        std::vector<ClipItem> items;
        for (int i = 0; i < screenshots.size(); ++i) {
            const double created = now - 600.0 * (i + 1);
            ClipItem clip(PebblerStore::newClipId(), QStringLiteral("Screenshot %1").arg(i), QStringLiteral("Screenshot"),
                          QStringLiteral("org.example.screenshot"), created, created, 1, false, false, false,
                          QStringLiteral("image"));
            clip.imagePath = screenshots[i];
            clip.ocrText = QStringLiteral("Screenshot %1 Build log line compiled the window module").arg(i);
            clip.imageDimensions = QStringLiteral("1920×1080 px · %1 KB").arg(QFileInfo(screenshots[i]).size() / 1024);
            items.push_back(clip);
        }
        writeHistory(items);
    }

    // The popup's hot key (⇧⌘V: Super+Shift+V), Tab for the studio, Escape to hide.
    void showWindow() override
    {
        keys({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("400")});
        keys({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    }
    void switchToLargerMode() override { keys({QStringLiteral("key"), QStringLiteral("Tab")}); }
    void hideWindow() override { keys({QStringLiteral("key"), QStringLiteral("Escape")}); }

    QStringList command() const override { return {executable}; }


    // The history file is replaced whole on every change; its first clip is the newest.
    bool reportsNewest(const QString& text) override
    {
        // [{"id":"<36-character id>","text":"<text>"
        const QByteArray expected = text.toUtf8() + '"';
        const QByteArray head = readFile(historyPath(), 54 + expected.size());
        return head.mid(44, 10) == "\",\"text\":\"" && head.mid(54) == expected;
    }

    bool reportsNewestStart(const QByteArray& head) override
    {
        const QByteArray read = readFile(historyPath(), 54 + head.size());
        return read.mid(44, 10) == "\",\"text\":\"" && read.mid(54) == head;
    }

    // The newest clip's id; an image clip names its picture file before the second clip starts.
    QByteArray newestMarker() override { return readFile(historyPath(), 44).mid(8, 36); }

    bool reportsNewestImage(const QByteArray& before) override
    {
        const QByteArray head = readFile(historyPath(), 4096);
        if (head.mid(8, 36) == before)
            return false;
        const qsizetype second = head.indexOf("},{\"id\":");
        const qsizetype image = head.indexOf("\"imagePath\":\"");
        return image > 0 && (second < 0 || image < second);
    }

    QByteArray newestText() override
    {
        const auto items = ClipJson::decodeArray(readFile(historyPath()).toStdString());
        return items && !items->empty() ? items->front().text.toUtf8() : QByteArray();
    }

    int storedClips() override
    {
        const auto items = ClipJson::decodeArray(readFile(historyPath()).toStdString());
        return items ? int(items->size()) : -1;
    }

    QByteArray recentTexts(int count) override
    {
        QByteArray texts;
        const auto items = ClipJson::decodeArray(readFile(historyPath()).toStdString());
        for (int i = 0; items && i < std::min(count, int(items->size())); ++i)
            texts += (*items)[size_t(i)].text.toUtf8() + '\n';
        return texts;
    }

private:
    const QString executable;
};

class CopyQ : public Subject {
public:
    explicit CopyQ(const QString& display) : Subject(QStringLiteral("copyq"), display) { }

protected:
    QString reportPath() const { return home.filePath("stored-clip.txt"); }

    QByteArray cli(const QStringList& arguments, int timeoutMs = 20000)
    {
        const ChildResult result = runChild(QStringList{QStringLiteral("copyq")} + arguments, timeoutMs);
        if (result.exitCode != 0)
            throw std::runtime_error("copyq " + arguments.value(0).toStdString() + " failed: "
                                     + result.err.toStdString());
        return result.out;
    }

    void prepare(TrayWatch& tray) override
    {
        startUntilTray(tray);
        // The same history size as Pebbler's (CopyQ keeps 200 by default).
        cli({QStringLiteral("config"), QStringLiteral("maxitems"), QString::number(kHistoryClips)});
        // After CopyQ's own handler has stored a clipboard change, write the clipboard tab's first item
        // to a file: the item as stored, reported from the process that stored it.
        // CopyQ's command line reads backslashes in its arguments itself, so the script carries none:
        // the path goes in single quotes and must need no escaping.
        const QString path = reportPath();
        if (path.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9/._-]"))))
            throw std::runtime_error("temporary folder name needs quoting: " + path.toStdString());
        const QString hook = QStringLiteral(
            "var storeClipboard = global.onClipboardChanged;"
            "global.onClipboardChanged = function() {"
            "  storeClipboard();"
            "  var f = new File('%1');"
            "  var text = str(read(0));"
            "  if (!text) text = 'image ' + Date.now();"
            "  if (f.openWriteOnly()) { f.write(text); f.close(); }"
            "}").arg(path);
        cli({QStringLiteral("eval"),
             QStringLiteral("setCommands([{name: 'report stored clip', isScript: true, cmd: \"%1\"}])").arg(hook)});
        // `add` puts each argument on top in turn: oldest first leaves the newest on top.
        QStringList texts = historyTexts();
        std::reverse(texts.begin(), texts.end());
        cli(QStringList{QStringLiteral("add")} + texts);
        if (cli({QStringLiteral("size")}).trimmed().toInt() != kHistoryClips)
            throw std::runtime_error("copyq did not take the clips");
        // Its exit saves the tab; a start after it loads the clips from disk.
        cli({QStringLiteral("exit")});
        if (!program->wait(30000))
            throw std::runtime_error("copyq did not exit");
        stop();
    }

    // Each screenshot as an image item, written by one script from the files (no backslashes: see
    // prepare()).
    void prepareImages(TrayWatch& tray, const QStringList& screenshots) override
    {
        const QString folder = QFileInfo(screenshots.value(0)).path();
        if (folder.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9/._-]"))))
            throw std::runtime_error("temporary folder name needs quoting: " + folder.toStdString());
        startUntilTray(tray);
        cli({QStringLiteral("config"), QStringLiteral("maxitems"), QString::number(kHistoryClips)});
        cli({QStringLiteral("eval"),
             QStringLiteral("for (var n = size(); n > 0; --n) remove(0);"
                            "for (var i = %1; i >= 0; --i) {"
                            "  var f = new File('%2/shot-' + i + '.png');"
                            "  if (f.openReadOnly()) { write(0, 'image/png', f.readAll()); f.close(); }"
                            "}")
                 .arg(screenshots.size() - 1)
                 .arg(folder)},
            300000);
        if (cli({QStringLiteral("size")}).trimmed().toInt() != screenshots.size())
            throw std::runtime_error("copyq did not take the screenshots");
        cli({QStringLiteral("exit")});
        if (!program->wait(60000))
            throw std::runtime_error("copyq did not exit");
        stop();
    }

    void showWindow() override { cli({QStringLiteral("show")}); }
    // CopyQ has one window size; the step only samples again.
    void switchToLargerMode() override { }
    void hideWindow() override { cli({QStringLiteral("hide")}); }

    QStringList command() const override { return {QStringLiteral("copyq")}; }

    bool reportsNewest(const QString& text) override { return readFile(reportPath()) == text.toUtf8(); }

    bool reportsNewestStart(const QByteArray& head) override { return readFile(reportPath(), head.size()) == head; }

    QByteArray newestMarker() override { return readFile(reportPath()); }

    QByteArray newestText() override { return readFile(reportPath()); }

    bool reportsNewestImage(const QByteArray& before) override
    {
        const QByteArray now = readFile(reportPath(), 64);
        return now.startsWith("image ") && now != before;
    }

    int storedClips() override { return cli({QStringLiteral("size")}).trimmed().toInt(); }

    QByteArray recentTexts(int count) override
    {
        QStringList rows{QStringLiteral("read")};
        for (int i = 0; i < count; ++i)
            rows << QString::number(i);
        return cli(rows);
    }
};

QJsonObject toJson(const Figures& f, int copies)
{
    QJsonArray starts;
    for (double s : f.startsS)
        starts.append(s);
    return QJsonObject{
        {"startup_s", median(f.startsS)},
        {"startup_runs_s", starts},
        {"idle_cpu_percent", f.idleCpuPercent},
        {"idle_cpu_percent_ticks", f.idleCpuPercentTicks},
        {"idle_rss_mib", f.idleRssMiB},
        {"idle_pss_mib", f.idlePssMiB},
        {"idle_anon_pss_mib", f.idleAnonPssMiB},
        {"idle_processes", QJsonArray::fromStringList(f.idleProcesses)},
        {"copy_to_stored_ms", median(f.copiesMs)},
        {"copy_to_stored_p95_ms", percentile95(f.copiesMs)},
        {"copy_to_stored_max_ms", f.copiesMs.empty() ? 0 : *std::max_element(f.copiesMs.begin(), f.copiesMs.end())},
        {"large_text_to_stored_ms", f.largeTextMs},
        {"large_image_to_stored_ms", f.largeImageMs},
        {"copies", copies},
        {"copies_missed", f.copiesMissed},
        {"copies_missed_stored_later", f.missedStoredLater},
        {"clips_after_copies", f.clipsAfter},
        {"image_window_rss_mib", [&] {
             QJsonObject steps;
             for (const auto& [step, mib] : f.imageWindowRssMiB)
                 steps[step] = mib;
             return steps;
         }()},
    };
}

} // namespace

int main(int argc, char** argv)
{
    // Text is drawn into the screenshots; the programs measured get the real display (Subject::enter).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const FiguresCommandLine commandLine(app.arguments().mid(1));
    if (!commandLine.valid()) {
        std::fprintf(stderr, "usage: process_figures OUT.json [--starts N] [--idle-seconds S] [--copies N] "
                             "[--only pebbler|copyq] [--images-only | --texts-only] [--pebbler PATH]\n");
        return 2;
    }
    const QString out = commandLine.outputPath();
    const auto option = [&](const QString& flag, const QString& fallback) { return commandLine.option(flag, fallback); };
    const int starts = option("--starts", "5").toInt();
    const int idleSeconds = option("--idle-seconds", "60").toInt();
    const int copies = option("--copies", "50").toInt();
    const QString only = option("--only", {});
    // Only the window with 400 screenshots: no starts, idle minute or copies.
    const bool imagesOnly = commandLine.has(QStringLiteral("--images-only"));
    // Only the starts, the idle minute and the copies: no window over screenshots.
    const bool textsOnly = commandLine.has(QStringLiteral("--texts-only"));
    // Another build of the program, to compare it with this one.
    const QString executable = option("--pebbler", QStringLiteral(PEBBLER_EXECUTABLE));

    // Ctrl-C and friends end the run through the normal path, so every helper process is killed.
    struct sigaction action {};
    action.sa_handler = [](int) { interrupted = 1; };
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    QJsonObject result{{"load_average_before", loadAverage()}};
    int status = 0;
    try {
        XvfbServer::Options options;
        options.windowManager = true;
        options.trayHost = true;
        XvfbServer server(options);
        if (!server.isReady())
            throw std::runtime_error(server.errorString().toStdString());
        TrayWatch tray(server.display());
        QTemporaryDir screenshotFolder;
        if (!screenshotFolder.isValid())
            throw std::runtime_error("no temporary folder");
        if (!textsOnly) {
            std::printf("== writing %d screenshots\n", kHistoryClips);
            std::fflush(stdout);
        }
        const QStringList screenshots = textsOnly ? QStringList() : writeScreenshots(screenshotFolder.path(), kHistoryClips);
        if (!screenshots.isEmpty()) {
            qint64 bytes = 0;
            for (const QString& path : screenshots)
                bytes += QFileInfo(path).size();
            result["screenshot_png_kib"] = double(bytes) / 1024.0 / double(screenshots.size());
            std::printf("   %.0f KiB each on average\n", result["screenshot_png_kib"].toDouble());
        }

        std::vector<std::unique_ptr<Subject>> subjects;
        if (only.isEmpty() || only == "pebbler")
            subjects.push_back(std::make_unique<Pebbler>(server.display(), executable));
        if ((only.isEmpty() || only == "copyq") && !QStandardPaths::findExecutable(QStringLiteral("copyq")).isEmpty())
            subjects.push_back(std::make_unique<CopyQ>(server.display()));
        else if (only.isEmpty() || only == "copyq")
            std::printf("== copyq: not installed, not measured\n");
        for (auto& subject : subjects) {
            try {
                result[subject->name] = toJson(
                    subject->measure(tray, imagesOnly ? 0 : starts, idleSeconds, copies, screenshots), copies);
            } catch (const Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(subject->name), e.what());
                result[subject->name] = QJsonObject{{"error", QString::fromStdString(e.what())}};
                status = 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "process_figures: %s\n", e.what());
        return 1;
    }
    result["load_average_after"] = loadAverage();
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(result).toJson()) < 0) {
        std::fprintf(stderr, "process_figures: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("load average before %s, after %s\n", qPrintable(result["load_average_before"].toString()),
                qPrintable(loadAverage()));
    return status;
}
