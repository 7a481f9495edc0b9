// The engine operations that must keep up with the user: the filtered list, read at every redraw and
// keystroke, and text recognition of a large screenshot, which must not stall the main loop, also when
// the recognition helper crashes or hangs.
#include "BenchMain.h"
#include "ChildProcess.h"
#include "HelperTextRecognizer.h"
#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

#include <time.h>

namespace {

const QStringList kWords = {
    "invoice", "quarterly", "deploy", "kubernetes", "café", "naïve", "Straße", "résumé", "meeting", "notes",
    "function", "return", "https://example.com/path", "password", "budget", "Zürich", "Ελληνικά", "日本語",
    "release", "pipeline", "customer", "ticket", "merge", "request", "draft", "lorem", "ipsum", "dolor",
};

QString sentence(QRandomGenerator& random, int words)
{
    QStringList parts;
    for (int i = 0; i < words; ++i) {
        QString word = kWords[random.bounded(int(kWords.size()))];
        if (random.bounded(5) == 0)
            word[0] = word[0].toUpper();
        parts.append(word);
    }
    return parts.join(QLatin1Char(' '));
}

// A history like a busy user's: mostly short texts, some long ones, some screenshots with text.
QList<ClipItem> history(int count)
{
    QRandomGenerator random(2024);
    QList<ClipItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        const bool image = random.bounded(6) == 0;
        const int words = random.bounded(10) == 0 ? 400 : 5 + random.bounded(40);
        ClipItem clip(PebblerStore::newClipId(), sentence(random, words), random.bounded(2) ? "Firefox" : "Terminal",
                      "app", 1000 + i, 1000 + i, 1, false, false, false, image ? "image" : "text");
        if (image) {
            clip.text = QStringLiteral("🖼 Screenshot / Image (1920×1080 px · 812 KB)");
            clip.ocrText = sentence(random, 120);
            clip.windowTitle = sentence(random, 4);
            clip.aiSummary = QStringLiteral("[Firefox] ") + sentence(random, 10);
        }
        items.append(clip);
    }
    return items;
}

struct Engine {
    QTemporaryDir home;
    FakePlatform fake;
    std::unique_ptr<PebblerStore> store;
    Engine() { store = std::make_unique<PebblerStore>(fake.platform(), home.path(), nullptr); }
};

// The query as typed, one keystroke at a time, so each read searches for a new text.
void BM_FilteredItems(benchmark::State& state)
{
    Engine engine;
    PebblerStore& store = *engine.store;
    store.setItems(history(int(state.range(0))));
    const QStringList queries = {"q", "qu", "qua", "quar", "quart", "quarterly", "CAFÉ", "zür", "pipeline merge", "xyz"};
    for (const QString& q : queries) { // warm: the keys are built once per clip change
        store.setSearchQuery(q);
        benchmark::DoNotOptimize(store.filteredItems());
    }
    qsizetype i = 0;
    for (auto _ : state) {
        store.setSearchQuery(queries[i++ % queries.size()]);
        benchmark::DoNotOptimize(store.filteredItems());
    }
}
BENCHMARK(BM_FilteredItems)->Arg(400)->Arg(10000)->Unit(benchmark::kMillisecond);

