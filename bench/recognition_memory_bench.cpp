// Pebbler's memory around a burst of text recognition: the start-up catch-up of 50 screenshots without
// text (photos), measured on the real program under a private X server. The idle figure comes from a
// start with the same history already analysed; the burst's from a start that analyses all 50, then
// 60 s without work, after which the recognition helpers have left. One run: counters rss_idle_mib,
// rss_peak_mib (the program's high-water mark), rss_60s_after_mib, growth_after_mib and helpers_left.
#include "ChildProcess.h"
#include "PebblerStore.h"
#include "XvfbServer.h"
#include "model/ClipItem.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

// Home's constructor writes this many pictures and writeHistory reads shots with the same bound,
// so both loops must keep using it.
constexpr int kImages = 50;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The field is passed with its colon, as the kernel writes it. A line "VmRSS: 204800 kB" leaves
// "204800 kB" after trimming, then 204800, which is 200.0 MiB. A process that is gone or a field
// that is absent gives 0.
double statusMiB(pid_t pid, const QByteArray& field)
{
    for (const QByteArray& line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The condition is tested before the clock, so one that already holds returns true without
// sleeping. A timeout is noticed only between polls and can overrun by one pause plus the time the
// condition takes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// A photo-like picture without text: soft gradients and blurred shapes.
QImage photo(int seed)
{
    // Seeding with the picture's index gives each photo its own look and repeats the same set on
    // the next run.
    QRandomGenerator random(static_cast<quint32>(seed));
    QImage image(1280, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor::fromHsv(random.bounded(360), 80, 230));
    sky.setColorAt(1, QColor::fromHsv(random.bounded(360), 120, 120));
    painter.fillRect(image.rect(), sky);
    // Without this the default pen would draw a sharp outline around each ellipse.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        QRadialGradient blob(random.bounded(1280), random.bounded(800), 40 + random.bounded(200));
        blob.setColorAt(0, QColor::fromHsv(random.bounded(360), 150, 200, 180));
        // The colour fades to full transparency exactly at the ellipse's radius, so no shape has a
        // hard edge.
        blob.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(blob);
        painter.drawEllipse(blob.center(), blob.radius(), blob.radius());
    }
    return image;
}

// A throwaway home directory in which the program is started twice, each time after writeHistory
// has replaced the history. The directory is removed with this object, so it must outlive the
// programs started from it.
class Home {
public:
    explicit Home(const QString& display) : display(display)
    {
        QDir(home.path()).mkpath(QStringLiteral("run"));
        // The XDG rules require a runtime directory that only its owner can access.
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(home.path()).mkpath(QStringLiteral("shots"));
        for (int i = 0; i < kImages; ++i) {
            const QString path = home.filePath(QStringLiteral("shots/%1.png").arg(i));
            if (!photo(i).save(path, "PNG"))
                throw std::runtime_error("cannot write " + path.toStdString());
            shots.append(path);
        }
    }

    // The history: the 50 photos, with or without their (empty) analysis.
    void writeHistory(bool analysed)
    {
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        std::vector<ClipItem> items;
        for (int i = 0; i < kImages; ++i) {
            // Times are seconds since the epoch, one minute apart and newest first: clip 0 is 60 s
            // old, clip 49 is 3000 s old.
            ClipItem clip(PebblerStore::newClipId(), QStringLiteral("🖼 Screenshot / Image (1280×800 px · 900 KB)"),
                          QStringLiteral("Photos"), QStringLiteral("photos"), now - 60.0 * (i + 1), now - 60.0 * (i + 1), 1,
                          false, false, false, QStringLiteral("image"), shots[i]);
            // Both kinds of history carry this marker, which pending() counts; only ocrText tells
            // them apart.
            clip.aiSummary = QStringLiteral("pending");
            clip.imageDimensions = QStringLiteral("1280×800 px · 900 KB");
            if (analysed)
                clip.ocrText = QString();
            items.push_back(clip);
        }
        // Opening a file for writing does not create its missing parent directories.
        QDir().mkpath(QFileInfo(historyPath()).path());
        QFile file(historyPath());
        const std::optional<std::string> json = ClipJson::encodeArray(items);
        if (!json || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json->data(), qint64(json->size())) < 0)
            throw std::runtime_error("cannot write the history");
    }

    std::unique_ptr<ChildGroup> start(const QString& name) const
    {
        ChildGroup::Options options;
        // The platform is named here because main() sets this process to offscreen, while the
        // program must open its window on the X server.
        options.environment = {QStringLiteral("HOME=") + home.path(),
                               QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral(".config")),
                               QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral(".local/share")),
                               QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath(QStringLiteral("run")),
                               QStringLiteral("DISPLAY=") + display,
                               QStringLiteral("QT_QPA_PLATFORM=xcb")};
        options.stdoutPath = home.filePath(name + QStringLiteral(".out"));
        options.stderrPath = home.filePath(name + QStringLiteral(".err"));
        // env drops two OpenMP settings that may be inherited from the benchmark's own
        // environment. It then replaces itself with the program under the same process id, so
        // memory read through that id is the program's and not a wrapper's.
        auto program = std::make_unique<ChildGroup>(
            QStringList{QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("-u"),
                        QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral(PEBBLER_EXECUTABLE)},
            options);
        if (!program->started())
            throw std::runtime_error("cannot start pebbler");
        return program;
    }

    // Counts raw text instead of parsing the JSON, so the match depends on there being no space
    // around the colon.
    int pending() const { return int(readFile(historyPath()).count("\"aiSummary\":\"pending\"")); }

