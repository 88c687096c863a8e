#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "study/highlights_panel.h"
#include "ui/clamped_label.h"

#include <QAbstractScrollArea>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

using study::HighlightsPanel;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::probe;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

QJsonObject highlight(const char *id, const char *category, const char *text, const char *note = "",
                      const char *block = "c9")
{
    return {{"id", id},
            {"category", category},
            {"exactText", text},
            {"note", note},
            {"start", QJsonObject{{"blockId", block}}}};
}

const QJsonArray kContents{QJsonObject{{"id", "ch1"}, {"title", "<i>One</i>"}, {"level", 0}},
                           QJsonObject{{"id", "ch2"}, {"title", "Two"}, {"level", 0}}};

class HighlightsTest : public ScreensTest
{
protected:
    void openPanel(const QJsonArray &annotations, const QString &format = "epub",
                   QSize size = {1300, 800})
    {
        transport->respond("annotations.list", QJsonObject{{"annotations", annotations},
                                                           {"total", annotations.size()}});
        openReading("b1",
                    {{"book", QJsonObject{{"format", format}, {"tableOfContents", kContents}}}});
        mount(size);
        run(controller->overlay("highlights"));
        ASSERT_TRUE(waitUntil([&] { return !controller->highlightsLoading; }));
        drainEvents();
    }
    HighlightsPanel *panel() const { return visible<HighlightsPanel>("highlights-panel"); }
    template<typename T = QWidget> T *part(const QString &key) const
    {
        return panel()->findChild<T *>(key);
    }
    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
        drainEvents();
    }
    QStringList cardIds() const
    {
        QStringList ids;
        for (QWidget *card : panel()->findChildren<QWidget *>()) {
            if (card->objectName().startsWith("reader-highlight-card-"))
                ids.append(card->objectName().mid(22));
        }
        return ids;
    }
};

} // namespace

TEST(HighlightsFilter, MatchesColourPassageAndNote)
{
    const QList<QJsonObject> all{highlight("a", "Yellows", "The Quick fox", "slow"),
                                 highlight("b", "Greens", "a lazy dog", "Brown note"),
                                 highlight("c", "Greens", "ends here", "")};
    struct Case
    {
        const char *category;
        const char *query;
        QStringList ids;
    };
    const Case cases[] = {
        {"", "", {"a", "b", "c"}},
        {"Greens", "", {"b", "c"}},
        {"", "  QUICK ", {"a"}},
        {"", "brown", {"b"}},
        {"", "fox slow", {"a"}}, // the passage's end and the note's
                                 // start
        {"", "here ", {"c"}},    // blanks around the query do not count
        {"Pinks", "", {}},
        {"Yellows", "dog", {}},
    };
    for (const Case &c : cases) {
        QStringList ids;
        for (const QJsonObject &h : study::filterHighlights(all, c.category, c.query))
            ids.append(h["id"].toString());
        EXPECT_EQ(ids, c.ids) << c.category << " / " << c.query;
    }
}

