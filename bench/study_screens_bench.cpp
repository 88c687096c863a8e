// The reader's study screens at a real reader's size, through the real controller and screens
// (offscreen) over a page that answers as the runtime does: the highlights drawer of a book with
// 100 to 3,000 highlights, fed in the runtime's pages of 100, until its first cards show and
// until the last page is in; one keystroke in the drawer's search until it is drawn again; and
// 1,000 results of the in-book search (the runtime's cap) until they are shown; and on the
// library side, with 10,000 highlights across 100 books, a step to another page of the Highlights
// tab and a search in it until the page is drawn, and the flashcard deck of them all opened and
// stepped through its pages. Times are wall-clock, in milliseconds.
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
#include <QKeyEvent>
#include <QLabel>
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

// The controller over the fake page and, once the page answers what it needs, the application
// on screen; the screens measured below are parts of it.
class FakePageApplication
{
protected:
    FakePageApplication()
        : transport_(new FakeTransport)
        , bridge_(new app::ReaderBridge(transport_, std::make_shared<testsupport::FakeScheduler>()))
        , controller_(std::make_unique<app::HalvoController>(bridge_))
    {
        transport_->ready();
        transport_->respond("app.library", QJsonObject{{"items", QJsonArray{}}});
        transport_->respond("app.settings.get", QJsonObject{});
    }

    ~FakePageApplication()
    {
        app_.reset();
        controller_.reset();
        drainEvents();
    }

    void showApplication()
    {
        app_ = std::make_unique<shell::HalvoApp>(*controller_, nullptr);
        app_->resize(1300, 900);
        app_->show();
        drainEvents();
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
};

// The application over a controller with a book open, its highlights served page by page.
class StudyScreens : public FakePageApplication
{
public:
    StudyScreens()
    {
        const QJsonObject state{{"book", QJsonObject{{"format", "epub"}}}};
        for (const char *type : {"close", "ui.controls", "ui.dismiss", "app.reader.remember",
                                 "search.cancel", "selection.clear", "annotation.editor.open"})
            transport_->respond(type, QJsonValue());
        transport_->respond("open", state);
        transport_->respond("state.get", state);
        transport_->respond("bookmarks.list", QJsonArray{});
        transport_->respond("app.book.opened", QJsonObject{});
        transport_->on("annotations.list", [this](const QJsonObject &command) {
            const qint64 offset = command.value("offset").toInteger();
            QJsonArray page;
            for (qint64 i = offset; i < std::min<qint64>(offset + kPage, highlights_); ++i)
                page.append(annotation(i));
            return FakeReply::value(QJsonObject{{"annotations", page}, {"total", highlights_}});
        });
        run(controller_->openBook(QJsonObject{{"id", "b1"}, {"title", "The Lighthouse"}}));
        showApplication();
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

    qint64 highlights_ = 0;
};

// A highlight of the Highlights tab as "app.notes" gives it.
QJsonObject note(qint64 i, qint64 books)
{
    static const char *const colours[] = {"Yellows", "Greens", "Blues", "Oranges", "Pinks"};
    const QString book = QStringLiteral("b%1").arg(i % books);
    return {
        {"id", QStringLiteral("n%1").arg(i)},
        {"category", colours[i % 5]},
        {"text", QStringLiteral("The passage number %1 of the harbour, where the keeper climbed "
                                "the stair with the lantern")
                     .arg(i)},
        {"readerNote", i % 7 == 0 ? QStringLiteral("A note on passage %1").arg(i) : QString()},
        {"title", QStringLiteral("The Lighthouse, volume %1").arg(i % books)},
        {"author", QStringLiteral("Author %1").arg(i % books)},
        {"readerBookId", book},
        {"readerAnnotationId", QStringLiteral("n%1").arg(i)}};
}

// The library side over a page that keeps 10,000 highlights of 100 books and answers the
// Highlights tab and its flashcard deck as the runtime does: 20 highlights to a page, filtered
// by colour, book and search text, and the deck in pages of 50.
class StudyTabs : public FakePageApplication
{
public:
    static constexpr qint64 kHighlights = 10000;
    static constexpr qint64 kBooks = 100;
    static constexpr qint64 kNotesPage = 20;
    static constexpr qint64 kDeckPage = 50;

