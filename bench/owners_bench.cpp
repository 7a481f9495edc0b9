// The longest main-thread stall while the capture path deals with a misbehaving clipboard owner (one
// that vanishes mid-transfer, refuses or never answers, drips or stalls a 100 MB text) and with huge
// copies (a 100 MB text, a 50-megapixel image, a 4000×3000 noise image), each against a real store
// under a private X server. One run per owner: the figure is a worst case, reported as the counter
// max_main_loop_gap_ms.
#include "OwnerTrial.h"
#include "XvfbServer.h"
#include "platform/x11/X11Platform.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const auto x = XvfbServer::startForQt();
    if (!x)
        return 1;
    QGuiApplication app(argc, argv);
    X11Platform x11;
    OwnerTrial trial(x11);
    std::vector<HostileMode> modes = hostileModes();
    modes.push_back(noiseImageMode());
    for (const HostileMode& mode : modes) {
        benchmark::RegisterBenchmark(("BM_OwnerStall/" + std::string(mode.name)).c_str(),
                                     [&trial, &mode](benchmark::State& state) {
                                         OwnerTrialResult result;
                                         for (auto _ : state)
                                             result = trial.run(mode);
                                         if (!result.error.isEmpty())
                                             state.SkipWithError(qPrintable(result.error));
                                         state.counters["max_main_loop_gap_ms"] = result.longestStallMs;
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
