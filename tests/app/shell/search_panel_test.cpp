#include "reader/search_panel.h"
#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

using reader::SearchPanel;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

QJsonObject result(const char *before, const char *match, const char *after, const char *section)
{
    return {{"before", before},
            {"match", match},
            {"after", after},
            {"section", section},
            {"cfi", "kept/for/the/runtime"}};
}

class SearchTest : public ScreensTest
{
protected:
    void openSearch()
    {
        openReading("b1", {{"book", QJsonObject{{"format", "epub"}}}});
        mount();
        run(controller->overlay("search"));
        drainEvents();
    }
    SearchPanel *panel() const { return find<SearchPanel>("search-panel"); }
    QStringList rows() const
    {
        QStringList titles;
        for (QLabel *label : panel()->findChildren<QLabel *>("search-result-title"))
            titles.append(label->text());
        return titles;
    }
    QString total() const { return panel()->findChild<QLabel *>("search-total")->text(); }
};

} // namespace

TEST_F(SearchTest, ResultsOfTheLastSearchAreListedAndEachShowsItsPlace)
{
    transport->respond("search.navigate", QJsonValue());
    transport->respond(
        "search.query",
        QJsonObject{{"total", 1200},
                    {"results", QJsonArray{result("a ", "<b>&amp;</b>", " z", "Chapter <i>1</i>"),
                                           result("", "word", "", "Two")}}});
    openSearch();
    ASSERT_TRUE(panel());
    EXPECT_EQ(total(), "0 matches");
    QTest::keyClicks(panel()->field(), "word");
    QTest::keyClick(panel()->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return transport->count("search.query") == 1; }));
    EXPECT_EQ(argsOf(transport->last("search.query")), QJsonObject({{"query", "word"}}));
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
    EXPECT_EQ(total(), "1200 matches");
    EXPECT_EQ(rows().first(), "a <b>&amp;</b> z");
    QLabel *section = panel()->findChild<QLabel *>("search-result-section");
    EXPECT_EQ(section->text(), "Chapter <i>1</i>");
    EXPECT_EQ(section->textFormat(), Qt::PlainText);

    QTest::mouseClick(panel()->findChild<QWidget *>("search-result-0"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("search.navigate") == 1; }));
    EXPECT_EQ(argsOf(transport->last("search.navigate")),
              QJsonObject({{"result", result("a ", "<b>&amp;</b>", " z", "Chapter <i>1</i>")}}))
        << "the result goes back whole";
    drainEvents();
    EXPECT_EQ(overlays(), QStringList({"search"})) << "the panel stays open";

    // Reopened, the panel shows the last results with an empty field; the panel that slides
    // away may still be on screen for a while on a busy machine.
    const QPointer<QWidget> closing = panel();
    run(controller->back());
    run(controller->overlay("search"));
    ASSERT_TRUE(waitUntil([&] { return panel() && panel() != closing; }));
    drainEvents();
    EXPECT_EQ(panel()->field()->text(), "");
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(SearchTest, AReplacedSearchKeepsTheResultsOnScreenAndShowsNoError)
{
    transport->respond("search.query",
                       QJsonObject{{"total", 1}, {"results", QJsonArray{result("", "x", "", "")}}});
    openSearch();
    panel()->submit();
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; }));
    transport->respondError("search.query", "cancelled", "A newer search replaced this one.");
    QTest::mouseClick(panel()->findChild<QWidget *>("search-submit"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("search.query") == 2; }));
    drainEvents();
    EXPECT_EQ(argsOf(transport->last("search.query")), QJsonObject({{"query", ""}}))
        << "an empty text is searched as well";
    EXPECT_EQ(rows().size(), 1);
    EXPECT_FALSE(controller->lastError);

    transport->respondError("search.query", "storage", "The book's text is not stored.");
    panel()->submit();
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    EXPECT_TRUE(controller->lastError->contains("The book's text is not stored."));
}

TEST_F(SearchTest, TheCountSaysHowFarALongSearchGotAndWhetherItWasStopped)
{
    const struct
    {
        const char *what;
        QJsonObject result;
        const char *text;
    } cases[] = {
        {"no search yet", {}, "0 matches"},
        {"a finished search", {{"total", 1234}}, "1234 matches"},
        {"a search under way",
         {{"searched", 120}, {"count", 2415}, {"total", 40}},
         "Searching… 120 of 2415 · 40 matches"},
        {"a stopped search",
         {{"searched", 120}, {"count", 2415}, {"total", 40}, {"stopped", true}},
         "Stopped at 120 of 2415 · 40 matches"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reader::SearchPanel::totalText(c.result), c.text) << c.what;
}

TEST_F(SearchTest, AnotherBookOpensWithNoResultsOfTheLastOne)
{
    transport->respond("search.query",
                       QJsonObject{{"total", 1}, {"results", QJsonArray{result("", "x", "", "")}}});
    openSearch();
    panel()->submit();
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; }));

    openReading("b2", {{"book", QJsonObject{{"format", "epub"}}}});
    run(controller->overlay("search"));
    drainEvents();
    ASSERT_TRUE(panel());
    EXPECT_EQ(rows(), QStringList());
    EXPECT_EQ(total(), "0 matches");
}
