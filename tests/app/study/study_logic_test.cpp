#include "study/book_picker.h"
#include "study/flashcard_filters.h"
#include "study/flashcard_window.h"
#include "study/flashcards_panel.h"
#include "study/highlights_pagination.h"
#include "study/vocabulary_pack_panels.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using study::FlashcardWindow;

namespace {

// A page of `count` cards numbered from `offset`, each about `bytes` long.
QJsonObject cardsPage(qint64 offset, int count, qint64 total, int bytes = 10)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject{{"text", QString::number(offset + i)},
                                 {"pad", QString(bytes, QLatin1Char('x'))}});
    return {{"items", items}, {"offset", offset}, {"total", total}};
}

QString shownText(const FlashcardWindow &window)
{
    return window.current() ? window.current()->value("text").toString() : QString();
}

} // namespace

TEST(FlashcardWindow, AppendingTrimsAroundTheCurrentCard)
{
    struct Case
    {
        const char *name;
        qint64 current;
        qint64 offset;
        qint64 end;
    };
    const Case cases[] = {
        {"current is the window's 51st: the first 40 go", 50, 40, 160},
        {"current is the window's first: the last 40 go", 0, 0, 120},
    };
    for (const Case &c : cases) {
        FlashcardWindow window;
        window.acceptPage(cardsPage(0, 60, 1000));
        window.setCurrentIndex(c.current);
        window.acceptPage(cardsPage(60, 100, 1000), true);
        EXPECT_EQ(window.windowOffset(), c.offset) << c.name;
        EXPECT_EQ(window.windowEnd(), c.end) << c.name;
        EXPECT_EQ(window.currentIndex(), c.current) << c.name;
        EXPECT_EQ(window.nextOffset(), c.end) << c.name;
        EXPECT_EQ(shownText(window), QString::number(c.current)) << c.name;
    }
}

TEST(FlashcardWindow, BytesLimitKeepsTheCurrentCardAndAtLeastOne)
{
    FlashcardWindow window;
    window.acceptPage(cardsPage(0, 3, 3, 900000), false, std::nullopt, 1);
    EXPECT_EQ(window.currentIndex(), 1);
    EXPECT_TRUE(window.contains(1));
    EXPECT_LE(window.cards().size(), 2);

    FlashcardWindow huge;
    huge.acceptPage(cardsPage(0, 2, 2, 3000000));
    EXPECT_EQ(huge.cards().size(), 1) << "one card above the limit stays alone";
    EXPECT_EQ(shownText(huge), "0");
}

// A page at another offset replaces the window: the card shown must be one of the new cards,
// never an index outside them.
TEST(FlashcardWindow, APageElsewhereMovesTheCurrentCardIntoTheWindow)
{
    struct Case
    {
        const char *name;
        qint64 current;
        QJsonObject page;
        bool append;
        qint64 shown;
    };
    const Case cases[] = {
        {"a page after the window", 50, cardsPage(200, 20, 1000), false, 200},
        {"a shorter first page", 50, cardsPage(0, 10, 1000), false, 9},
        {"an appended page that does not continue", 50, cardsPage(500, 5, 1000), true, 500},
        {"an open reply above offset 0", 59, cardsPage(30, 20, 1000), false, 49},
    };
    for (const Case &c : cases) {
        FlashcardWindow window;
        window.acceptPage(cardsPage(0, 60, 1000));
        window.setCurrentIndex(c.current);
        window.acceptPage(c.page, c.append);
        EXPECT_EQ(window.currentIndex(), c.shown) << c.name;
        ASSERT_TRUE(window.current()) << c.name;
        EXPECT_EQ(shownText(window), QString::number(c.shown)) << c.name;
    }
}

TEST(FlashcardWindow, MovesStayInsideTheDeck)
{
    FlashcardWindow window;
    window.acceptPage(cardsPage(0, 3, 3));
    EXPECT_EQ(window.targetOf(-1), 0);
    window.setCurrentIndex(2);
    EXPECT_EQ(window.targetOf(1), 2);
    EXPECT_FALSE(window.nextOffset()) << "the whole deck is loaded";
    FlashcardWindow empty;
    empty.acceptPage(QJsonObject{{"items", QJsonArray()}, {"total", 0}});
    EXPECT_FALSE(empty.current());
    EXPECT_EQ(empty.targetOf(1), 0);
}

