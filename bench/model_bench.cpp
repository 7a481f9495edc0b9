#include "ClipItem.h"
#include "SecretShield.h"
#include "TextScrubber.h"

#include <benchmark/benchmark.h>

namespace {

// Hard-wrapped prose as PDF viewers and mail give it: 72-column lines, typographic quotes and
// dashes, a no-break space now and then, paragraphs split by blank lines.
QString prose(qsizetype bytes)
{
    static const QString words[] = {
        "the", "clipboard", "keeps", QString::fromUtf16(u"\u201Cwhat\u201D"), "you", "copied,", "and",
        QString::fromUtf16(u"it\u2019s"), "cleaned", QString::fromUtf16(u"\u2014"), "then", "pasted.", "Text",
        "wraps", "at", "seventy-two", "columns", QString::fromUtf16(u"in\u00A0PDF"), "viewers", "often.",
    };
    QString text;
    text.reserve(bytes);
    QString line;
    size_t next = 0;
    int lines = 0;
    while (text.size() < bytes) {
        const QString& word = words[next++ % std::size(words)];
        if (line.size() + word.size() + 1 > 72) {
            text += line;
            text += ++lines % 8 == 0 ? QStringLiteral("\n\n") : QStringLiteral("\n");
            line.clear();
        }
        if (!line.isEmpty())
            line += u' ';
        line += word;
    }
    text.truncate(bytes);
    return text;
}

void CleanFull(benchmark::State& state)
{
    const QString text = prose(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(TextScrubber::cleanFull(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CleanFull)->Unit(benchmark::kMillisecond)->Arg(1 << 20)->Arg(2 << 20)->Arg(5 << 20)->Arg(10 << 20);

void PreviewTitle(benchmark::State& state)
{
    const ClipItem clip("ID", prose(state.range(0)), "App", "", 0, 0, 1, false, false, false, "text");
    for (auto _ : state)
        benchmark::DoNotOptimize(clip.previewTitle());
}
BENCHMARK(PreviewTitle)->Unit(benchmark::kMicrosecond)->Arg(1000)->Arg(10'000'000);

void IsSensitive(benchmark::State& state)
{
    // No token, so every pattern searches the whole text: the worst case.
    const QString text = prose(12000);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecretShield::isSensitive(text, "org.example.editor"));
}
BENCHMARK(IsSensitive)->Unit(benchmark::kMicrosecond);

void IsSensitiveHuge(benchmark::State& state)
{
    // Past the upper bound only the trim and a bounded character count run.
    const QString text = prose(10'000'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecretShield::isSensitive(text, "org.example.editor"));
}
BENCHMARK(IsSensitiveHuge)->Unit(benchmark::kMicrosecond);

void HistoryRoundTrip(benchmark::State& state)
{
    // A full history: 400 clips of about a kilobyte each.
    std::vector<ClipItem> items;
    for (int i = 0; i < 400; ++i)
        items.emplace_back(QString::number(i), prose(1000), "App", "org.example", 1.7e9 + i, 1.7e9 + i, 1, false,
                           false, false, "text");
    for (auto _ : state) {
        const auto json = ClipJson::encodeArray(items);
        benchmark::DoNotOptimize(ClipJson::decodeArray(*json));
    }
}
BENCHMARK(HistoryRoundTrip)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
