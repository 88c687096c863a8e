#include "controller_fixture.h"

using testsupport::bookRecord;
using testsupport::ControllerTest;
using testsupport::probe;

namespace {

class SessionTest : public ControllerTest
{
};

const QJsonObject kEpubWithChrome{{"book", QJsonObject{{"format", "epub"}}},
                                  {"controlsVisible", true}};

} // namespace

TEST_F(SessionTest, OpeningABookSendsItsStepsAndPushesTheChromeEntry)
{
    transport->respond("bookmarks.list", QJsonArray{QJsonObject{{"blockId", "p1"}}});
    controller->lastError = "old";
    openBook("b", kEpubWithChrome);
    EXPECT_EQ(transport->types(), (QStringList{"ui.controls", "open", "ui.controls",
                                               "bookmarks.list", "app.book.opened"}));
    // The heights go before the open, so that the book is laid out once, between the bars.
    EXPECT_EQ(testsupport::commandOf(transport->commands("ui.controls").front()),
              (QJsonObject{{"type", "ui.controls"}, {"headerHeight", 120}, {"footerHeight", 0}}));
    EXPECT_EQ(testsupport::commandOf(*transport->last("ui.controls")),
              (QJsonObject{{"type", "ui.controls"},
                           {"visible", true},
                           {"headerHeight", 120},
                           {"footerHeight", 0}}));
    EXPECT_EQ(controller->locations.size(), 3);
    EXPECT_TRUE(controller->current().controlsVisible);
    EXPECT_FALSE(controller->locations[1]->controlsVisible);
    EXPECT_EQ(controller->bookmarks().size(), 1);
    EXPECT_FALSE(controller->openingBook);
    EXPECT_FALSE(controller->lastError);
    EXPECT_TRUE(controller->book());
}

