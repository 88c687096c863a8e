// Cold start of the real executable over a home whose library holds one book, timed here as
// each step's line of its test script (TESSIK_TEST_SCRIPT) arrives.
// - Offscreen: launch to "runtime ready" and to the library shown, and the reopen of the last
//   book (the click on its cover until its first page is drawn).
// - Through a window (xcb on an Xvfb display this benchmark starts): the click on the library
//   item until its first page is drawn, and start until that page, for a small EPUB, a
//   120-section EPUB and a 2,500-page PDF, and for the small EPUB in a library that also holds
//   that PDF. The driver's "page" step counts a page as drawn only once the window's picture of
//   the page view holds the ink of its text.
// Each run also records the machine's load (/proc/loadavg, one minute) when it started.
// Run with --benchmark_repetitions=7 (the default here) and read the medians.
#include "machine_load.h"
#include "sample_books.h"
#include "scripted_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

namespace {

using bench::loadAverage;
using Clock = std::chrono::steady_clock;

constexpr int kRunMs = 90000;

constexpr int kDisplayMs = 10000;

// An Xvfb server on a display number it picks itself, for as long as this lives.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments(
            {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
        server_.start();
        if (!server_.waitForStarted(kDisplayMs))
            throw std::runtime_error("Xvfb did not start (is it installed?)");
        QByteArray number;
        while (!number.endsWith('\n') && server_.waitForReadyRead(kDisplayMs))
            number += server_.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            throw std::runtime_error("Xvfb named no display");
        name_ = u':' + QString::fromLatin1(number.trimmed());
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        if (!server_.waitForFinished(kDisplayMs))
            server_.kill();
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    const QString &name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

// A free port on the loopback address.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port for the page server");
    return probe.serverPort();
}

void writeBook(const QString &path, const std::string &bytes)
{
    QFile book(path);
    if (!book.open(QIODevice::WriteOnly) ||
        book.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()))
        throw std::runtime_error("cannot write the book");
}

// A home with its own folders and one book file to import, the page server on a port of its
// own that every start takes again, as the installed program's fixed port is: what the web
// engine keeps from one start is there at the next.
class BenchHome
{
public:
    BenchHome(const std::string &bytes, const QString &fileName)
        : book_(dir_.path() + u'/' + fileName)
        , port_(freePort())
    {
        writeBook(book_, bytes);
    }

    QString path() const { return dir_.path(); }
    const QString &book() const { return book_; }

    // `display`: the X display to show the window on; offscreen without one.
    QProcessEnvironment environment(const QStringList &steps, const QString &display) const
    {
        QProcessEnvironment e = e2e::scriptedRun(path(), steps);
        e.insert("TESSIK_PAGE_SERVER_PORT", QString::number(port_));
        e.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
        // Named, so that libdbus does not start a session bus for the display (a dbus-launch run
        // at every start, and a bus left behind by each display): a desktop names its own.
        e.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessik-bench-bus");
        if (!display.isEmpty())
            e.insert("DISPLAY", display);
        e.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        e.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        if (reducedMotion_)
            e.insert("TESSIK_REDUCE_MOTION", "1");
        return e;
    }
    // Turning rings turn, as a reader sees them, where the run measures what drawing costs.
    void allowMotion() { reducedMotion_ = false; }

private:
    bool reducedMotion_ = true;
    QTemporaryDir dir_;
    QString book_;
    quint16 port_;
};

// The executable measured: the one built beside this benchmark, or TESSIK_BENCH_EXECUTABLE (an
// earlier build, to compare).
QString executable()
{
    const QString chosen = qEnvironmentVariable("TESSIK_BENCH_EXECUTABLE");
    return chosen.isEmpty() ? QStringLiteral(TESSIK_READER_EXE) : chosen;
}