TEST(HighlightsLocation, PdfPagesContentsTargetsAndSavedPassages)
{
    struct Case
    {
        const char *block;
        bool pdf;
        const char *label;
    };
    const Case cases[] = {
        {"pdf-page-12", true, "Page 12"},   {"pdf-page-12", false, "Saved passage"},
        {"pdf-page-012", true, "Page 012"}, {"pdf-page-12a", true, "Saved passage"},
        {"ch1", false, "<i>One</i>"},       {"ch2", true, "Two"},
        {"ch1-p3", false, "Saved passage"}, {"", false, "Saved passage"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(study::highlightLocationLabel(highlight("x", "Yellows", "t", "", c.block), c.pdf,
                                                kContents),
                  c.label)
            << c.block;
    EXPECT_EQ(study::highlightLocationLabel({{"id", "x"}}, false, kContents), "Saved passage");
}

TEST_F(HighlightsTest, ChipsFilterWithCountsAndTheSearchFindsNotesAndPassages)
{
    openPanel({highlight("h1", "Yellows", "first <b>passage</b>", "a note", "ch1"),
               highlight("h2", "Blues", "second passage", "", "ch2-p1"),
               highlight("h3", "Yellows", "third", "<script>x</script>")});
    ASSERT_TRUE(panel());
    EXPECT_EQ(cardIds(), QStringList({"h1", "h2", "h3"}));
    EXPECT_EQ(part<QLabel>("reader-highlights-count")->text(), "3 highlights");
    EXPECT_EQ(part<QToolButton>("reader-highlight-filter-all")->accessibleName(),
              "All colors, 3 highlights");
    EXPECT_EQ(part<QToolButton>("reader-highlight-filter-Yellows")->accessibleName(),
              "Yellow, 2 highlights");
    EXPECT_EQ(part<QToolButton>("reader-highlight-filter-Yellows")->toolTip(), "Yellow");
    EXPECT_EQ(part<QToolButton>("reader-highlight-filter-Pinks")->accessibleName(),
              "Pink, 0 highlights");
    EXPECT_EQ(part<QToolButton>("reader-highlight-filter-Pinks")->text(), "0");
    EXPECT_EQ(part<QLabel>("reader-highlights-summary")->text(), "In reading order");
    const auto locations = panel()->findChildren<QLabel *>("reader-highlight-location");
    ASSERT_EQ(locations.size(), 3);
    EXPECT_EQ(locations[0]->text(), "<i>One</i>");
    EXPECT_EQ(locations[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(locations[1]->text(), "Saved passage");
    EXPECT_EQ(panel()->findChildren<QLabel *>("reader-highlight-note-text").at(1)->text(),
              "<script>x</script>");

    click(part("reader-highlight-filter-Yellows"));
    EXPECT_EQ(cardIds(), QStringList({"h1", "h3"}));
    EXPECT_EQ(part<QLabel>("reader-highlights-summary")->text(), "2 results · In reading order");
    EXPECT_EQ(part("reader-highlights-export")->toolTip(), "Export 2 Yellows highlights");

    QTest::keyClicks(part<QLineEdit>("reader-highlights-search"), "NOTE");
    drainEvents();
    EXPECT_EQ(cardIds(), QStringList({"h1"}));

    click(part("reader-highlight-filter-Greens"));
    EXPECT_TRUE(cardIds().isEmpty());
    EXPECT_FALSE(part("reader-highlights-export")->isEnabled());
    EXPECT_EQ(part<QLabel>("reader-highlights-summary")->text(), "0 results · In reading order");
    click(part("reader-highlights-clear"));
    EXPECT_EQ(cardIds(), QStringList({"h1", "h2", "h3"}));
    EXPECT_EQ(part<QLineEdit>("reader-highlights-search")->text(), "");
    EXPECT_EQ(panel()->categoryFilter(), "");
}

// A keystroke in the search redraws the list and the count of results, not the header and the
// chips above them; and it searches the highlights as they are now, not as first searched.
TEST_F(HighlightsTest, ASearchRedrawsTheListAndFollowsChangedHighlights)
{
    openPanel({highlight("h1", "Yellows", "first passage", "a note"),
               highlight("h2", "Blues", "second passage"), highlight("h3", "Yellows", "third")});
    const QPointer<QWidget> chips = part("reader-highlights-chips");
    const QPointer<QWidget> list = part("reader-highlights-list");
    ASSERT_TRUE(chips && list);
    auto *search = part<QLineEdit>("reader-highlights-search");
    QTest::keyClicks(search, "passage");
    drainEvents();
    EXPECT_EQ(cardIds(), QStringList({"h1", "h2"}));
    EXPECT_EQ(part<QLabel>("reader-highlights-summary")->text(), "2 results · In reading order");
    EXPECT_EQ(part("reader-highlights-chips"), chips.data()) << "the chips were made again";
    EXPECT_EQ(part("reader-highlights-list"), list.data()) << "the list was made again";

    // The second highlight gets a note and a new colour while the panel is open.
    QJsonObject changed = controller->highlights.at(1);
    changed.insert("note", "the lamp room");
    changed.insert("category", "Pinks");
    controller->highlights[1] = changed;
    emit controller->changed();
    drainEvents();
    EXPECT_EQ(part<QToolButton>("reader-highlight-filter-Pinks")->text(), "1");
    search->clear();
    QTest::keyClicks(search, "lamp");
    drainEvents();
    EXPECT_EQ(cardIds(), QStringList({"h2"}));
    EXPECT_EQ(part<QLabel>("reader-highlights-summary")->text(), "1 results · In reading order");
}

// A count is shown only once it is known: a panel opened on a book shows no "All 0" while its
// highlights load, and a reopened one keeps the counts it had while they load again.
TEST_F(HighlightsTest, CountsShowOnlyOnceKnown)
{
    const QJsonObject reply{{"annotations", QJsonArray{highlight("h1", "Yellows", "one"),
                                                       highlight("h2", "Blues", "two")}},
                            {"total", 2}};
    openReading("b1", {{"book", QJsonObject{{"format", "epub"}}}});
    mount();
    transport->hold("annotations.list");
    const auto shown = [&] {
        return QStringList{part<QToolButton>("reader-highlight-filter-all")->text(),
                           part<QToolButton>("reader-highlight-filter-Yellows")->text(),
                           part<QLabel>("reader-highlights-count")->text()};
    };
    for (const QStringList &whileLoading :
         {QStringList{"All", "", ""}, QStringList{"All  2", "1", "2 highlights"}}) {
        run(controller->overlay("highlights"));
        ASSERT_TRUE(
            waitUntil([&] { return !transport->unanswered("annotations.list").isEmpty(); }));
        drainEvents();
        ASSERT_TRUE(panel());
        EXPECT_EQ(shown(), whileLoading);
        transport->replyTo("annotations.list", reply);
        ASSERT_TRUE(waitUntil([&] { return !controller->highlightsLoading; }));
        drainEvents();
        EXPECT_EQ(shown(), QStringList({"All  2", "1", "2 highlights"}));
        run(controller->back());
        ASSERT_TRUE(waitUntil([&] { return !panel(); }));
    }
}

TEST_F(HighlightsTest, OneHighlightIsCountedInTheSingular)
{
    openPanel({highlight("h1", "Pinks", "only")});
    EXPECT_EQ(part<QLabel>("reader-highlights-count")->text(), "1 highlight");
    EXPECT_EQ(part("reader-highlights-export")->toolTip(), "Export all 1 highlights");
}

TEST_F(HighlightsTest, PdfCardsNameTheirPage)
{
    openPanel({highlight("h1", "Pinks", "on a page", "", "pdf-page-12")}, "pdf");
    EXPECT_EQ(part<QLabel>("reader-highlight-location")->text(), "Page 12");
}

TEST_F(HighlightsTest, ACardJumpsToItsPassageOnceAndAFailureReopensThePanel)
{
    transport->hold("annotation.navigate");
    openPanel({highlight("h1", "Yellows", "first", "", "ch1"),
               highlight("h2", "Blues", "second", "", "ch2")});
    click(part("reader-highlight-card-h2"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("annotation.navigate") == 1; }));
    EXPECT_TRUE(overlays().isEmpty()) << "the panel closes first";
    EXPECT_EQ(argsOf(transport->last("annotation.navigate")),
              QJsonObject({{"annotationId", "h2"}}));

    transport->failTo("annotation.navigate", "not-found", "The passage is gone.");
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList({"highlights"}); }));
    drainEvents();
    ASSERT_TRUE(panel());
    ASSERT_TRUE(part<QLabel>("reader-highlights-error"));
    EXPECT_TRUE(part<QLabel>("reader-highlights-error")->text().contains("The passage is gone."));

    // While one jump runs, another does nothing.
    HighlightsPanel *again = panel();
    auto first = probe(again->openPassage(highlight("h1", "Yellows", "first")));
    auto second = probe(again->openPassage(highlight("h2", "Blues", "second")));
    ASSERT_TRUE(waitUntil([&] { return transport->count("annotation.navigate") == 2; }));
    drainEvents();
    EXPECT_EQ(transport->count("annotation.navigate"), 2);
    EXPECT_EQ(argsOf(transport->last("annotation.navigate")),
              QJsonObject({{"annotationId", "h1"}}));
}

