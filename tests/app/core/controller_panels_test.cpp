#include "controller_fixture.h"

using testsupport::ControllerTest;
using testsupport::probe;

namespace {

class PanelsTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        openBook("b");
        transport->respond("state.get", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    }
    void push(const QStringList &names)
    {
        for (const QString &name : names)
            controller->_push(controller->current().withOverlay(name));
    }
    QJsonObject lastArgs(const QString &type) const
    {
        QJsonObject command = testsupport::commandOf(*transport->last(type));
        command.remove("type");
        return command;
    }
};

} // namespace

TEST_F(PanelsTest, QuickHighlightAddsRecoloursOrRemoves)
{
    struct Case
    {
        const char *name;
        QJsonValue annotation;
        QString command;
        QJsonObject args;
        QString overlay;
    };
    const QJsonObject noted{{"id", "h"}, {"category", "Greens"}, {"note", "Mine"}};
    const QJsonObject blank{{"id", "h"}, {"category", "Greens"}, {"note", "  \n"}};
    const std::vector<Case> cases{
        {"no highlight",
         QJsonValue(),
         "selection.highlight",
         {{"category", "Greens"}, {"note", ""}},
         {}},
        {"other colour keeps the note",
         noted,
         "selection.highlight",
         {{"category", "Blues"}, {"note", "Mine"}},
         {}},
        {"same colour with a blank note", blank, "annotation.delete", {{"annotationId", "h"}}, {}},
        {"same colour with a note", noted, {}, {}, "delete-highlight"},
    };
    transport->respond("selection.highlight", QJsonValue());
    transport->respond("annotation.delete", QJsonValue());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject selection{{"text", "x"}};
        if (c.annotation.isObject())
            selection.insert("annotation", c.annotation);
        controller->selection = selection;
        const qsizetype from = transport->sent.size();
        const QString category = QString(c.name).startsWith("other") ? "Blues" : "Greens";
        run(controller->quickHighlight(category));
        if (c.overlay.isEmpty()) {
            ASSERT_GE(transport->sent.size(), from + 1);
            EXPECT_EQ(sentSince(from).first(), c.command);
            EXPECT_EQ(lastArgs(c.command), c.args);
        } else {
            EXPECT_EQ(controller->current().topOverlay(), c.overlay);
            EXPECT_EQ(controller->editingAnnotation, noted);
        }
    }
}

TEST_F(PanelsTest, HighlightVocabularyOpensTheEditorOnlyIfTheWindowIsStillThere)
{
    controller->readerState.insert("vocabulary",
                                   QJsonObject{{"selection", QJsonObject{{"text", "word"}}}});
    push({"vocabulary"});
    transport->respond("state.get", controller->readerState);
    // The runtime makes the word the page's selection and offers the pack's meaning before it
    // answers; its state, read afterwards, holds no meaning.
    transport->hold("vocabulary.highlight");
    auto opened = probe(controller->highlightVocabulary());
    event("selection.changed", QJsonObject{{"selection", QJsonObject{{"exactText", "word"}}}});
    const QJsonObject meaning{{"text", "word"}, {"definition", QJsonObject{{"definition", "d"}}}};
    event("definition.updated", meaning);
    transport->replyTo("vocabulary.highlight", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return opened->done; }));
    EXPECT_EQ(lastArgs("vocabulary.highlight"), QJsonObject{});
    EXPECT_EQ(controller->current().topOverlay(), "annotate");
    EXPECT_EQ(controller->readerState.value("highlightDefinition"), meaning);
    EXPECT_EQ(controller->annotationEditorSelection,
              (QJsonObject{{"selection", QJsonObject{{"text", "word"}}}}));

    run(controller->back());
    transport->hold("vocabulary.highlight");
    auto late = probe(controller->highlightVocabulary("e1"));
    transport->respond("ui.dismiss", QJsonValue());
    run(controller->back()); // the user closes the vocabulary window
    transport->replyTo("vocabulary.highlight", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return late->done; }));
    EXPECT_EQ(lastArgs("vocabulary.highlight"), (QJsonObject{{"entryId", "e1"}}));
    EXPECT_FALSE(controller->current().hasOverlay("annotate"));
}

TEST_F(PanelsTest, ACancelledSearchIsSilent)
{
    controller->lastError = "before";
    transport->respondError("search.query", "cancelled", "Replaced");
    run(controller->search("a"));
    EXPECT_EQ(controller->lastError, "before");
    transport->respondError("search.query", "index", "Broken");
    run(controller->search("a"));
    EXPECT_EQ(controller->lastError, "index: Broken");
    transport->respond("search.query", QJsonObject{{"total", 2}});
    run(controller->search("b"));
    EXPECT_EQ(controller->searchResult["total"], 2);
}

// A long search shows what it found as it goes; the reader can stop it and keep that; another
// book starts with no results.
TEST_F(PanelsTest, ASearchShowsItsProgressCanBeStoppedAndIsNotCarriedToAnotherBook)
{
    const QJsonArray three{QJsonObject{}, QJsonObject{}, QJsonObject{}};
    const QJsonObject partial{
        {"query", "lamp"}, {"searched", 120}, {"count", 2415}, {"total", 3}, {"results", three}};
    transport->hold("search.query");
    auto running = probe(controller->search("lamp"));
    event("search.progress", QJsonObject{{"query", "older"}, {"searched", 5}});
    settle();
    EXPECT_FALSE(controller->searchResult.contains("searched")) << "another search's report";
    event("search.progress", partial);
    settle();
    EXPECT_EQ(controller->searchResult, partial);
    transport->respond("search.cancel", QJsonObject());
    run(controller->cancelSearch());
    transport->failTo("search.query", "cancelled", "The search was replaced or cancelled.");
    ASSERT_TRUE(testsupport::waitUntil([&] { return running->done; }));
    EXPECT_EQ(controller->searchResult["stopped"], true);
    EXPECT_EQ(controller->searchResult["total"], 3);
    EXPECT_FALSE(controller->lastError);
    // A report after the search ended changes nothing.
    event("search.progress", QJsonObject{{"query", "lamp"}, {"searched", 130}});
    settle();
    EXPECT_EQ(controller->searchResult["searched"], 120);
    openBook("other");
    EXPECT_EQ(controller->searchResult, QJsonObject());
}

