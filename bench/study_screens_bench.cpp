// The reader's study screens at a real reader's size, through the real controller and screens
// (offscreen) over a page that answers as the runtime does: the highlights drawer of a book with
// 100 to 3,000 highlights, fed in the runtime's pages of 100, until its first cards show and
// until the last page is in; one keystroke in the drawer's search until it is drawn again; and
// 1,000 results of the in-book search (the runtime's cap) until they are shown. Times are
// wall-clock, in milliseconds.
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "fake_transport.h"
#include "shell/halvo_app.h"
#include "task_probe.h"
#include "view_samples.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using bench::millisecondsOf;
using bench::Samples;
using testsupport::drainEvents;
using testsupport::FakeReply;
using testsupport::FakeTransport;
using testsupport::waitUntil;

constexpr int kWaitMs = 600000;
constexpr int kPage = 100;

// A highlight as "annotations.list" gives it: every seventh with a note, the five colours.
QJsonObject annotation(qint64 i)
{
    static const char *const colours[] = {"Yellows", "Greens", "Blues", "Oranges", "Pinks"};
    return {{"id", QStringLiteral("h%1").arg(i)},
            {"category", colours[i % 5]},
            {"exactText", QStringLiteral("The passage number %1 of the harbour, where the keeper "
                                         "climbed the stair with the lantern")
                              .arg(i)},
            {"note", i % 7 == 0 ? QStringLiteral("A note on passage %1").arg(i) : QString()},
            {"start", QJsonObject{{"blockId", QStringLiteral("s0-o%1").arg(i)}}},
            {"end", QJsonObject{{"blockId", QStringLiteral("s0-o%1").arg(i + 1)}}},
            {"createdAt", i},
            {"updatedAt", i}};
}

QJsonObject searchResults(int count)
{
    QJsonArray results;
    for (int i = 0; i < count; ++i)
        results.append(QJsonObject{{"before", "the keeper climbed "},
                                   {"match", "the"},
                                   {"after", QStringLiteral(" stair, line %1").arg(i)},
                                   {"section", QStringLiteral("Chapter %1").arg(i / 20 + 1)},
                                   {"cfi", QStringLiteral("s%1").arg(i)}});
    return {{"total", count}, {"results", results}};
}

// The application over a controller with a book open, its highlights served page by page.
class StudyScreens
{
public:
    StudyScreens()
        : transport_(new FakeTransport)
        , bridge_(new app::ReaderBridge(transport_, std::make_shared<testsupport::FakeScheduler>()))
        , controller_(std::make_unique<app::HalvoController>(bridge_))
    {
        transport_->ready();
        const QJsonObject state{{"book", QJsonObject{{"format", "epub"}}}};
        for (const char *type : {"close", "ui.controls", "ui.dismiss", "app.reader.remember",
                                 "search.cancel", "selection.clear", "annotation.editor.open"})
            transport_->respond(type, QJsonValue());
        transport_->respond("open", state);
        transport_->respond("state.get", state);
        transport_->respond("bookmarks.list", QJsonArray{});
        transport_->respond("app.book.opened", QJsonObject{});
        transport_->respond("app.library", QJsonObject{{"items", QJsonArray{}}});
        transport_->respond("app.settings.get", QJsonObject{});
        transport_->on("annotations.list", [this](const QJsonObject &command) {
            const qint64 offset = command.value("offset").toInteger();
            QJsonArray page;
            for (qint64 i = offset; i < std::min<qint64>(offset + kPage, highlights_); ++i)
                page.append(annotation(i));
            return FakeReply::value(QJsonObject{{"annotations", page}, {"total", highlights_}});
        });
        run(controller_->openBook(QJsonObject{{"id", "b1"}, {"title", "The Lighthouse"}}));
        app_ = std::make_unique<shell::HalvoApp>(*controller_, nullptr);
        app_->resize(1300, 900);
        app_->show();
        drainEvents();
    }

    ~StudyScreens()
    {
        app_.reset();
        controller_.reset();
        drainEvents();
    }

