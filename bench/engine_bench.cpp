// The engine's hot paths over the fake platform in a temporary home: the poll that finds nothing new,
// a capture with its history write, the history write and read on their own, and huge copies.
#include "BenchMain.h"
#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

void BM_Load400x2KB(benchmark::State& state)
{
    Engine engine(400);
    for (auto _ : state)
        engine.store->loadFromDiskOrImportMaccy();
    state.counters["clips"] = double(engine.store->items().size());
}
BENCHMARK(BM_Load400x2KB)->Unit(benchmark::kMillisecond);

// A huge copy into a full history: capture, classification, merge search and the history write.
void BM_CaptureHugeText(benchmark::State& state)
{
    Engine engine(400);
    const QString huge = sampleText(int(state.range(0)) * 1024 * 1024, 5);
    qint64 n = 0;
    for (auto _ : state) {
        engine.fake.pasteboard.copyString(QString::number(++n) + huge);
        engine.store->pollPasteboard();
    }
}
BENCHMARK(BM_CaptureHugeText)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

// An image copy: decode, PNG re-encode, the file and link writes and the history write.
void BM_CaptureImage(benchmark::State& state)
{
    Engine engine(400);
    const QByteArray png = screenshotPng(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        FakePasteboard::Content content;
        content.png = png;
        engine.fake.pasteboard.copy(content);
        engine.store->pollPasteboard();
    }
    state.counters["pngKB"] = double(png.size()) / 1024;
}
BENCHMARK(BM_CaptureImage)->Args({3840, 2160})->Args({7680, 4320})->Unit(benchmark::kMillisecond)->Iterations(3);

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
    for (auto _ : state) {
        FakePasteboard::Content content;
        content.png = png;
        engine.fake.pasteboard.copy(content);
        engine.store->pollPasteboard();
    }
    state.counters["captured"] = double(engine.store->items().size());
}
BENCHMARK(BM_CaptureOversizedImage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
