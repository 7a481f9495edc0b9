// The engine's hot paths over the fake platform in a temporary home: the poll that finds nothing new,
// a capture with its history save, the history save, write and read on their own, and huge copies
// (copy → stored, with the longest main-thread stall meanwhile).
// Saves are written behind: a save's figure is the main thread's time, the write's is the writer's.
#include "BenchMain.h"
#include "EventLoop.h"
#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// A text of about `length` characters that looks like prose with paths and some non-ASCII.
QString sampleText(int length, quint32 seed)
{
    static const char* const words[] = {"clipboard", "history", "/usr/local/bin", "naïve", "résumé", "the",
                                        "a", "of", "https://example.com/a/b", "\"quoted\"", "line\n", "tab\t"};
    QRandomGenerator random(seed);
    QString text;
    text.reserve(length + 32);
    while (text.size() < length) {
        text += QString::fromUtf8(words[random.bounded(static_cast<int>(std::size(words)))]);
        text += QLatin1Char(' ');
    }
    return text;
}

struct Engine {
    QTemporaryDir home;
    FakePlatform fake;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<PebblerStore> store;

    explicit Engine(int clips, int averageLength = 2048)
    {
        settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("pebbler.conf")), QSettings::IniFormat);
        store = std::make_unique<PebblerStore>(fake.platform(), home.path(), settings.get());
        QList<ClipItem> items;
        for (int i = 0; i < clips; ++i) {
            const int length = averageLength / 2 + static_cast<int>(QRandomGenerator(quint32(i)).bounded(averageLength));
            items.append(ClipItem(PebblerStore::newClipId(), sampleText(length, quint32(i)), QStringLiteral("Editor"),
                                  QStringLiteral("org.example.editor"), 1.7e9 + i, 1.7e9 + i + 0.25, 1, i % 17 == 0,
                                  false, false, QStringLiteral("text")));
        }
        store->setItems(items);
        store->saveToDisk();
        // The history is written behind the main thread; the benchmarks start from it on disk.
        store->flushHistory();
    }
};

QByteArray screenshotPng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < height; y += 24)
        painter.drawText(10, y + 18, QStringLiteral("A line of text in a screenshot, number %1").arg(y / 24));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void BM_PollUnchanged(benchmark::State& state)
{
    Engine engine(400);
    for (auto _ : state)
        engine.store->pollPasteboard();
}
BENCHMARK(BM_PollUnchanged);

void BM_CaptureText1KBInto400WithSave(benchmark::State& state)
{
    Engine engine(400);
    const QString base = sampleText(1024, 99);
    qint64 n = 0;
    for (auto _ : state) {
        engine.fake.pasteboard.copyString(QString::number(++n) + base);
        engine.store->pollPasteboard();
    }
}
BENCHMARK(BM_CaptureText1KBInto400WithSave)->Unit(benchmark::kMillisecond);

void BM_SaveToDisk400x2KB(benchmark::State& state)
{
    Engine engine(400);
    for (auto _ : state)
        engine.store->saveToDisk();
}
BENCHMARK(BM_SaveToDisk400x2KB)->Unit(benchmark::kMillisecond);

// The write itself, on the history writer's thread: encoding the changed clip, the file and its sync.
void BM_HistoryWrite400x2KB(benchmark::State& state)
{
    Engine engine(400);
    QList<ClipItem> items = engine.store->items();
    for (auto _ : state) {
        items.first().copyCount += 1;
        engine.store->setItems(items);
        engine.store->saveToDisk();
        engine.store->flushHistory();
    }
}
BENCHMARK(BM_HistoryWrite400x2KB)->Unit(benchmark::kMillisecond);

void BM_Load400x2KB(benchmark::State& state)
{
    Engine engine(400);
    if (!QFileInfo(engine.store->storageURL()).isFile()) {
        state.SkipWithError("no history file to load");
        return;
    }
    for (auto _ : state)
        engine.store->loadFromDiskOrImportMaccy();
    state.counters["clips"] = double(engine.store->items().size());
}
BENCHMARK(BM_Load400x2KB)->Unit(benchmark::kMillisecond);

