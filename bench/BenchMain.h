#pragma once

#include <QGuiApplication>

#include <benchmark/benchmark.h>

// main() of a benchmark program that needs a Qt GUI application but no display.
inline int runOffscreenBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