    StudyTabs()
    {
        for (qint64 i = 0; i < kHighlights; ++i) {
            const QJsonObject item = note(i, kBooks);
            notes_.append(item);
            // The runtime's search is an index lookup: the fake's should not cost what the
            // screens are measured for.
            searched_.append(
                (item.value("text").toString() + ' ' + item.value("readerNote").toString())
                    .toLower());
        }
        for (qint64 b = 0; b < kBooks; ++b)
            books_.append(QJsonObject{{"id", QStringLiteral("b%1").arg(b)},
                                      {"title", QStringLiteral("The Lighthouse, volume %1").arg(b)},
                                      {"author", QStringLiteral("Author %1").arg(b)}});
        transport_->respond("app.flashcards.close", QJsonObject{});
        transport_->on("app.notes", [this](const QJsonObject &command) {
            return FakeReply::value(notesPage(command));
        });
        transport_->on("app.flashcards.open", [this](const QJsonObject &command) {
            deck_ = matches(command);
            QJsonObject page = deckPage(0);
            page.insert("session", "deck-1");
            return FakeReply::value(page);
        });
        transport_->on("app.flashcards.page", [this](const QJsonObject &command) {
            return FakeReply::value(deckPage(command.value("offset").toInteger()));
        });
        showApplication();
        run(controller_->selectTab(QStringLiteral("notes")));
        // Every colour: each line below, run alone or after the others, works on all 10,000.
        controller_->notesCategory.clear();
        run(controller_->refreshNotes(0));
        waitUntil([&] { return !controller_->notesLoading; }, kWaitMs);
        drainEvents();
    }

    // To the next page and back, each step until its first card is drawn.
    void pageStep(benchmark::State &state)
    {
        Samples samples;
        qint64 page = 1;
        for (auto _ : state) {
            const qint64 target = page == 1 ? 2 : 1;
            QElapsedTimer timer;
            timer.start();
            run(controller_->goToNotesPage(target));
            const QString first =
                QStringLiteral("app-highlight-card-n%1").arg((target - 1) * kNotesPage);
            if (!waitUntil([&] { return shown(first); }, kWaitMs)) {
                state.SkipWithError("the page never showed");
                return;
            }
            drainEvents();
            samples.add(millisecondsOf(timer));
            state.SetIterationTime(samples.last() / 1e3);
            page = target;
        }
        samples.report(state, "page_step");
    }

    // A search typed in the tab's field and sent, alternately narrowing and widening.
    void search(benchmark::State &state)
    {
        auto *field = visibleField();
        if (!field) {
            state.SkipWithError("the tab has no search field");
            return;
        }
        Samples samples;
        bool narrowed = false;
        for (auto _ : state) {
            // "passage number 77" matches n77 and n770–n779 (of all colours: the chip is off);
            // "" matches every highlight.
            const QString query = narrowed ? QString() : QStringLiteral("passage number 77");
            const QString first = narrowed ? QStringLiteral("n0") : QStringLiteral("n77");
            QElapsedTimer timer;
            timer.start();
            field->setText(query);
            QTest::keyClick(field, Qt::Key_Return);
            if (!waitUntil(
                    [&] {
                        return controller_->notesQuery == query && !controller_->notesLoading &&
                               shown("app-highlight-card-" + first);
                    },
                    kWaitMs)) {
                state.SkipWithError("the search never showed its first highlight");
                return;
            }
            drainEvents();
            samples.add(millisecondsOf(timer));
            state.SetIterationTime(samples.last() / 1e3);
            narrowed = !narrowed;
        }
        samples.report(state, "search");
        field->clear();
        QTest::keyClick(field, Qt::Key_Return);
        waitUntil([&] { return controller_->notesQuery.isEmpty() && !controller_->notesLoading; },
                  kWaitMs);
    }