TEST_F(PanelsTest, ASearchAnsweredAfterAnotherBookOpenedIsDropped)
{
    transport->hold("search.query");
    auto late = probe(controller->search("a"));
    openBook("b2");
    transport->replyTo("search.query", QJsonObject{{"total", 3}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return late->done; }));
    EXPECT_EQ(controller->searchResult, QJsonObject());
    EXPECT_FALSE(controller->lastError);
}

TEST_F(PanelsTest, AFailedAiRequestClosesThePanelOnlyWhereItWasOpened)
{
    transport->respond("ai.close", QJsonValue());
    transport->respondError("ai.page", "quota", "Used up");
    run(controller->openAi(true));
    EXPECT_EQ(controller->lastError, "quota: Used up");
    EXPECT_FALSE(controller->current().hasOverlay("ai"));

    transport->hold("ai.selection");
    auto moved = probe(controller->openAi());
    push({"settings"});
    transport->failTo("ai.selection", "quota", "Used up");
    ASSERT_TRUE(testsupport::waitUntil([&] { return moved->done; }));
    EXPECT_EQ(controller->current().overlays, (QStringList{"ai", "settings"}));
}

TEST_F(PanelsTest, PreferenceMenusOpenOnlyFromTheTextSettings)
{
    run(controller->openReaderPreference("margin", "k1"));
    EXPECT_TRUE(controller->preferenceKeys.isEmpty());
    push({"settings"});
    run(controller->openReaderPreference("fontSize", "k2"));
    EXPECT_TRUE(controller->preferenceKeys.isEmpty());
    run(controller->openReaderPreference("lineSpacing", "k3"));
    EXPECT_EQ(controller->current().topOverlay(), "preference-lineSpacing");
    EXPECT_EQ(controller->preferenceKeys.value("lineSpacing"), "k3");
    run(controller->back());
    run(controller->back());
    EXPECT_TRUE(controller->preferenceKeys.isEmpty()); // leaving the settings clears the anchors
}

TEST_F(PanelsTest, APageRangeOutsideItsBoundsIsNotChosen)
{
    push({"flashcards"});
    std::optional<app::PageRange> chosen;
    run(controller->openFlashcardPageRange({10, 20}, [&](app::PageRange r) { chosen = r; },
                                           {10, 20}));
    ASSERT_EQ(controller->current().topOverlay(), "flashcard-page-range");
    for (const app::PageRange range :
         {app::PageRange{15, 12}, app::PageRange{9, 12}, app::PageRange{12, 21}}) {
        run(controller->chooseFlashcardPageRange(range));
        EXPECT_EQ(controller->current().topOverlay(), "flashcard-page-range");
    }
    EXPECT_FALSE(chosen);
    run(controller->chooseFlashcardPageRange({12, 12}));
    EXPECT_EQ(chosen, (app::PageRange{12, 12}));
    EXPECT_EQ(controller->current().topOverlay(), "flashcards");
    EXPECT_FALSE(controller->flashcardPageRangeChoice);

    QString source;
    run(controller->openFlashcardSources(
        {}, [&](QString s) { source = s; }, "all"));
    run(controller->chooseFlashcardSource("highlights"));
    EXPECT_EQ(source, "highlights");
}

TEST_F(PanelsTest, ContentsVocabularyReviewPushesOneFlashcardEntry)
{
    push({"toc"});
    run(controller->openContentsMenu(QJsonObject{{"id", "c3"}, {"title", "Three"}}, {}, 3));
    ASSERT_EQ(controller->current().topOverlay(), "toc-actions");
    EXPECT_EQ(controller->tocActionsEntry->value("tocIndex"), 3);
    auto first = probe(controller->reviewContentsVocabulary());
    auto second = probe(controller->reviewContentsVocabulary());
    ASSERT_TRUE(testsupport::waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(controller->current().overlays, (QStringList{"toc", "flashcards"}));
    EXPECT_EQ(controller->current().contentsStudy, (app::ContentsStudy{"c3", "Three", 3}));
    EXPECT_EQ(controller->locations.size(), 4);
}

TEST_F(PanelsTest, PreparingContentsOpensTheAiPanelAndClosesItOnFailure)
{
    push({"toc"});
    run(controller->openContentsMenu(QJsonObject{{"id", "c1"}}, {}, 1));
    transport->respondError("ai.prepare", "ai", "Down");
    transport->respond("ai.close", QJsonValue());
    run(controller->prepareContents());
    EXPECT_EQ(lastArgs("ai.prepare"), (QJsonObject{{"tocIndex", 1}, {"targetId", "c1"}}));
    EXPECT_EQ(controller->current().overlays, QStringList{"toc"});
    EXPECT_EQ(controller->lastError, "ai: Down");
    EXPECT_FALSE(controller->contentsPrepareBusy);
}
