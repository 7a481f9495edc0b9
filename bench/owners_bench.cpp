// The longest main-thread stall while the capture path deals with a misbehaving clipboard owner (one
// that vanishes mid-transfer, refuses or never answers, drips or stalls a 100 MB text) and with huge
// copies (a 100 MB text, a 50-megapixel image, a 4000×3000 noise image), each against a real store
// under a private X server. One run per owner: the figure is a worst case, reported as the counter
// max_main_loop_gap_ms. Then the real program against owners that hang, name 100,000 targets or send
// too much (BM_ProgramOwner).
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
    // The real program with its hidden window: the slowest answer of its main thread, the next copy's
    // delay and the program's memory, for owners that hang, name 100,000 targets or send too much.
    std::vector<ProgramOwnerCase> programCases = programOwnerCases();
    for (const ProgramOwnerCase& ownerCase : programMemoryCases())
        programCases.push_back(ownerCase);
    for (const ProgramOwnerCase& ownerCase : programCases) {
        benchmark::RegisterBenchmark(("BM_ProgramOwner/" + std::string(ownerCase.name)).c_str(),
                                     [&ownerCase](benchmark::State& state) {
                                         ProgramTrialResult result;
                                         for (auto _ : state)
                                             result = runAgainstProgram(ownerCase);
                                         if (!result.error.isEmpty())
                                             state.SkipWithError(qPrintable(result.error));
                                         state.counters["max_main_thread_answer_ms"] = result.longestSocketAnswerMs;
                                         state.counters["next_copy_stored_ms"] = result.nextCopyStoredMs;
                                         state.counters["rss_before_mb"] = result.residentBeforeKb / 1024.0;
                                         state.counters["rss_peak_mb"] = result.residentPeakKb / 1024.0;
                                         state.counters["rss_after_mb"] = result.residentAfterKb / 1024.0;
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