// The page shows before the open's last steps have answered; a panel opened meanwhile is closed
// by one dismissal, not copied into the chrome entry.
TEST_F(SessionTest, APanelOpenedWhileTheOpenEndsIsNotCopiedIntoTheChromeEntry)
{
    transport->respond("open", kEpubWithChrome);
    transport->hold("app.book.opened");
    auto opening = probe(controller->openBook(bookRecord("b")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("app.book.opened") == 1; }));
    run(controller->overlay("toc"));
    transport->replyTo("app.book.opened", QJsonObject{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
    int withContents = 0;
    for (const auto &entry : controller->locations)
        withContents += entry->hasOverlay("toc") ? 1 : 0;
    EXPECT_EQ(withContents, 1);
    run(controller->back());
    EXPECT_TRUE(controller->current().overlays.isEmpty());
    EXPECT_EQ(controller->current().bookId, "b");
}

// Nothing after the open's answer holds the first page back: it shows while the bookmarks and
// the library's record of the opening are still under way.
TEST_F(SessionTest, ThePageShowsOnceOpenAnswersBeforeTheLaterSteps)
{
    transport->respond("open", kEpubWithChrome);
    transport->hold("bookmarks.list");
    auto opening = probe(controller->openBook(bookRecord("b")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("bookmarks.list") == 1; }));
    EXPECT_FALSE(controller->openingBookItem);
    EXPECT_TRUE(controller->book());
    EXPECT_TRUE(controller->openingBook);
    transport->replyTo("bookmarks.list", QJsonArray{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
    EXPECT_FALSE(controller->openingBook);
    EXPECT_EQ(transport->count("app.book.opened"), 1);
}

// The book's events before "open" answers patch a state that the answer replaces: they redraw
// nothing, so that neither the answer nor the first page waits behind a redraw for each, and the
// page shows the answer's state. An error reported meanwhile still shows at once.
TEST_F(SessionTest, EventsBeforeTheOpensAnswerRedrawNothingAndTheAnswersStateIsShown)
{
    transport->hold("open");
    auto opening = probe(controller->openBook(bookRecord("b")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("open") == 1; }));
    int redraws = 0;
    QObject::connect(controller, &app::HalvoController::changed, [&] { ++redraws; });
    const std::pair<const char *, QJsonValue> patches[] = {
        {"status.changed", QJsonObject{{"page", 9}}},
        {"position.changed", QJsonObject{{"lastBlockId", "old"}}},
        {"audio.changed", QJsonObject{{"rate", 2}}},
        {"audio.settings.changed", QJsonObject{{"ready", false}}},
        {"toc.changed", QJsonArray{"c9"}},
        {"preferences.changed", QJsonObject{{"fontSize", 40}}},
        {"bookmarks.changed", QJsonArray{}}};
    for (const auto &[name, value] : patches)
        event(name, value);
    EXPECT_EQ(redraws, 0);
    event("storage.error", "disk full");
    EXPECT_GE(redraws, 1);
    EXPECT_EQ(controller->lastError, "disk full");

    QJsonObject answer = kEpubWithChrome;
    answer.insert("page", 1);
    transport->replyTo("open", answer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
    EXPECT_EQ(controller->readerState["page"], 1);
    EXPECT_FALSE(controller->readerState.contains("position"));
    EXPECT_GE(redraws, 2);
    // Once the book is open, each event redraws again.
    const int before = redraws;
    event("status.changed", QJsonObject{{"page", 2}});
    EXPECT_EQ(redraws, before + 1);
    EXPECT_EQ(controller->readerState["page"], 2);
}

TEST_F(SessionTest, AMissingLinkedBookOpensItsInformationInsteadOfASession)
{
    const QJsonObject book = bookRecord("l", {{"linked", QJsonObject{{"missing", true}}}});
    run(controller->openBook(book));
    EXPECT_EQ(controller->current().topOverlay(), "book-info");
    EXPECT_EQ(controller->bookInformation, book);
    EXPECT_FALSE(bridge->sessionId());
    EXPECT_EQ(transport->count("open"), 0);
}

TEST_F(SessionTest, ASecondOpenWhileOneRunsDoesNothing)
{
    transport->hold("open");
    auto first = probe(controller->openBook(bookRecord("a")));
    settle();
    run(controller->openBook(bookRecord("b")));
    EXPECT_EQ(transport->count("open"), 1);
    EXPECT_EQ(controller->current().bookId, "a");
}

TEST_F(SessionTest, AFailingOpenGoesBackAndShowsTheFailure)
{
    transport->respondError("open", "missing", "No such book");
    run(controller->openBook(bookRecord("a")));
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_EQ(controller->lastError, "missing: No such book");
    EXPECT_FALSE(controller->openingBook);
}

TEST_F(SessionTest, EventsPatchTheReaderState)
{
    openBook("b");
    struct Case
    {
        QString event;
        QJsonValue value;
        QString key;
        QJsonValue expected;
    };
    const std::vector<Case> cases{
        {"definition.changed", "loading", "definitionStatus", "loading"},
        {"definition.updated", QJsonObject{{"w", 1}}, "highlightDefinition", QJsonObject{{"w", 1}}},
        {"ai.changed", 3, "ai", 3},
        {"bookmarks.changed", QJsonArray{1}, "bookmarks", QJsonArray{1}},
        {"position.changed", QJsonObject{{"lastBlockId", "p"}}, "position",
         QJsonObject{{"lastBlockId", "p"}}},
        {"preferences.changed", QJsonObject{{"fontSize", 3}}, "preferences",
         QJsonObject{{"fontSize", 3}}},
        {"font.changed", "ok", "fontStatus", "ok"},
        {"audio.settings.changed", QJsonObject{{"rate", 1}}, "audioSettings",
         QJsonObject{{"rate", 1}}},
        {"status.changed", QJsonObject{{"page", 7}}, "page", 7},
        {"toc.changed", QJsonArray{"c1"}, "book",
         QJsonObject{{"format", "epub"}, {"tableOfContents", QJsonArray{"c1"}}}},
        {"audio.changed", QJsonObject{{"state", QJsonObject{{"status", "playing"}}}}, "audio",
         QJsonObject{{"state", QJsonObject{{"status", "playing"}}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event.toStdString());
        event(c.event, c.value);
        EXPECT_EQ(controller->readerState.value(c.key), c.expected);
    }
    event("audio.changed", QJsonObject{{"volume", 1}});
    EXPECT_EQ(controller->audio().size(), 2); // merged, not replaced
    event("status.changed", "not a map");
    EXPECT_EQ(controller->readerState["page"], 7);
    event("storage.error", "disk full");
    EXPECT_EQ(controller->lastError, "disk full");
}

TEST_F(SessionTest, TocChangedBeforeAnyBookKeyCreatesOnlyTheContents)
{
    event("toc.changed", QJsonArray{"c"});
    EXPECT_EQ(controller->readerState["book"], (QJsonObject{{"tableOfContents", QJsonArray{"c"}}}));
}

TEST_F(SessionTest, TheChromeFollowsTheRuntime)
{
    openBook("b");
    ASSERT_EQ(controller->locationIndex, 1);
    event("controls.changed", QJsonObject{{"visible", true}});
    event("controls.changed", QJsonObject{{"visible", true}});
    EXPECT_EQ(controller->locationIndex, 2);
    EXPECT_TRUE(controller->current().controlsVisible);
    event("controls.changed", QJsonObject{{"visible", false}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex == 1; }));
    settle();
    EXPECT_FALSE(controller->restoring);
}

TEST_F(SessionTest, HidingTheChromeUnderTheToolsMenuLeavesBothEntries)
{
    openBook("b");
    event("controls.changed", QJsonObject{{"visible", true}});
    controller->_push(controller->current().withOverlay("reader-tools"));
    ASSERT_EQ(controller->locationIndex, 3);
    event("controls.changed", QJsonObject{{"visible", false}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex == 1; }));
    settle();
    EXPECT_TRUE(controller->current().overlays.isEmpty());
    EXPECT_FALSE(controller->current().controlsVisible);
}

TEST_F(SessionTest, TheSelectionPushesAnEntryAndItsEndGoesBack)
{
    openBook("b");
    event("selection.changed", QJsonObject{{"text", "word"}});
    EXPECT_EQ(controller->locationIndex, 2);
    EXPECT_TRUE(controller->current().selection);
    controller->_push(controller->current().withOverlay("annotate"));
    event("selection.changed", QJsonValue());
    settle();
    EXPECT_EQ(controller->locationIndex, 3); // an overlay stays open
    controller->locations.removeLast();
    controller->locationIndex = 2;
    event("selection.changed", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex == 1; }));
}

