// The window's re-render after a selection move and after a capture, with a history of 400 clips:
// one of 10 MB of text and twenty screenshots; and, with the window hidden between showings, what a
// copy of a large text or a long path costs the main thread, and the showing after it. Offscreen,
// software renderer, like the tests.
#include "BenchMain.h"
#include "PebblerStore.h"
#include "platform/fake/FakePlatform.h"
#include "ui/PebblerQml.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

struct Window {
    QTemporaryDir home;
    FakePlatform fake;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<PebblerStore> store;
    std::unique_ptr<QQuickView> view;
    int captures = 0;

    Window()
    {
        settings = std::make_unique<QSettings>(home.filePath("pebbler.conf"), QSettings::IniFormat);
        store = std::make_unique<PebblerStore>(fake.platform(), home.path(), settings.get());
        const double now = PebblerStore::currentTime();
        QList<ClipItem> items;
        QString big;
        big.reserve(10 * 1024 * 1024);
        while (big.size() < 10 * 1024 * 1024)
            big += QStringLiteral("2026-12-17 07:00:00 INFO request served in 12 ms from the cache layer\n");
        for (int i = 0; i < 400; ++i) {
            ClipItem clip(QStringLiteral("c%1").arg(i), QStringLiteral("clip %1: some text copied from an editor").arg(i),
                          "Editor", "editor", now - i * 60, now - i * 60, 1, i % 17 == 0, false, i % 13 == 0, "text");
            if (i == 5)
                clip.text = big;
            if (i % 20 == 3) {
                QImage shot(1920, 1080, QImage::Format_RGB32);
                shot.fill(QColor::fromHsv((i * 37) % 360, 120, 160));
                const QString path = home.filePath(QStringLiteral("shot-%1.png").arg(i));
                shot.save(path);
                clip.category = "image";
                clip.text = "Screenshot";
                clip.imagePath = path;
                clip.ocrText = QStringLiteral("recognised text of screenshot %1").arg(i);
            }
            items.append(clip);
        }
        store->setItems(items);
        view = std::make_unique<QQuickView>();
        registerPebblerQml(*view->engine(), *store);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(pebblerMainViewUrl());
        view->resize(960, 580);
        view->show();
        // Warm up: visit the rows once so every clip's display values are cached, as after first use.
        for (int i = 0; i < 400; i += 10)
            select(i);
        select(5);
        settle(500);
    }

    void select(int row)
    {
        store->setSelectedId(store->items().at(row).id);
        render();
    }

    void capture(const QString& text = {}, const QString& category = QStringLiteral("text"))
    {
        QList<ClipItem> items = store->items();
        const double now = PebblerStore::currentTime();
        ++captures;
        ClipItem clip(QStringLiteral("new%1").arg(captures),
                      text.isEmpty() ? QStringLiteral("a fresh copy %1").arg(captures) : text, "Browser", "browser",
                      now, now, 1, false, false, false, category);
        if (category == QLatin1String("file"))
            clip.filePath = text;
        items.prepend(clip);
        items.removeLast();
        store->setItems(items);
        store->setSelectedId(items.first().id);
        if (view->isVisible())
            render();
        else
            QCoreApplication::processEvents(); // a hidden window draws no frame
    }

    // One frame: the pending bindings and the scene graph's software rendering of the whole window.
    void render()
    {
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->grabWindow());
    }

    static void settle(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

Window& window()
{
    // Never destroyed: it must not outlive the application object at exit.
    static Window* instance = new Window;
    return *instance;
}

void BM_SelectionMove(benchmark::State& state)
{
    Window& w = window();
    int row = 0;
    for (auto _ : state) {
        row = (row + 1) % 30;
        w.select(row);
    }
}
BENCHMARK(BM_SelectionMove)->Unit(benchmark::kMillisecond);

void BM_SelectLargeClip(benchmark::State& state)
{
    Window& w = window();
    bool big = false;
    for (auto _ : state) {
        big = !big;
        w.select(big ? 5 : 6);
    }
}
BENCHMARK(BM_SelectLargeClip)->Unit(benchmark::kMillisecond);

void BM_Capture(benchmark::State& state)
{
    Window& w = window();
    for (auto _ : state)
        w.capture();
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

// A large copy, the text of a 1 MiB log or a path of 4000 characters, as a new clip while the window
// is hidden: the main thread's work for the window.
const QString& largeCopy(int kind)
{
    static const QString text = [] {
        QString t;
        while (t.size() < 1024 * 1024)
            t += QStringLiteral("2026-12-17 07:00:00 INFO request served in 12 ms from the cache layer\n");
        return t;
    }();
    static const QString path = QStringLiteral("/home/user/") + QStringLiteral("a folder nested deep/").repeated(190) + "report.txt";
    return kind == 0 ? text : path;
}

void BM_CaptureWhileHidden(benchmark::State& state)
{
    Window& w = window();
    w.view->hide();
    const bool file = state.range(0) == 1;
    for (auto _ : state)
        w.capture(largeCopy(int(state.range(0))), file ? QStringLiteral("file") : QStringLiteral("text"));
    w.view->show();
    w.render();
}
BENCHMARK(BM_CaptureWhileHidden)->Arg(0)->Arg(1)->ArgNames({"path"})->Unit(benchmark::kMillisecond);

// The showing after such a copy, to its first frame.
void BM_ShowAfterCaptureWhileHidden(benchmark::State& state)
{
    Window& w = window();
    const bool file = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        w.view->hide();
        QCoreApplication::processEvents();
        w.capture(largeCopy(int(state.range(0))), file ? QStringLiteral("file") : QStringLiteral("text"));
        state.ResumeTiming();
        w.view->show();
        w.render();
    }
}
BENCHMARK(BM_ShowAfterCaptureWhileHidden)->Arg(0)->Arg(1)->ArgNames({"path"})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return runOffscreenBenchmarks(argc, argv);
}