TEST_F(HighlightsTest, ExportSendsTheBookAndTheChosenColour)
{
    transport->respond("app.highlights.export", QJsonObject{});
    openPanel({highlight("h1", "Yellows", "first"), highlight("h2", "Blues", "second")});
    click(part("reader-highlights-export"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.highlights.export") == 1; }));
    EXPECT_EQ(argsOf(transport->last("app.highlights.export")),
              QJsonObject({{"bookId", "b1"}, {"category", ""}}));
    ASSERT_TRUE(waitUntil([&] { return !controller->mutating; }));
    drainEvents();
    click(part("reader-highlight-filter-Blues"));
    click(part("reader-highlights-export"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.highlights.export") == 2; }));
    EXPECT_EQ(argsOf(transport->last("app.highlights.export")),
              QJsonObject({{"bookId", "b1"}, {"category", "Blues"}}));
}

// In a panel too narrow for them, the chips scroll sideways and are still drawn whole.
TEST_F(HighlightsTest, ChipsTooWideForThePanelAreDrawnWhole)
{
    openPanel({highlight("h1", "Yellows", "first")});
    HighlightsPanel alone(*controller, shell::tessikTheme(shell::Brightness::Light));
    alone.show();
    alone.resize(260, 700);
    drainEvents();
    const auto *row = alone.findChild<QScrollArea *>("reader-highlights-chips");
    ASSERT_TRUE(row);
    ASSERT_GT(row->widget()->width(), row->viewport()->width()) << "the chips do not overflow";
    EXPECT_EQ(row->viewport()->height(), 48);
    for (const QToolButton *chip : row->widget()->findChildren<QToolButton *>())
        EXPECT_LE(chip->geometry().bottom(), row->viewport()->height())
            << chip->objectName().toStdString();
}

TEST_F(HighlightsTest, ALowPanelDropsTheHeaderChipsAndFooter)
{
    openPanel({highlight("h1", "Yellows", "first")});
    struct Case
    {
        int height;
        bool header;
        bool footer;
    };
    HighlightsPanel alone(*controller, shell::tessikTheme(shell::Brightness::Light));
    alone.show();
    for (const Case &c : {Case{299, false, false}, Case{300, true, false}, Case{449, true, false},
                          Case{450, true, true}}) {
        alone.resize(400, c.height);
        drainEvents();
        const auto has = [&](const char *key) {
            return alone.findChild<QWidget *>(QString::fromLatin1(key)) != nullptr;
        };
        EXPECT_EQ(has("reader-highlights-header"), c.header) << c.height;
        EXPECT_EQ(has("reader-highlights-chips"), c.header) << c.height;
        EXPECT_EQ(has("reader-highlights-footer"), c.footer) << c.height;
        EXPECT_EQ(has("reader-highlights-export"), c.header) << c.height;
        EXPECT_TRUE(has("reader-highlights-close")) << c.height;
    }
}

TEST_F(HighlightsTest, TheFilterStaysWhileTheActionsLieOverThePanel)
{
    openPanel({highlight("h1", "Yellows", "first"), highlight("h2", "Blues", "second")});
    click(part("reader-highlight-filter-Blues"));
    click(part("reader-highlight-actions-h2"));
    ASSERT_TRUE(waitUntil([&] { return overlays().contains("highlight-actions"); }));
    EXPECT_EQ(controller->editingAnnotation->value("id"), "h2");
    run(controller->back());
    drainEvents();
    ASSERT_EQ(overlays(), QStringList({"highlights"}));
    EXPECT_EQ(panel()->categoryFilter(), "Blues");
    EXPECT_EQ(cardIds(), QStringList({"h2"}));

    // Leaving the panel forgets the filter.
    run(controller->back());
    ASSERT_TRUE(waitUntil([&] { return panel() == nullptr; }));
    run(controller->overlay("highlights"));
    ASSERT_TRUE(waitUntil([&] { return !controller->highlightsLoading; }));
    drainEvents();
    EXPECT_EQ(panel()->categoryFilter(), "");
}

TEST(ClampedText, LongTextsAreCutWithAnEllipsisAfterTheirLastLine)
{
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    const QString words = QString("word ").repeated(200).trimmed();
    struct Case
    {
        QString text;
        int lines;
        bool cut;
    };
    const Case cases[] = {{"short", 1, false},      {"short", 3, false},
                          {words, 1, true},         {words, 3, true},
                          {"a\nb\nc\nd", 3, false}, {"<b>one</b>\ntwo", 1, false}};
    for (const Case &c : cases) {
        const QString shown = shell::ClampedLabel::clamped(c.text, font, 200, c.lines);
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
        QTextLayout layout(QString(shown).replace('\n', QChar::LineSeparator), font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        int lines = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(200);
            ++lines;
        }
        layout.endLayout();
        EXPECT_LE(lines, c.lines) << shown.toStdString();
    }
    EXPECT_EQ(shell::ClampedLabel::clamped("short", font, 200, 1), "short");
    EXPECT_EQ(shell::ClampedLabel::clamped("<b>one</b>\ntwo", font, 200, 1), "<b>one</b> two")
        << "one line shows the line breaks as spaces";
    EXPECT_EQ(shell::ClampedLabel::clamped("a\nb\nc\nd", font, 200, 3), "a\nb\nc d")
        << "the last line shown takes the rest when it fits";
}

// A reader's book holds thousands of highlights: the drawer makes cards only for those in view,
// while it loads page by page, as it is searched and as it scrolls.
TEST_F(HighlightsTest, ThousandsOfHighlightsHaveCardsOnlyWhereTheyAreSeen)
{
    static constexpr qsizetype kCount = 3000;
    transport->on("annotations.list", [](const QJsonObject &command) {
        const qint64 offset = command.value("offset").toInteger();
        const qint64 limit = command.value("limit").toInteger();
        QJsonArray page;
        for (qint64 i = offset; i < std::min<qint64>(offset + limit, kCount); ++i) {
            const QByteArray id = "h" + QByteArray::number(i);
            const QByteArray text = "passage " + QByteArray::number(i);
            const QByteArray note = i % 10 == 7 ? "lamp" : "";
            page.append(highlight(id.constData(), i % 2 ? "Blues" : "Yellows", text.constData(),
                                  note.constData()));
        }
        return testsupport::FakeReply::value(QJsonObject{{"annotations", page}, {"total", kCount}});
    });
    openReading("b1", {{"book", QJsonObject{{"format", "epub"}, {"tableOfContents", kContents}}}});
    mount({1300, 800});
    run(controller->overlay("highlights"));
    ASSERT_TRUE(waitUntil([&] { return !controller->highlightsLoading; }));
    drainEvents();
    ASSERT_EQ(controller->highlights.size(), kCount);
    const auto list = [&] { return part<QAbstractScrollArea>("reader-highlights-list"); };
    ASSERT_TRUE(list());
    const auto cardsInView = [&] {
        const QStringList ids = cardIds();
        QWidget *viewport = list()->viewport();
        const QRect view(viewport->mapTo(panel(), QPoint()), viewport->size());
        for (const QString &id : ids) {
            QWidget *card = part("reader-highlight-card-" + id);
            const QRect place(card->mapTo(panel(), QPoint()), card->size());
            // A margin of a screen around the view may be made ahead of the scroll.
            EXPECT_LT(std::abs(place.center().y() - view.center().y()), 2 * view.height())
                << id.toStdString();
        }
        return ids;
    };
    QStringList shown = cardsInView();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_LT(shown.size(), 60);
    EXPECT_EQ(shown.first(), "h0");
    EXPECT_EQ(part<QLabel>("reader-highlights-count")->text(), "3000 highlights");

    QTest::keyClicks(part<QLineEdit>("reader-highlights-search"), "lamp");
    drainEvents();
    EXPECT_EQ(part<QLabel>("reader-highlights-summary")->text(), "300 results · In reading order");
    shown = cardsInView();
    EXPECT_LT(shown.size(), 60);
    EXPECT_EQ(shown.first(), "h7");

    QTest::keyClick(list(), Qt::Key_End);
    drainEvents();
    shown = cardsInView();
    EXPECT_LT(shown.size(), 60);
    EXPECT_TRUE(shown.contains("h2997")) << shown.join(' ').toStdString();
    EXPECT_FALSE(shown.contains("h7"));
}
