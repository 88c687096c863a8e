// Cold start of the real executable, offscreen, over a home whose library holds one EPUB: the
// time from launch to "runtime ready" and to the library shown, and the time to reopen the last
// book (the click on its cover until its first page is drawn). The executable is driven by its
// test script (TESSIK_TEST_SCRIPT); each milestone is timed here, when its line arrives.
// Run with --benchmark_repetitions=7 (the default here) and read the medians.
#include "sample_books.h"
#include "scripted_run.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRunMs = 90000;

// A home with its own folders, the page server on a free port.
class BenchHome
{
public:
    BenchHome()
    {
        const std::string epub = e2e::journeyEpub();
        QFile book(path() + "/keeper.epub");
        if (!book.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the book");
        book.write(epub.data(), static_cast<qint64>(epub.size()));
    }

    QString path() const { return dir_.path(); }

    QProcessEnvironment environment(const QStringList &steps) const
    {
        QProcessEnvironment e = e2e::scriptedRun(path(), steps);
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        e.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        e.insert("TESSIK_REDUCE_MOTION", "1");
        return e;
    }

private:
    QTemporaryDir dir_;
};

// Runs the executable with `steps`; the milliseconds from launch at which each step's line
// arrived, in step order. Throws when a step fails.
std::vector<double> launch(const BenchHome &home, const QStringList &steps)
{
    QProcess process;
    process.setProcessEnvironment(home.environment(steps));
    process.setProcessChannelMode(QProcess::MergedChannels);
    const Clock::time_point start = Clock::now();
    process.start(QStringLiteral(TESSIK_READER_EXE), {});
    std::vector<double> arrivals;
    QByteArray output;
    while (process.state() != QProcess::NotRunning || process.canReadLine()) {
        if (!process.canReadLine() && !process.waitForReadyRead(kRunMs))
            break;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            output += line;
            if (line.startsWith("tessik-test: failed"))
                throw std::runtime_error(output.toStdString());
            if (line.startsWith("tessik-test: ok"))
                arrivals.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    process.waitForFinished(kRunMs);
    if (arrivals.size() != static_cast<std::size_t>(steps.size()))
        throw std::runtime_error("the run ended early:\n" + output.toStdString());
    return arrivals;
}

void BM_ColdStartAndReopenLastBook(benchmark::State &state)
{
    try {
        BenchHome home;
        launch(home, {"ready", "click library-welcome-import",
                      "file " + home.path() + "/keeper.epub", "books", "quit"});
        for (auto _ : state) {
            // ready, books (the library shown), open (the click), page (drawn), quit
            const std::vector<double> at =
                launch(home, {"ready", "books", "open *", "page", "quit"});
            state.SetIterationTime(at[3] / 1000.0);
            state.counters["runtime_ready_ms"] = at[0];
            state.counters["library_shown_ms"] = at[1];
            state.counters["book_reopened_ms"] = at[3] - at[2];
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_ColdStartAndReopenLastBook)
    ->Iterations(1)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
