#pragma once

// What the web view benchmarks share: how much of a grabbed view is ink, the times of one
// benchmark's iterations, and the program that runs them.
#include "platform/webview/web_engine_switches.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStandardPaths>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Dark pixels: a page of text has many thousands, an empty stage none.
constexpr int kPageInk = 2000;
constexpr int kBlankInk = 200;

inline double millisecondsOf(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Pixels dark enough to be text.
inline int inkOf(const QImage &shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(line[x]) < 96 ? 1 : 0;
    }
    return ink;
}

// The web view offscreen, as the tests run it, where the caller's environment does not say
// otherwise.
inline void useOffscreenWebView()
{
    for (const auto &[name, value] : {std::pair{"QT_QPA_PLATFORM", "offscreen"},
                                      {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                      {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}}) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    }
}

// Times of one benchmark's iterations, reported beside Google Benchmark's mean.
class Samples
{
public:
    void add(double ms) { values_.push_back(ms); }
    double last() const { return values_.back(); }
    void report(benchmark::State &state, const std::string &name) const
    {
        if (values_.empty())
            return;
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        state.counters[name + "_count"] = static_cast<double>(values_.size());
        state.counters[name + "_first_ms"] = values_.front();
        state.counters[name + "_median_ms"] = sorted[sorted.size() / 2];
        state.counters[name + "_max_ms"] = sorted.back();
    }

private:
    std::vector<double> values_;
};

// Registers benchmarks timed by the benchmark itself (manual time, in milliseconds), each run a
// fixed number of times: `iterations` unless the call names its own count.
class ManualTimeBenchmarks
{
public:
    explicit ManualTimeBenchmarks(int iterations)
        : iterations_(iterations)
    {}

    template<typename Run> void operator()(const std::string &name, Run run) const
    {
        (*this)(name, iterations_, std::move(run));
    }
    template<typename Run> void operator()(const std::string &name, int iterations, Run run) const
    {
        benchmark::RegisterBenchmark(name.c_str(), std::move(run))
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }

private:
    int iterations_;
};

// The main program of a web view benchmark: the application offscreen with test paths, one
// `Fixture` (which sets up the page once), then the benchmarks `define(fixture, add)` registers.
// A fixture that cannot be set up ends the program with its reason.
template<typename Fixture, typename Define>
int runWebViewBenchmarks(int argc, char **argv, const char *program, int iterations, Define define)
{
    useOffscreenWebView();
    app::useReaderEngineSwitches();
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        Fixture fixture;
        define(fixture, ManualTimeBenchmarks(iterations));
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s: %s\n", program, failure.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