    // The deck of all 10,000 opened until its first card shows, then stepped with the arrow key
    // across a page of 50, each step until its card shows.
    void deck(benchmark::State &state)
    {
        Samples opened;
        Samples steps;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            QWidget *study = app_->findChild<QWidget *>(QStringLiteral("notes-study"));
            if (!study) {
                state.SkipWithError("the tab has no study button");
                return;
            }
            QTest::mouseClick(study, Qt::LeftButton);
            if (!waitUntil([&] { return progress() == QStringLiteral("1 / 10000"); }, kWaitMs)) {
                state.SkipWithError("the deck never opened");
                return;
            }
            drainEvents();
            opened.add(millisecondsOf(timer));
            state.SetIterationTime(opened.last() / 1e3);
            QWidget *panel = app_->findChild<QWidget *>(QStringLiteral("flashcards-panel"));
            for (qint64 card = 2; card <= kDeckPage + 2; ++card) {
                QElapsedTimer step;
                step.start();
                QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
                QApplication::sendEvent(panel, &right);
                const QString wanted = QStringLiteral("%1 / 10000").arg(card);
                if (!waitUntil([&] { return progress() == wanted; }, kWaitMs)) {
                    state.SkipWithError("the deck did not step");
                    return;
                }
                drainEvents();
                steps.add(millisecondsOf(step));
            }
            run(controller_->back());
            waitUntil(
                [&] { return !app_->findChild<QWidget *>(QStringLiteral("flashcards-panel")); },
                kWaitMs);
        }
        opened.report(state, "deck_opened");
        steps.report(state, "deck_step");
    }

private:
    QJsonArray matches(const QJsonObject &args) const
    {
        const QString query = args.value("query").toString();
        const QString category = args.value("category").toString();
        const QString book = args.value("book").toString();
        QJsonArray found;
        for (qsizetype i = 0; i < notes_.size(); ++i) {
            const QJsonObject item = notes_.at(i).toObject();
            if (!category.isEmpty() && item.value("category") != category)
                continue;
            if (!book.isEmpty() && item.value("readerBookId") != book)
                continue;
            if (!query.isEmpty() && !searched_.at(i).contains(query.toLower()))
                continue;
            found.append(item);
        }
        return found;
    }

    QJsonObject notesPage(const QJsonObject &args) const
    {
        const QJsonArray found = matches(args);
        const qint64 offset = args.value("offset").toInteger();
        QJsonArray items;
        for (qint64 i = offset; i < std::min<qint64>(offset + kNotesPage, found.size()); ++i)
            items.append(found.at(i));
        QJsonArray categories;
        for (const char *name : {"Yellows", "Greens", "Blues", "Oranges", "Pinks"})
            categories.append(QJsonObject{{"name", name}, {"count", kHighlights / 5}});
        return {
            {"items", items},
            {"total", found.size()},
            {"offset", offset},
            {"pageSize", kNotesPage},
            {"books", books_},
            {"categories", categories},
            {"flashcardsSnapshot", QStringLiteral("snap-%1").arg(args.value("query").toString())}};
    }

    QJsonObject deckPage(qint64 offset) const
    {
        QJsonArray items;
        for (qint64 i = offset; i < std::min<qint64>(offset + kDeckPage, deck_.size()); ++i)
            items.append(deck_.at(i));
        return {{"items", items}, {"offset", offset}, {"total", deck_.size()}};
    }

    bool shown(const QString &key) const
    {
        QWidget *widget = app_->findChild<QWidget *>(key);
        return widget && widget->isVisibleTo(app_.get());
    }

    QLineEdit *visibleField() const
    {
        QWidget *search = app_->findChild<QWidget *>(QStringLiteral("notes-search"));
        return search ? search->findChild<QLineEdit *>() : nullptr;
    }

    QString progress() const
    {
        auto *label = app_->findChild<QLabel *>(QStringLiteral("flashcard-progress"));
        return label ? label->text() : QString();
    }

    QJsonArray notes_;
    QStringList searched_;
    QJsonArray books_;
    QJsonArray deck_;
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
    StudyTabs tabs;
    add("HighlightsTab/page_step_10000_highlights", 10,
        [&tabs](benchmark::State &s) { tabs.pageStep(s); });
    add("HighlightsTab/search_10000_highlights", 10,
        [&tabs](benchmark::State &s) { tabs.search(s); });
    add("Deck/10000_highlights", 3, [&tabs](benchmark::State &s) { tabs.deck(s); });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