TEST(HighlightsPageNumber, OnlyWholePagesOfTheListAreAccepted)
{
    const struct
    {
        const char *text;
        std::optional<qint64> page;
    } cases[] = {
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"2.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"3a", std::nullopt},
        {"6", std::nullopt},
        {"+3", std::nullopt},
        {"\u0663", std::nullopt},
        {" 3 ", 3},
        {"1", 1},
        {"5", 5},
        {"005", 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(study::readPageNumber(QString::fromUtf8(c.text), 5), c.page) << c.text;
}

TEST(FlashcardSourceMenu, StaysSixteenInsideTheWindow)
{
    const struct
    {
        const char *name;
        QRectF anchor;
        QSize window;
        QRect menu;
    } cases[] = {
        {"under the button", {100, 50, 120, 44}, {1000, 800}, {100, 102, 376, 200}},
        {"near the right edge", {900, 50, 80, 44}, {1000, 800}, {608, 102, 376, 200}},
        {"near the bottom", {100, 700, 80, 44}, {1000, 800}, {100, 584, 376, 200}},
        {"a narrow window", {0, 0, 80, 44}, {300, 800}, {16, 52, 268, 200}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(study::sourceMenuGeometry(c.anchor, c.window, 200), c.menu) << c.name;
}

TEST(BookPicker, SearchesTitleAndAuthorJoined)
{
    const QJsonObject lost{{"title", "Lost"}, {"author", "Dedizi"}};
    const QJsonObject annotations{{"title", "Annotations"}, {"author", "Someone"}};
    const QJsonObject byAnn{{"title", "Tales"}, {"author", "Ann Dedizi"}};
    EXPECT_TRUE(study::BookPicker::passes(lost, "lost dedizi"));
    EXPECT_TRUE(study::BookPicker::passes(lost, ""));
    EXPECT_FALSE(study::BookPicker::passes(lost, "ann"));
    EXPECT_TRUE(study::BookPicker::passes(annotations, "ANN"));
    EXPECT_TRUE(study::BookPicker::passes(byAnn, "ann"));
}

TEST(FlashcardAnswer, ShowsOnlyNotesAndBooksWithSomething)
{
    const QJsonObject card{
        {"readerNote", "  "},
        {"readerNotes", QJsonArray{QJsonObject{{"text", ""}}, QJsonObject{{"text", " kept "}}}},
        {"title", "Own title"},
        {"location", "p. 4"}};
    EXPECT_EQ(study::FlashcardAnswer::notesOf(card), QStringList{" kept "});
    const auto own = study::FlashcardAnswer::booksOf(card);
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own.first().first, "Own title");
    EXPECT_EQ(own.first().second, "p. 4");
    const QJsonObject blank{{"books", QJsonArray{QJsonObject{{"title", " "}, {"author", ""}}}},
                            {"title", "ignored"}};
    EXPECT_TRUE(study::FlashcardAnswer::booksOf(blank).isEmpty());
}

TEST(CloudPackSection, StatusOfEveryJobState)
{
    const QJsonObject settings{
        {"translationLanguage", "de"},
        {"languages", QJsonArray{QJsonObject{{"code", "de"}, {"name", "German"}}}}};
    auto job = [](QJsonObject fields) { return std::optional<QJsonObject>(fields); };
    const struct
    {
        std::optional<QJsonObject> job;
        const char *starts;
    } cases[] = {
        {std::nullopt, "Generate a pack for this book in German."},
        {job({{"state", "queued"}}), "Waiting to start generating the pack…"},
        {job({{"state", "running"}}), "Generating the pack."},
        {job({{"state", "running"}, {"cancelRequested", true}}), "Stopping generation…"},
        {job({{"state", "completed"}, {"result", QJsonObject{{"entries", 12}}}}),
         "A generated pack is ready (12 terms)."},
        {job({{"state", "completed"}}), "A generated pack is ready (0 terms)."},
        {job({{"state", "completed-with-no-terms"}}), "No vocabulary qualified in this book."},
        {job({{"state", "cancelled"}}), "Generation was cancelled."},
        {job({{"state", "failed"}, {"error", QJsonObject{{"code", "budget-exceeded"}}}}),
         "This book has used its generation budget."},
        {job({{"state", "failed"}}), "Generation stopped unexpectedly."},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(study::cloudPackStatus(c.job, settings).startsWith(QString::fromUtf8(c.starts)))
            << study::cloudPackStatus(c.job, settings).toStdString();
    EXPECT_TRUE(study::cloudPackStatus(std::nullopt, {}).contains("your translation language"));
}
