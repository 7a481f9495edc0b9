// Key → frame latencies of the real program's window, as a user sees them: a private X server with a
// window manager and a tray host, the real program with 400 clips, real key presses through XTest, and
// the screen read every ~2 ms until it has changed and settled. The desktop has been used before the
// program starts (its background drawn, a key typed, a window shown and closed). At 1× (1920×1080)
// and at 2× (QT_SCALE_FACTOR=2 on 3840×2160). Writes {"1x": {...}, "2x": {...}} for bench/report.py.
//
// For each action two times, from the key going down: the first changed frame, and the final one (the
// last change before the window stays still for 400 ms; the caret's blinking does not count).
//
// Usage: window_figures OUT.json [--rounds N] [--starts N] [--scales 1,2]
//        [--backend auto|software|rhi]   (rhi: Qt Quick's default, OpenGL through Mesa without a GPU)
//        [--pebbler PATH]                (another build of the program, to compare it with this one)
#include "ChildProcess.h"
#include "FiguresCommandLine.h"
#include "PebblerStore.h"
#include "ScreenReader.h"
#include "XvfbServer.h"
#include "model/ClipItem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kClips = 400;
constexpr int kStillMs = 400;
constexpr int kPollMs = 2;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bounding box of the pixels that differ between two pictures of one size.
QRect changedArea(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.rect();
    int left = a.width(), right = -1, top = a.height(), bottom = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        if (std::memcmp(p, q, size_t(a.width()) * 4) == 0)
            continue;
        for (int x = 0; x < a.width(); ++x) {
            if (p[x] != q[x]) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        top = std::min(top, y);
        bottom = y;
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

struct Latency {
    double firstMs = -1; // first changed frame
    double finalMs = -1; // last change before the window stays still
};

class Session {
public:
    Session(int scale, const QString& backend, const QString& executable) : scale(scale), executable(executable)
    {
        XvfbServer::Options options;
        options.windowManager = true;
        options.trayHost = true;
        options.width = 1920 * scale;
        options.height = 1080 * scale;
        server = std::make_unique<XvfbServer>(options);
        if (!server->isReady())
            throw std::runtime_error(server->errorString().toStdString());
        screen = std::make_unique<ScreenReader>(server->display());
        if (!screen->isReady())
            throw std::runtime_error("cannot read the screen of " + server->display().toStdString());
        useTheDesktop();
        for (const char* dir : {".config", ".local/share/pebbler", ".cache", "run"})
            QDir(home.path()).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeHistory();
        environment = {"HOME=" + home.path(),
                       "XDG_CONFIG_HOME=" + home.filePath(".config"),
                       "XDG_DATA_HOME=" + home.filePath(".local/share"),
                       "XDG_CACHE_HOME=" + home.filePath(".cache"),
                       "XDG_RUNTIME_DIR=" + home.filePath("run"),
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.filePath("run/no-bus"),
                       "DISPLAY=" + server->display(),
                       "QT_QPA_PLATFORM=xcb",
                       QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale)};
        if (backend != QLatin1String("auto"))
            environment << "QT_QUICK_BACKEND=" + backend;
        // The pointer in the middle of the screen: the panel opens around it, 42 points below its top.
        pointer = QPoint(options.width / 2, options.height / 2);
        screen->movePointer(pointer);
    }

    // Starts the program and waits until its hot keys are registered, its window module is loaded and it
    // has been idle a while.
    void start()
    {
        ChildGroup::Options options;
        options.environment = environment;
        options.stdoutPath = home.filePath("pebbler.out");
        options.stderrPath = home.filePath("pebbler.err");
        QFile::remove(options.stdoutPath);
        program = std::make_unique<ChildGroup>(QStringList{executable}, options);
        QElapsedTimer timer;
        timer.start();
        while (readFile(options.stdoutPath).count('\n') < 9) {
            if (timer.elapsed() > 60000 || !program->isRunning())
                throw std::runtime_error("pebbler did not start: " + readFile(options.stderrPath).toStdString());
            QThread::msleep(20);
        }
        // The window is made ready once the tray icon is up; a user presses the hot key later than that.
        while (!readFile(QStringLiteral("/proc/%1/maps").arg(program->pid())).contains("pebbler-window.so")) {
            if (timer.elapsed() > 60000)
                throw std::runtime_error("pebbler did not make its window ready");
            QThread::msleep(20);
        }
        QThread::msleep(3000);
    }

    void stop() { program.reset(); }

    // The key (with its modifiers) held for 40 ms, the screen in `area` read until it has settled.
    Latency press(const QStringList& keys, const QRect& area)
    {
        QImage before, now;
        // The window as it is before the key: still for a moment.
        screen->grabArea(area, before);
        QThread::msleep(150);
        screen->grabArea(area, now);
        before = now.copy();

        Latency latency;
        QElapsedTimer clock;
        for (const QString& key : keys)
            screen->keyDown(key);
        clock.start();
        bool released = false;
        qint64 lastChangeNs = -1;
        QImage last = before.copy();
        while (clock.elapsed() < 8000) {
            if (!released && clock.elapsed() >= 40) {
                for (auto key = keys.crbegin(); key != keys.crend(); ++key)
                    screen->keyUp(*key);
                released = true;
            }
            screen->grabArea(area, now);
            const qint64 at = clock.nsecsElapsed();
            const QRect changed = changedArea(now, last);
            // The caret's blink is a thin upright strip; anything else is the window answering.
            if (!changed.isEmpty() && !(changed.width() <= 3 * scale && changed.height() <= 40 * scale)) {
                if (latency.firstMs < 0)
                    latency.firstMs = double(at) / 1e6;
                lastChangeNs = at;
            }
            if (!changed.isEmpty())
                last = now.copy();
            if (released && lastChangeNs >= 0 && (at - lastChangeNs) / 1000000 >= kStillMs)
                break;
            if (released && lastChangeNs < 0 && clock.elapsed() > 3000)
                break; // the key changed nothing
            QThread::usleep(kPollMs * 1000);
        }
        if (!released) {
            for (auto key = keys.crbegin(); key != keys.crend(); ++key)
                screen->keyUp(*key);
        }
        latency.finalMs = lastChangeNs < 0 ? -1 : double(lastChangeNs) / 1e6;
        return latency;
    }

    // Where the panel can be: the studio's size around the pointer, as the panel is placed.
    QRect panelArea() const
    {
        const QRect studio(pointer.x() - int(0.35 * 1180 * scale), pointer.y() - 42 * scale, 1180 * scale,
                           720 * scale);
        return studio.adjusted(-20 * scale, -20 * scale, 20 * scale, 20 * scale);
    }

    const int scale;

private:
    const QString executable;

    // A fresh X server and window manager do some work once: for the first key typed, the first
    // window managed, and the first drawing into each part of the screen (the server maps the memory
    // behind it then). A desktop in use has long done it when a program's window first shows. Done
    // here before the program starts, so that the first showing measures the program: on a fresh
    // server the program's first showing took 20-60 ms more at 2x, most of it before the program had
    // the key or after it had sent its frame.
    void useTheDesktop()
    {
        const QStringList display{"DISPLAY=" + server->display()};
        runChild({"env", display.first(), "xsetroot", "-solid", "#3a4f63"});
        screen->pressKeys({QStringLiteral("Shift_L")});
        ChildGroup::Options options;
        options.environment = display;
        ChildGroup window({"xlogo", "-geometry", "600x400+100+100"}, options);
        QElapsedTimer timer;
        timer.start();
        while (!screen->findWindow("XLogo", QSize(100, 100)) && timer.elapsed() < 10000)
            QThread::msleep(20);
        QThread::msleep(300);
    }

    void writeHistory()
    {
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        std::vector<ClipItem> items;
        for (int i = 0; i < kClips; ++i) {
            const QString text = i % 3 == 0
                ? QStringLiteral("Note %1: the release meeting moved to Thursday, bring the draft").arg(i)
                : i % 3 == 1 ? QStringLiteral("https://example.com/builds/%1?report=full").arg(i * 7919)
                             : QStringLiteral("int value%1 = compute(%1);\nreturn value%1 * 2;\n").arg(i);
            const double created = now - 600.0 * (i + 1);
            items.emplace_back(PebblerStore::newClipId(), text, QStringLiteral("Editor"),
                               QStringLiteral("org.example.editor"), created, created + 30, 1, i % 41 == 0, false,
                               false, PebblerStore::classifyCategory(text, false));
        }
        QFile file(home.filePath(".local/share/pebbler/history.json"));
        const std::optional<std::string> json = ClipJson::encodeArray(items);
        if (!json || !file.open(QIODevice::WriteOnly) || file.write(json->data(), qint64(json->size())) < 0)
            throw std::runtime_error("cannot write the history");
    }

    QTemporaryDir home;
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<ScreenReader> screen;
    std::unique_ptr<ChildGroup> program;
    QStringList environment;
    QPoint pointer;
};

const QStringList kHotKey{QStringLiteral("Super_L"), QStringLiteral("Shift_L"), QStringLiteral("v")};

// The actions of one round, in order; the window is open from "open" to "Escape".
const std::vector<std::pair<QString, QStringList>> kActions{
    {"open (hot key)", kHotKey},
    {"Down", {QStringLiteral("Down")}},
    {"Alt+P (pin)", {QStringLiteral("Alt_L"), QStringLiteral("p")}},
    {"Alt+P (unpin)", {QStringLiteral("Alt_L"), QStringLiteral("p")}},
    {"typing in the search field", {QStringLiteral("e")}},
    {"Backspace in the search field", {QStringLiteral("BackSpace")}},
    {"Alt+Backspace (delete)", {QStringLiteral("Alt_L"), QStringLiteral("BackSpace")}},
    {"Tab, compact to studio", {QStringLiteral("Tab")}},
    {"Tab, studio to compact", {QStringLiteral("Tab")}},
    {"Escape", {QStringLiteral("Escape")}},
};

QJsonObject measure(int scale, const QString& backend, const QString& executable, int starts, int rounds)
{
    Session session(scale, backend, executable);
    std::printf("== %d× (%s)\n", scale, qPrintable(backend));
    std::fflush(stdout);
    const QRect area = session.panelArea();

    std::vector<double> firstShowing, firstShowingFirst, firstTab, firstTabBack;
    for (int i = 0; i < starts; ++i) {
        session.start();
        const Latency open = session.press(kHotKey, area);
        firstShowing.push_back(open.finalMs);
        firstShowingFirst.push_back(open.firstMs);
        // The first switch to the studio and back after the start: the studio's parts are drawn for the
        // first time.
        const Latency toStudio = session.press({QStringLiteral("Tab")}, area);
        const Latency toCompact = session.press({QStringLiteral("Tab")}, area);
        firstTab.push_back(toStudio.finalMs);
        firstTabBack.push_back(toCompact.finalMs);
        std::printf("   first showing %d: first change %.0f ms, final %.0f ms; first Tab to the studio %.0f ms, "
                    "back %.0f ms\n",
                    i + 1, open.firstMs, open.finalMs, toStudio.finalMs, toCompact.finalMs);
        std::fflush(stdout);
        if (i + 1 < starts)
            session.stop();
    }
    // Back to hidden; the rounds begin with the window closed.
    session.press({QStringLiteral("Escape")}, area);

    std::map<QString, std::vector<double>> first, final;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, keys] : kActions) {
            const Latency latency = session.press(keys, area);
            first[name].push_back(latency.firstMs);
            final[name].push_back(latency.finalMs);
        }
        std::printf("   round %d of %d\n", round + 1, rounds);
        std::fflush(stdout);
    }
    session.stop();

    QJsonObject result{{"first_showing_final_ms", median(firstShowing)},
                       {"first_showing_first_change_ms", median(firstShowingFirst)},
                       {"first_tab_to_studio_final_ms", median(firstTab)},
                       {"first_tab_to_compact_final_ms", median(firstTabBack)}};
    QJsonArray starts_;
    for (double v : firstShowing)
        starts_.append(v);
    result["first_showing_runs_ms"] = starts_;
    QJsonObject actions;
    for (const auto& [name, keys] : kActions) {
        QJsonArray runs;
        for (double v : final[name])
            runs.append(v);
        actions[name] = QJsonObject{{"first_change_ms", median(first[name])},
                                    {"final_ms", median(final[name])},
                                    {"final_runs_ms", runs}};
        std::printf("   %-32s first change %6.1f ms, final %6.1f ms (median of %d)\n", qPrintable(name),
                    median(first[name]), median(final[name]), rounds);
    }
    result["actions"] = actions;
    std::fflush(stdout);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const FiguresCommandLine commandLine(app.arguments().mid(1));
    if (!commandLine.valid()) {
        std::fprintf(stderr, "usage: window_figures OUT.json [--rounds N] [--starts N] [--scales 1,2] "
                             "[--backend auto|software|rhi] [--pebbler PATH]\n");
        return 2;
    }
    const QString out = commandLine.outputPath();
    const auto option = [&](const QString& flag, const QString& fallback) { return commandLine.option(flag, fallback); };
    const int rounds = option("--rounds", "7").toInt();
    const int starts = option("--starts", "3").toInt();
    const QString backend = option("--backend", "auto");
    const QString executable = option("--pebbler", QStringLiteral(PEBBLER_EXECUTABLE));

    QJsonObject result{{"load_average_before", loadAverage()}, {"backend", backend}};
    try {
        for (const QString& scale : option("--scales", "1,2").split(QLatin1Char(',')))
            result[scale + "x"] = measure(scale.toInt(), backend, executable, starts, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_figures: %s\n", e.what());
        return 1;
    }
    result["load_average_after"] = loadAverage();
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(result).toJson()) < 0) {
        std::fprintf(stderr, "window_figures: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("load average before %s, after %s\n", qPrintable(result["load_average_before"].toString()),
                qPrintable(loadAverage()));
    return 0;
}