// Empty search, filter "all": the read the window makes at every redraw.
void BM_FilteredItemsNoQuery(benchmark::State& state)
{
    Engine engine;
    engine.store->setItems(history(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.store->filteredItems());
}
BENCHMARK(BM_FilteredItemsNoQuery)->Arg(400)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first search after the whole history changed: every key is built anew.
void BM_FilteredItemsCold(benchmark::State& state)
{
    Engine engine;
    PebblerStore& store = *engine.store;
    const QList<ClipItem> base = history(int(state.range(0)));
    store.setSearchQuery("quarterly");
    for (auto _ : state) {
        state.PauseTiming();
        // A new buffer for every field, as after a reload of the history.
        QList<ClipItem> fresh = base;
        for (ClipItem& clip : fresh) {
            clip.text.detach();
            clip.sourceApp.detach();
            for (std::optional<QString>* field : {&clip.ocrText, &clip.windowTitle, &clip.aiSummary}) {
                if (*field)
                    (*field)->detach();
            }
        }
        store.setItems(std::move(fresh));
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.filteredItems());
    }
}
BENCHMARK(BM_FilteredItemsCold)->Arg(400)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 3840×2160 desktop: a few windows full of text lines.
QImage screenshot()
{
    QImage image(3840, 2160, QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(22);
    painter.setFont(font);
    QRandomGenerator random(11);
    const QRect windows[] = {{80, 80, 1700, 1900}, {1900, 120, 1850, 950}, {1900, 1150, 1850, 930}};
    for (const QRect& window : windows) {
        painter.fillRect(window, Qt::white);
        painter.setPen(Qt::black);
        for (int y = window.top() + 50; y < window.bottom() - 20; y += 38)
            painter.drawText(window.left() + 30, y, sentence(random, 9));
    }
    return image;
}

HelperTextRecognizer::Options helperOptions()
{
    HelperTextRecognizer::Options options;
    options.command = {QStringLiteral(PEBBLER_OCR_HELPER)};
    return options;
}

// Through the helper, as the application recognises: the first round also starts the helper and loads
// the model.
void BM_RecognizeScreenshot(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("shot.png");
    screenshot().save(png, "PNG");
    HelperTextRecognizer recognizer(helperOptions());
    qsizetype lines = 0;
    for (auto _ : state)
        lines = recognizer.recognizeLines(png).value_or(QStringList()).size();
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_RecognizeScreenshot)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Stall {
    double gapMs = 0;      // longest wall-clock gap between two main-loop turns
    double cpuGapMs = 0;   // longest main-thread CPU time between two turns
    double callMs = 0;     // the analysis call itself
};

// Runs the engine's automatic analysis of the screenshot while a 1 ms timer measures the longest gap
// between two main-loop turns: the stall a user would feel. The wall-clock gap also holds the time the
// main thread waited for a CPU on a busy machine; the main thread's own CPU time between two turns is
// the part the engine is answerable for. `meanwhile` runs on the main loop 1 s into the analysis.
Stall analyse(PebblerStore& store, const ClipItem& shot, const std::function<void()>& meanwhile = {})
{
    QList<ClipItem> reset = store.items();
    reset.first().ocrText.reset();
    reset.first().aiSummary = QStringLiteral("pending");
    store.setItems(reset);

    Stall stall;
    QElapsedTimer gap;
    double lastCpu = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stall.gapMs = std::max(stall.gapMs, gap.nsecsElapsed() / 1e6);
        gap.restart();
        const double cpu = threadCpuMs();
        stall.cpuGapMs = std::max(stall.cpuGapMs, cpu - lastCpu);
        lastCpu = cpu;
    });
    QElapsedTimer call;
    call.start();
    store.autoAnalyzeImageClip(shot.id, *shot.imagePath, "Firefox", std::nullopt, QStringLiteral("3840×2160"));
    stall.callMs = call.nsecsElapsed() / 1e6;
    gap.start();
    lastCpu = threadCpuMs();
    ticker.start();
    if (meanwhile)
        QTimer::singleShot(1000, meanwhile);
    // An idle main loop, as in the application: it wakes only for the ticks and the result.
    QEventLoop loop;
    const QMetaObject::Connection done = QObject::connect(&store, &PebblerStore::itemsChanged, &loop, [&] {
        if (store.itemWithId(shot.id)->aiSummary != QStringLiteral("pending"))
            QTimer::singleShot(5, &loop, &QEventLoop::quit); // the result's history write counts too
    });
    loop.exec();
    QObject::disconnect(done);
    ticker.stop();
    stall.gapMs = std::max(stall.gapMs, gap.nsecsElapsed() / 1e6);
    stall.cpuGapMs = std::max(stall.cpuGapMs, threadCpuMs() - lastCpu);
    return stall;
}

struct ScreenshotStore {
    QTemporaryDir home;
    FakePlatform fake;
    std::unique_ptr<PebblerStore> store;
    ClipItem shot;

    ScreenshotStore(TextRecognizer& recognizer, int historySize)
    {
        const Platform base = fake.platform();
        const Platform platform{base.pasteboard, base.workspace, base.keyEvents, base.permissions, base.windowList,
                                base.hotKeys,    base.toasts,    recognizer,     base.loginItem};
        store = std::make_unique<PebblerStore>(platform, home.path(), nullptr);
        QList<ClipItem> items = history(historySize);
        const QString png = home.filePath("shot.png");
        screenshot().save(png, "PNG");
        shot = ClipItem(PebblerStore::newClipId(), "🖼 Screenshot / Image (3840×2160 px)", "Firefox", "firefox", 1, 1, 1,
                        false, false, false, "image", png);
        items.prepend(shot);
        store->setItems(items);
    }
};

void report(benchmark::State& state, const Stall& worst)
{
    state.counters["max_main_loop_gap_ms"] = worst.gapMs;
    state.counters["max_main_thread_cpu_between_turns_ms"] = worst.cpuGapMs;
    state.counters["start_call_ms"] = worst.callMs;
}

void BM_AnalysisMainThreadStall(benchmark::State& state)
{
    HelperTextRecognizer recognizer(helperOptions());
    ScreenshotStore s(recognizer, int(state.range(0)));
    Stall worst;
    for (auto _ : state) {
        const Stall stall = analyse(*s.store, s.shot);
        worst = {std::max(worst.gapMs, stall.gapMs), std::max(worst.cpuGapMs, stall.cpuGapMs), std::max(worst.callMs, stall.callMs)};
    }
    report(state, worst);
}
BENCHMARK(BM_AnalysisMainThreadStall)->Arg(0)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same analysis when the helper fails: /0 it is killed (SIGKILL) 1 s into the recognition, /1 it
// never answers and the 5 s limit ends it. Either way the image counts as having no text; for /0 the
// counter next_recognised tells whether the next analysis, through a fresh helper, found the text.
void BM_FailingHelperMainThreadStall(benchmark::State& state)
{
    const bool hangs = state.range(0) == 1;
    HelperTextRecognizer::Options options = helperOptions();
    if (hangs) {
        options.command = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec sleep 100000"), QStringLiteral("sh")};
        options.timeLimit = std::chrono::seconds(5);
    }
    HelperTextRecognizer recognizer(options);
    ScreenshotStore s(recognizer, 400);
    const auto killHelper = [] {
        for (pid_t child : childProcesses(::getpid()))
            ::kill(child, SIGKILL);
    };
    Stall worst;
    for (auto _ : state)
        worst = analyse(*s.store, s.shot, hangs ? std::function<void()>() : std::function<void()>(killHelper));
    report(state, worst);
    if (!hangs) {
        analyse(*s.store, s.shot);
        state.counters["next_recognised"] = s.store->itemWithId(s.shot.id)->ocrText.has_value() ? 1 : 0;
    }
}
BENCHMARK(BM_FailingHelperMainThreadStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