private:
    QString historyPath() const { return home.filePath(QStringLiteral(".local/share/pebbler/history.json")); }

    QTemporaryDir home;
    QString display;
    QStringList shots;
};

void BM_RecognitionBurstMemory(benchmark::State& state, const QString& display)
{
    double idle = 0, peak = 0, after = 0;
    int helpersLeft = 0;
    try {
        for (auto _ : state) {
            Home home(display);
            home.writeHistory(true);
            {
                // The block destroys the idle run's ChildGroup before the history is rewritten and
                // the second start uses the same directory.
                auto quiet = home.start(QStringLiteral("idle"));
                QThread::sleep(10);
                idle = statusMiB(quiet->pid(), "VmRSS:");
            }
            home.writeHistory(false);
            auto busy = home.start(QStringLiteral("burst"));
            // Polls the history file for up to ten minutes, until no clip is marked pending.
            if (!waitFor([&] { return home.pending() == 0; }, 600000))
                throw std::runtime_error("the catch-up did not finish");
            // The kernel keeps this maximum from the start of the process, so one reading after
            // the burst still finds a peak that has already passed. It covers the program alone,
            // not its child processes.
            peak = statusMiB(busy->pid(), "VmHWM:");
            QThread::sleep(60);
            after = statusMiB(busy->pid(), "VmRSS:");
            helpersLeft = int(childProcesses(busy->pid()).size());
        }
    } catch (const std::exception& e) {
        // A failed run reports the message and returns before any counter is set.
        state.SkipWithError(e.what());
        return;
    }
    state.counters["rss_idle_mib"] = idle;
    state.counters["rss_peak_mib"] = peak;
    state.counters["rss_60s_after_mib"] = after;
    state.counters["growth_after_mib"] = after - idle;
    state.counters["helpers_left"] = helpersLeft;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // This program only draws the photos; the program under test gets the X server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable must be set before it.
    QGuiApplication app(argc, argv);
    XvfbServer server;
    if (!server.isReady()) {
        std::fprintf(stderr, "no X server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString display = server.display();
    // Registered at run time because the display is known only once the server is up; the lambda
    // keeps its own copy. The count is fixed at one because an iteration sleeps for at least 70 s
    // and a repeat would overwrite the figures.
    benchmark::RegisterBenchmark("BM_RecognitionBurstMemory", [display](benchmark::State& state) {
        BM_RecognitionBurstMemory(state, display);
    })->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