// Runs the executable with `steps`; the milliseconds from launch at which each step's line
// arrived, in step order. Throws when a step fails, or when the executable says nothing for
// `silenceMs`. `arrived(step, pid)` is called as each step's line arrives.
std::vector<double> launch(const BenchHome &home, const QStringList &steps,
                           const QString &display = {}, int silenceMs = kRunMs,
                           const std::function<void(int, qint64)> &arrived = {})
{
    QProcess process;
    process.setProcessEnvironment(home.environment(steps, display));
    process.setProcessChannelMode(QProcess::MergedChannels);
    const Clock::time_point start = Clock::now();
    process.start(executable(), {});
    std::vector<double> arrivals;
    QByteArray output;
    while (process.state() != QProcess::NotRunning || process.canReadLine()) {
        if (!process.canReadLine() && !process.waitForReadyRead(silenceMs))
            break;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            output += line;
            if (line.startsWith("tessik-test: failed"))
                throw std::runtime_error(output.toStdString());
            if (line.startsWith("tessik-test: ok")) {
                arrivals.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (arrived)
                    arrived(static_cast<int>(arrivals.size()) - 1, process.processId());
            }
        }
    }
    process.waitForFinished(kRunMs);
    if (arrivals.size() != static_cast<std::size_t>(steps.size()))
        throw std::runtime_error("the run ended early:\n" + output.toStdString());
    return arrivals;
}

// Imports the home's book through the library's welcome page.
void importBook(const BenchHome &home, const QString &display = {})
{
    launch(home, {"ready", "click library-welcome-import", "file " + home.book(), "books", "quit"},
           display);
}