    void drawer(benchmark::State &state, qint64 highlights)
    {
        highlights_ = highlights;
        Samples firstCards;
        Samples loaded;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            const auto opening =
                testsupport::probe(controller_->overlay(QStringLiteral("highlights")));
            if (!waitUntil([&] { return card("h0"); }, kWaitMs)) {
                state.SkipWithError("the first card never showed");
                return;
            }
            firstCards.add(millisecondsOf(timer));
            waitUntil([&] { return !controller_->highlightsLoading; }, kWaitMs);
            drainEvents();
            loaded.add(millisecondsOf(timer));
            state.SetIterationTime(firstCards.last() / 1e3);
            if (controller_->highlights.size() != qsizetype(highlights_)) {
                state.SkipWithError("the highlights were not all loaded");
                return;
            }
            run(controller_->back());
            // The drawer that slides away must not stand in for the next one's first card.
            waitUntil([&] { return !app_->findChild<QWidget *>("highlights-panel"); }, kWaitMs);
        }
        firstCards.report(state, "first_cards");
        loaded.report(state, "all_loaded");
    }

    void keystroke(benchmark::State &state, qint64 highlights)
    {
        highlights_ = highlights;
        run(controller_->overlay(QStringLiteral("highlights")));
        waitUntil([&] { return !controller_->highlightsLoading; }, kWaitMs);
        drainEvents();
        auto *search = app_->findChild<QLineEdit *>(QStringLiteral("reader-highlights-search"));
        if (!search) {
            state.SkipWithError("the drawer has no search");
            return;
        }
        search->setText(QStringLiteral("passage 1"));
        drainEvents();
        Samples samples;
        // Alternately "passage 10" (111 of 3,000) and back to "passage 1" (1,111).
        bool narrowed = false;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            if (narrowed)
                QTest::keyClick(search, Qt::Key_Backspace);
            else
                QTest::keyClick(search, Qt::Key_0);
            drainEvents();
            samples.add(millisecondsOf(timer));
            state.SetIterationTime(samples.last() / 1e3);
            narrowed = !narrowed;
        }
        samples.report(state, "keystroke");
        run(controller_->back());
    }

    void search(benchmark::State &state, int count)
    {
        const QJsonObject results = searchResults(count);
        run(controller_->overlay(QStringLiteral("search")));
        drainEvents();
        Samples samples;
        for (auto _ : state) {
            transport_->respond("search.query",
                                QJsonObject{{"total", 0}, {"results", QJsonArray()}});
            run(controller_->search(QStringLiteral("none")));
            drainEvents();
            transport_->respond("search.query", results);
            QElapsedTimer timer;
            timer.start();
            run(controller_->search(QStringLiteral("the")));
            if (!waitUntil([&] { return app_->findChild<QWidget *>("search-result-0"); },
                           kWaitMs)) {
                state.SkipWithError("the results never showed");
                return;
            }
            drainEvents();
            samples.add(millisecondsOf(timer));
            state.SetIterationTime(samples.last() / 1e3);
        }
        samples.report(state, "results_shown");
        run(controller_->back());
    }

private:
    QWidget *card(const QString &id) const
    {
        return app_->findChild<QWidget *>(QStringLiteral("reader-highlight-card-") + id);
    }

    template<typename T> void run(QCoro::Task<T> task)
    {
        auto outcome = testsupport::probe(std::move(task));
        waitUntil([&] { return outcome->done; }, kWaitMs);
    }

    FakeTransport *transport_;
    app::ReaderBridge *bridge_;
    std::unique_ptr<app::HalvoController> controller_;
    std::unique_ptr<shell::HalvoApp> app_;
    qint64 highlights_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    StudyScreens screens;
    const bench::ManualTimeBenchmarks add(3);
    for (const int count : {100, 300, 1000, 3000})
        add(QStringLiteral("Drawer/open_%1_highlights").arg(count).toStdString(),
            [&screens, count](benchmark::State &s) { screens.drawer(s, count); });
    add("Drawer/keystroke_3000_highlights", 10,
        [&screens](benchmark::State &s) { screens.keystroke(s, 3000); });
    add("Search/1000_results", 5, [&screens](benchmark::State &s) { screens.search(s, 1000); });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