TEST_F(SessionTest, EditorRequestsWhileTheEditorOpensAreIgnored)
{
    openBook("b");
    controller->selection = QJsonObject{{"annotation", QJsonObject{{"id", "h1"}}}};
    transport->hold("annotation.editor.open");
    auto opening = probe(controller->overlay("annotate"));
    ASSERT_TRUE(controller->openingAnnotationEditor);
    event("annotation.editor.requested", QJsonObject{{"id", "h2"}});
    settle();
    EXPECT_EQ(controller->locationIndex, 1);
    transport->replyTo("annotation.editor.open", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
    EXPECT_EQ(controller->current().topOverlay(), "annotate");
    EXPECT_EQ(controller->editingAnnotation, (QJsonObject{{"id", "h1"}}));

    run(controller->back());
    event("annotation.editor.create", QJsonObject{{"text", "x"}});
    settle();
    EXPECT_EQ(controller->current().topOverlay(), "annotate");
    EXPECT_FALSE(controller->editingAnnotation);
    EXPECT_EQ(controller->annotationEditorSelection,
              (QJsonObject{{"selection", QJsonObject{{"text", "x"}}}}));
}

TEST_F(SessionTest, ACatalogOnlyChangeOnTheLibraryRefreshesNothingButMarksWords)
{
    event("app.content.changed", QJsonObject{{"catalogChanged", false}});
    settle();
    EXPECT_EQ(transport->count("app.library"), 0);
    EXPECT_TRUE(controller->wordsReloadPending);
    event("app.content.changed", QJsonObject{{"catalogChanged", true}});
    settle();
    EXPECT_EQ(transport->count("app.library"), 1);
}

TEST_F(SessionTest, ABookmarkMenuOpensOnlyForAnExistingBookmark)
{
    openBook("b");
    controller->readerState.insert("bookmarks", QJsonArray{QJsonObject{{"blockId", "p1"}}});
    run(controller->openBookmarkMenu("p2", QRectF(1, 2, 3, 4)));
    EXPECT_EQ(controller->locationIndex, 1);
    run(controller->openBookmarkMenu("p1", QRectF(1, 2, 3, 4)));
    EXPECT_EQ(controller->current().topOverlay(), "bookmark-actions");
    EXPECT_EQ(controller->bookmarkActionsRect, QRectF(1, 2, 3, 4));

    transport->respond("bookmark.remove", QJsonArray{});
    run(controller->removeMenuBookmark());
    EXPECT_EQ(controller->locationIndex, 1);
    EXPECT_TRUE(controller->bookmarks().isEmpty());
    EXPECT_FALSE(controller->bookmarkActionsBlockId);
}

TEST_F(SessionTest, TheSameChromeHeightsTwiceSendOneUpdate)
{
    openBook("b");
    const int before = transport->count("ui.controls");
    controller->setChromeHeight(88, 110);
    controller->setChromeHeight(88, 110);
    settle();
    EXPECT_EQ(transport->count("ui.controls"), before + 1);
    const QJsonObject sent = testsupport::commandOf(*transport->last("ui.controls"));
    EXPECT_EQ(sent["headerHeight"], 88);
    EXPECT_EQ(sent["footerHeight"], 110);
    // A new footer height alone is sent too.
    controller->setChromeHeight(88, 130);
    settle();
    EXPECT_EQ(transport->count("ui.controls"), before + 2);
    EXPECT_EQ(testsupport::commandOf(*transport->last("ui.controls"))["footerHeight"], 130);
}

TEST_F(SessionTest, AnnotationEventsKeepPreviewsAndIgnoreUnknownChanges)
{
    openBook("b");
    const QJsonObject h1{{"id", "h1"}, {"category", "Greens"}};
    event("annotation.preview", QJsonObject{{"type", "upsert"}, {"annotation", h1}});
    EXPECT_EQ(controller->highlights, QList<QJsonObject>{h1});
    EXPECT_EQ(controller->pendingPreviews.size(), 1);
    event("annotation.changed", QJsonObject{{"type", "recolor"}, {"annotation", h1}});
    event("annotation.changed", QJsonObject{{"type", "upsert"}});
    EXPECT_EQ(controller->highlights.size(), 1);
    EXPECT_EQ(controller->pendingPreviews.size(), 1);
    event("annotation.changed", QJsonObject{{"type", "delete"}, {"annotationId", "h1"}});
    EXPECT_TRUE(controller->highlights.isEmpty());
    EXPECT_TRUE(controller->pendingPreviews.isEmpty());
}

TEST_F(SessionTest, ToggleBookmarkDropsAResultOfAnotherSession)
{
    openBook("b");
    transport->hold("bookmark.toggle");
    auto toggling = probe(controller->toggleBookmark());
    EXPECT_TRUE(controller->bookmarkBusy);
    run(controller->toggleBookmark()); // refused while busy
    EXPECT_EQ(transport->count("bookmark.toggle"), 1);
    run(controller->back());
    transport->failTo("bookmark.toggle", "gone", "closed");
    ASSERT_TRUE(testsupport::waitUntil([&] { return toggling->done; }));
    EXPECT_FALSE(controller->lastError);
    EXPECT_FALSE(controller->bookmarkBusy);
}

TEST_F(SessionTest, EventsAreIgnoredOnceDetached)
{
    openBook("b");
    controller->dispose();
    event("position.changed", 5);
    EXPECT_FALSE(controller->readerState.contains("position"));
}

TEST_F(SessionTest, AnEventRightAfterTheOpenReplyIsAppliedToTheNewState)
{
    transport->hold("open");
    auto opening = probe(controller->openBook(bookRecord("b")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("open") == 1; }));
    // Both arrive in one turn of the event loop: the reply first, then the event.
    transport->replyTo("open", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    event("position.changed", QJsonObject{{"lastBlockId", "p9"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
    EXPECT_EQ(controller->readerState["position"], (QJsonObject{{"lastBlockId", "p9"}}));
    EXPECT_EQ(controller->readerState["book"], (QJsonObject{{"format", "epub"}}));
}