// An ordinary 1 KB copy while a 10 MB clip sits in the history: the main thread's time per capture.
// The large clip starts newest, so the 100 captures never push it out of the 400.
void BM_CaptureWithLargeClipInHistory(benchmark::State& state)
{
    Engine engine(399);
    QList<ClipItem> items = engine.store->items();
    items.prepend(ClipItem(PebblerStore::newClipId(), sampleText(10 * 1024 * 1024, 7), QStringLiteral("Editor"),
                           QStringLiteral("org.example.editor"), 1.8e9, 1.8e9, 1, false, false, false,
                           QStringLiteral("text")));
    engine.store->setItems(items);
    engine.store->saveToDisk();
    const QString base = sampleText(1024, 99);
    qint64 n = 0;
    for (auto _ : state) {
        engine.fake.pasteboard.copyString(QString::number(++n) + base);
        engine.store->pollPasteboard();
    }
}
BENCHMARK(BM_CaptureWithLargeClipInHistory)->Unit(benchmark::kMillisecond)->Iterations(100);

// A damaged 200 MB history file (one text that never ends): read, rejected and moved aside.
void BM_LoadDamaged200MB(benchmark::State& state)
{
    Engine engine(0);
    const QString history = engine.store->storageURL();
    {
        QByteArray huge = "[{\"id\":\"H\",\"text\":\"";
        huge.append(QByteArray(200 * 1024 * 1024, 'h'));
        QFile file(history);
        if (!file.open(QIODevice::WriteOnly) || file.write(huge) != huge.size()) {
            state.SkipWithError("cannot write the damaged file");
            return;
        }
    }
    const QDir folder(engine.store->storageFolder());
    for (auto _ : state) {
        engine.store->loadFromDiskOrImportMaccy();
        state.PauseTiming();
        const QStringList aside = folder.entryList({QStringLiteral("history.json.unreadable-*")}, QDir::Files);
        if (aside.size() != 1 || !QFile::rename(folder.filePath(aside.first()), history)) {
            state.SkipWithError("the damaged file was not moved aside");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadDamaged200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Polls each copy `next` puts on the clipboard and runs the event loop until it is in the history (an
// image or a huge text is prepared off the main thread): the figure is copy → stored. The counter is
// the longest time the main thread was held up meanwhile, what hot keys and the window wait for.
void captureWhole(benchmark::State& state, Engine& engine, const std::function<FakePasteboard::Content()>& next)
{
    qint64 longestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const FakePasteboard::Content content = next();
        state.ResumeTiming();
        Heartbeat heartbeat;
        engine.fake.pasteboard.copy(content);
        engine.store->pollPasteboard();
        spinUntil([&] { return !engine.store->hasCapturesInFlight(); }, 600000);
        // The tick after the capture sees the stall it ended with, also one that held the whole poll.
        state.PauseTiming();
        spin(6);
        longestGap = std::max(longestGap, heartbeat.longestMs());
        state.ResumeTiming();
    }
    state.counters["max_main_loop_gap_ms"] = double(longestGap);
}

FakePasteboard::Content imageContent(const QByteArray& png)
{
    FakePasteboard::Content content;
    content.png = png;
    return content;
}

// A huge copy into a full history: capture, classification, merge search and the history save.
void BM_CaptureHugeText(benchmark::State& state)
{
    Engine engine(400);
    const QString huge = sampleText(int(state.range(0)) * 1024 * 1024, 5);
    qint64 n = 0;
    captureWhole(state, engine, [&] {
        FakePasteboard::Content content;
        content.text = QString::number(++n) + huge;
        return content;
    });
}
BENCHMARK(BM_CaptureHugeText)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

// An image copy: decode, PNG re-encode, the file and link writes and the history write. A screenshot
// (flat, with text) at 4K and 8K, and 4000×3000 noise, which PNG cannot shrink.
void BM_CaptureImage(benchmark::State& state)
{
    Engine engine(400);
    const QByteArray png = screenshotPng(int(state.range(0)), int(state.range(1)));
    captureWhole(state, engine, [&] { return imageContent(png); });
    state.counters["pngKB"] = double(png.size()) / 1024;
}
BENCHMARK(BM_CaptureImage)->Args({3840, 2160})->Args({7680, 4320})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CaptureNoiseImage(benchmark::State& state)
{
    Engine engine(400);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noiseImage(QSize(4000, 3000)).save(&buffer, "PNG");
    captureWhole(state, engine, [&] { return imageContent(png); });
    state.counters["pngKB"] = double(png.size()) / 1024;
}
BENCHMARK(BM_CaptureNoiseImage)->Unit(benchmark::kMillisecond)->Iterations(3);

// An image larger than the decoder's allocation limit: refused, nothing captured.
void BM_CaptureOversizedImage(benchmark::State& state)
{
    Engine engine(0);
    QImage image(16384, 16384, QImage::Format_Mono);
    image.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    captureWhole(state, engine, [&] { return imageContent(png); });
    state.counters["captured"] = double(engine.store->items().size());
}
BENCHMARK(BM_CaptureOversizedImage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