void BM_ColdStartAndReopenLastBook(benchmark::State &state)
{
    try {
        BenchHome home(e2e::journeyEpub(), QStringLiteral("keeper.epub"));
        importBook(home);
        for (auto _ : state) {
            state.counters["load_1min"] = loadAverage();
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

// One launch an iteration, seven of them; the time is what each run measured itself.
void oneLaunchEach(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ColdStartAndReopenLastBook)->Apply(oneLaunchEach);

// A book of `sections` chapters of a few paragraphs each: about 120 KB for 120 sections, the
// size of a project's manual.
std::string sectionsEpub(int sections)
{
    std::vector<e2e::EpubChapter> chapters;
    for (int i = 1; i <= sections; ++i) {
        const std::string name = "Section " + std::to_string(i);
        const std::string entry = "section" + std::to_string(i) + ".xhtml";
        chapters.push_back({entry, entry, name, e2e::prose(name, 3)});
    }
    return e2e::epubOf("The Manual", "The Maintainers", chapters);
}

// A book file written beside the home's own and imported after it, from the library's button.
struct BesideBook
{
    std::string bytes;
    QString fileName;
};

// Start, the click on the library's book (the first whose title matches `title`) and its first
// page, through a window on Xvfb; the iteration's time is the click until the page is drawn.
void windowOpen(benchmark::State &state, const std::string &bytes, const QString &fileName,
                const std::optional<BesideBook> &beside = {}, const QString &title = "*")
{
    try {
        const VirtualDisplay display;
        BenchHome home(bytes, fileName);
        importBook(home, display.name());
        if (beside) {
            const QString path = home.path() + u'/' + beside->fileName;
            writeBook(path, beside->bytes);
            launch(home,
                   {"ready", "books", "click library-import-button", "file " + path,
                    "library-total 2", "quit"},
                   display.name());
        }
        for (auto _ : state) {
            state.counters["load_1min"] = loadAverage();
            // ready, books (the library shown), open (the click), page (drawn), quit
            const std::vector<double> at =
                launch(home, {"ready", "books", "open " + title, "page", "quit"}, display.name());
            state.SetIterationTime((at[3] - at[2]) / 1000.0);
            state.counters["library_shown_ms"] = at[1];
            state.counters["click_to_page_ms"] = at[3] - at[2];
            state.counters["start_to_page_ms"] = at[3];
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void BM_WindowOpenSmallEpub(benchmark::State &state)
{
    windowOpen(state, e2e::journeyEpub(), QStringLiteral("keeper.epub"));
}

// The small EPUB in a library that also holds the 2,500-page PDF, whose engine then loads
// ahead once the library is shown: what that costs the EPUB's open.
void BM_WindowOpenSmallEpubBesideAPdf(benchmark::State &state)
{
    windowOpen(state, e2e::journeyEpub(), QStringLiteral("keeper.epub"),
               BesideBook{e2e::referenceManualPdf(2500), QStringLiteral("reference.pdf")},
               QStringLiteral("The Keeper*"));
}

void BM_WindowOpenManualEpub(benchmark::State &state)
{
    windowOpen(state, sectionsEpub(120), QStringLiteral("manual.epub"));
}

void BM_WindowOpenLargePdf(benchmark::State &state)
{
    windowOpen(
        state,
        e2e::referenceManualPdf(2500, "/Title (The Reference Manual) /Author (The Maintainers)"),
        QStringLiteral("reference.pdf"));
}

// A library of 10,000 small books linked through the window: a folder of plain-text notes in
// ten subfolders chosen from the library's welcome page until every book is counted and the
// window is settled (the memory of the executable's process tree then), start until the library
// is shown (an empty library's start beside it), and a pull of the library that rescans the
// unchanged folder until its ring is gone. Rings turn as they do for a reader. One run.
void BM_LibraryOf10000LinkedBooks(benchmark::State &state)
{
    constexpr int kBooks = 10'000;
    // A link of thousands of books runs for minutes without a line.
    constexpr int kLinkSilenceMs = 900'000;
    try {
        BenchHome home("An empty note.\n", QStringLiteral("empty.txt"));
        home.allowMotion();
        const QString shelf = home.path() + QStringLiteral("/Shelf");
        for (int i = 0; i < kBooks; ++i) {
            const QString folder = QStringLiteral("%1/%2").arg(shelf).arg(i / 1000);
            QDir().mkpath(folder);
            QFile note(QStringLiteral("%1/note-%2.txt").arg(folder).arg(i, 5, 10, QChar(u'0')));
            if (!note.open(QIODevice::WriteOnly) ||
                note.write(QStringLiteral("Harbour note %1: the boats came home at noon.\n")
                               .arg(i)
                               .toUtf8()) < 0)
                throw std::runtime_error("cannot write the notes");
        }
        for (auto _ : state) {
            state.counters["load_1min"] = loadAverage();
            const std::vector<double> empty = launch(home, {"ready", "books", "quit"});
            state.counters["empty_start_to_library_ms"] = empty[1];
            double memory = 0;
            // ready, click (the welcome's folder button), file (the folder chosen), the count
            // reached, settled, quit
            const std::vector<double> linked = launch(
                home,
                {"ready", "click library-welcome-folder", "file " + shelf,
                 QStringLiteral("library-total %1").arg(kBooks), "settled", "quit"},
                {}, kLinkSilenceMs, [&](int step, qint64 pid) {
                    if (step == 4)
                        memory = bench::treeMemoryMb(pid);
                });
            state.counters["link_s"] = (linked[4] - linked[2]) / 1000;
            state.counters["memory_MB"] = memory;
            const std::vector<double> started = launch(home, {"ready", "books", "quit"});
            state.counters["start_to_library_ms"] = started[1];
            const std::vector<double> pulled =
                launch(home,
                       {"ready", "books", "drag library-grid 0 200",
                        "gone library-refresh-indicator", "quit"},
                       {}, kLinkSilenceMs);
            state.counters["refresh_ms"] = pulled[3] - pulled[2];
            state.SetIterationTime((linked[4] - linked[2]) / 1000);
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_LibraryOf10000LinkedBooks)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_WindowOpenSmallEpub)->Apply(oneLaunchEach);
BENCHMARK(BM_WindowOpenSmallEpubBesideAPdf)->Apply(oneLaunchEach);
BENCHMARK(BM_WindowOpenManualEpub)->Apply(oneLaunchEach);
BENCHMARK(BM_WindowOpenLargePdf)->Apply(oneLaunchEach);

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
