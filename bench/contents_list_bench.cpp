// The contents panel of a book with 3,000 entries, as the reader's window builds it over the
// controller (the page answered by the tests' fake transport): opening the panel until its rows
// are drawn, and each step through the list (PageDown, End, Home, a turn of the wheel) until the
// list is drawn again. Times are wall-clock, in milliseconds; PageDown's are also given as the
// processor time the step took, which a loaded machine does not stretch.
#include "controller_fixture.h"
#include "reader/reader_contents.h"
#include "reader/reader_contents_list.h"
#include "ui/tessik_theme.h"
#include "machine_load.h"
#include "view_samples.h"

#include <QJsonArray>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <ctime>
#include <memory>

namespace {

using bench::millisecondsOf;
using bench::Samples;
using testsupport::drainEvents;

constexpr int kEntries = 3000;

// The processor time this thread has used, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
constexpr int kPageDowns = 100;

QJsonObject bookState()
{
    QJsonArray entries;
    for (int i = 0; i < kEntries; ++i) {
        // Some titles long enough to wrap, as a reference manual's are.
        const QString title = i % 9 == 4 ? QString("Section %1: the harbour master's rules for "
                                                   "lamps, moorings and the keeping of the quay "
                                                   "in fog")
                                               .arg(i + 1)
                                         : QString("Section %1").arg(i + 1);
        entries.append(QJsonObject{{"id", QString("e%1").arg(i)},
                                   {"title", title},
                                   {"level", i % 3},
                                   {"page", 1 + i * 2}});
    }
    return QJsonObject{
        {"book", QJsonObject{{"id", "b1"}, {"format", "epub"}, {"tableOfContents", entries}}},
        {"chapterId", "e0"}};
}

// The controller over the fake page with the book open, as the panel tests set it up.
class ContentsBench : public testsupport::ControllerTest
{
public:
    ContentsBench() { openBook("b1", bookState()); }
    void TestBody() override {}

    // A new panel, shown and drawn, with its rows built.
    std::unique_ptr<reader::ReaderContents> openPanel()
    {
        auto panel = std::make_unique<reader::ReaderContents>(
            *controller, false, shell::tessikTheme(shell::Brightness::Light));
        panel->resize(420, 800);
        panel->show();
        drainEvents();
        panel->repaint();
        return panel;
    }

    void open(benchmark::State &state)
    {
        Samples opened;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            auto panel = openPanel();
            opened.add(millisecondsOf(timer));
            state.SetIterationTime(opened.last() / 1e3);
            if (!panel->chapters() || !panel->chapters()->builtRow(0))
                state.SkipWithError("the first entry was not built");
        }
        opened.report(state, "open");
    }

    // PageDown after PageDown, then End, Home and the wheel, each until the list is drawn.
    void steps(benchmark::State &state)
    {
        auto panel = openPanel();
        reader::ReaderContentsList *list = panel->chapters();
        Samples pageDowns;
        Samples pageDownsWorked;
        Samples ends;
        Samples others;
        // Each step's wall-clock time, and the processor time this thread spent on it: on a
        // loaded machine the two part where the thread waited for a processor.
        const auto timed = [&](Samples &samples, const std::function<void()> &step,
                               Samples *worked = nullptr) {
            const double cpuBefore = threadCpuMs();
            QElapsedTimer timer;
            timer.start();
            step();
            drainEvents();
            list->viewport()->repaint();
            samples.add(millisecondsOf(timer));
            if (worked)
                worked->add(threadCpuMs() - cpuBefore);
        };
        for (auto _ : state) {
            QTest::keyClick(list, Qt::Key_Home);
            drainEvents();
            for (int i = 0; i < kPageDowns; ++i)
                timed(
                    pageDowns, [&] { QTest::keyClick(list, Qt::Key_PageDown); },
                    &pageDownsWorked);
            timed(ends, [&] { QTest::keyClick(list, Qt::Key_End); });
            if (!list->builtRow(kEntries - 1))
                state.SkipWithError("End did not reach the last entry");
            timed(others, [&] { QTest::keyClick(list, Qt::Key_Home); });
            timed(others, [&] {
                QWheelEvent wheel(QPointF(20, 20), list->viewport()->mapToGlobal(QPointF(20, 20)),
                                  {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(list->viewport(), &wheel);
            });
            state.SetIterationTime(ends.last() / 1e3);
        }
        pageDowns.report(state, "page_down");
        pageDownsWorked.report(state, "page_down_cpu");
        state.counters["load"] = bench::loadAverage();
        ends.report(state, "end");
        others.report(state, "home_and_wheel");
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    ContentsBench bench;
    const bench::ManualTimeBenchmarks add(10);
    add("ContentsPanel/open_3000_entries", [&](benchmark::State &s) { bench.open(s); });
    add("ContentsPanel/steps_3000_entries", 3, [&](benchmark::State &s) { bench.steps(s); });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
