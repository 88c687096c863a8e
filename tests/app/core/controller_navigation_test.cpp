#include "controller_fixture.h"

using app::HalvoLocation;
using testsupport::bookRecord;
using testsupport::ControllerTest;
using testsupport::probe;

namespace {

class NavigationTest : public ControllerTest
{
protected:
    // Pushes entries directly, as the screens' overlays would.
    void pushOverlays(const QStringList &names)
    {
        for (const QString &name : names)
            controller->_push(controller->current().withOverlay(name));
    }
};

} // namespace

TEST(HalvoLocation, CopiesKeepWhatTheyDoNotChange)
{
    HalvoLocation entry;
    entry.bookId = "b";
    entry.notes = app::NotesFilter{"b", "Greens", 20, "q"};
    entry.contentsStudy = app::ContentsStudy{"c1", "Chapter", 3};
    const HalvoLocation copy =
        entry.withOverlay("toc").withControlsVisible(true).withSelection(true);
    EXPECT_EQ(copy.notes, entry.notes);
    EXPECT_EQ(copy.contentsStudy, entry.contentsStudy);
    EXPECT_EQ(copy.bookId, entry.bookId);
    EXPECT_EQ(copy.overlays, QStringList{"toc"});
    EXPECT_EQ(copy.topOverlay(), "toc");
    EXPECT_FALSE(entry.withOverlays({}).topOverlay());
}

TEST_F(NavigationTest, OverlaysOpenOnlyWhereTheyBelongAndOnlyOnce)
{
    struct Case
    {
        const char *name;
        bool bookOpen;
        QStringList before;
        QString overlay;
        bool pushed;
    };
    const std::vector<Case> cases{
        {"reader panel without a book", false, {}, "settings", false},
        {"library-side panel", false, {}, "cloud-delete", true},
        {"import replacement on the library side", false, {}, "import-replacement", true},
        {"unknown name without a book", false, {}, "anything", false},
        {"reader panel with a book", true, {}, "settings", true},
        {"already on top", true, {"search"}, "search", false},
        {"already lower down", true, {"toc", "search"}, "toc", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->_push(HalvoLocation{});
        if (c.bookOpen) {
            HalvoLocation reader;
            reader.bookId = "b";
            controller->_push(reader);
        }
        pushOverlays(c.before);
        const int before = controller->locationIndex;
        run(controller->overlay(c.overlay));
        EXPECT_EQ(controller->locationIndex, before + (c.pushed ? 1 : 0));
        if (c.pushed) {
            EXPECT_EQ(controller->current().topOverlay(), c.overlay);
        }
    }
}

TEST_F(NavigationTest, BackAtTheRootAndWhileAMoveRuns)
{
    EXPECT_EQ(run(controller->back())->value, false);

    openBook("b");
    transport->hold("close");
    const qint64 queued = controller->restoreGeneration;
    auto leaving = probe(controller->back());
    settle();
    ASSERT_TRUE(controller->restoring);
    // A second request walks below the queued target; at the root it only reports the move.
    EXPECT_EQ(controller->pendingRestoreIndex, 0);
    EXPECT_EQ(run(controller->back())->value, true);
    EXPECT_EQ(controller->restoreGeneration, queued + 1);
    transport->replyTo("close", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return leaving->done; }));
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_FALSE(controller->restoring);
    EXPECT_FALSE(controller->pendingRestoreIndex);
}

TEST_F(NavigationTest, QuickBackRequestsQueueSuccessiveMoves)
{
    openBook("b");
    pushOverlays({"toc", "settings", "search", "audio"});
    ASSERT_EQ(controller->locationIndex, 5);
    transport->hold("audio.interruption");
    auto first = probe(controller->back());
    auto second = probe(controller->back());
    auto third = probe(controller->back());
    EXPECT_EQ(controller->pendingRestoreIndex, 2);
    EXPECT_EQ(controller->locationIndex, 5);
    transport->respond("search.cancel", QJsonValue());
    transport->replyTo("audio.interruption", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return third->done; }));
    EXPECT_EQ(controller->locationIndex, 2);
    EXPECT_EQ(controller->current().overlays, QStringList{"toc"});
    EXPECT_FALSE(controller->pendingRestoreIndex);
}

TEST_F(NavigationTest, LeavingOverlaysClosesThemInTheRuntime)
{
    struct Case
    {
        QString overlay;
        QStringList commands;
        QList<QJsonObject> arguments;
    };
    const std::vector<Case> cases{
        {"search", {"search.cancel", "ui.dismiss"}, {{}, {{"target", "search"}}}},
        {"audio", {"audio.interruption"}, {{{"open", false}}}},
        {"ai", {"ai.close"}, {{}}},
        {"import-replacement", {"import.cancelReplacement"}, {{}}},
        {"image", {"ui.dismiss"}, {{{"target", "image"}}}},
        {"external-link", {"ui.dismiss"}, {{{"target", "external-link"}}}},
        {"vocabulary", {"ui.dismiss"}, {{{"target", "vocabulary"}}}},
        {"annotate", {"ui.dismiss"}, {{{"target", "annotate"}}}},
        {"toc", {}, {}},
    };
    for (const char *type :
         {"search.cancel", "audio.interruption", "ai.close", "import.cancelReplacement"})
        transport->respond(type, QJsonValue());
    openBook("b");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overlay.toStdString());
        pushOverlays({c.overlay});
        controller->importReplacement = QJsonObject{{"status", "replacement-required"}};
        const qsizetype from = transport->sent.size();
        run(controller->back());
        EXPECT_EQ(sentSince(from), c.commands);
        for (qsizetype i = 0; i < c.arguments.size() && from + i < transport->sent.size(); ++i) {
            QJsonObject command = testsupport::commandOf(transport->sent[from + i]);
            command.remove("type");
            EXPECT_EQ(command, c.arguments[i]);
        }
        if (c.overlay == "import-replacement") {
            EXPECT_FALSE(controller->importReplacement);
        }
    }
}

// Whatever the runtime answers to what closes an overlay, the user leaves it: the failure is shown
// once the move has ended, and every other closing command is still sent.
TEST_F(NavigationTest, AFailedClosingCommandIsShownButNeverKeepsTheUserInTheOverlay)
{
    struct Case
    {
        QString left; // an overlay, or "selection" for a selection entry
        QStringList sent;
    };
    const std::vector<Case> cases{
        {"search", {"search.cancel", "ui.dismiss"}},
        {"audio", {"audio.interruption"}},
        {"ai", {"ai.close"}},
        {"import-replacement", {"import.cancelReplacement"}},
        {"image", {"ui.dismiss"}},
        {"external-link", {"ui.dismiss"}},
        {"vocabulary", {"ui.dismiss"}},
        {"annotate", {"ui.dismiss"}},
        {"selection", {"selection.clear"}},
    };
    for (const char *type : {"search.cancel", "ui.dismiss", "audio.interruption", "ai.close",
                             "import.cancelReplacement", "selection.clear"})
        transport->respondError(type, "unsupported", "Unsupported reader command.");
    openBook("b");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left.toStdString());
        const int before = controller->locationIndex;
        if (c.left == "selection") {
            controller->selection = QJsonObject{{"exactText", "lamp"}};
            controller->_push(controller->current().withSelection(true));
        } else {
            pushOverlays({c.left});
            if (c.left == "import-replacement")
                controller->importReplacement = QJsonObject{{"status", "replacement-required"}};
        }
        controller->lastError.reset();
        const qsizetype from = transport->sent.size();
        EXPECT_EQ(run(controller->back())->value, true);
        EXPECT_EQ(controller->locationIndex, before);
        EXPECT_TRUE(controller->current().overlays.isEmpty());
        EXPECT_FALSE(controller->current().selection);
        EXPECT_FALSE(controller->restoring);
        EXPECT_EQ(sentSince(from), c.sent);
        EXPECT_EQ(controller->lastError, "unsupported: Unsupported reader command.");
        EXPECT_FALSE(controller->importReplacement);
        EXPECT_FALSE(controller->selection);
    }
    // Leaving the book from an open panel still closes the session and shows the library.
    pushOverlays({"search"});
    run(controller->leaveBook());
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_FALSE(bridge->sessionId());
    EXPECT_EQ(controller->lastError, "unsupported: Unsupported reader command.");
}

TEST_F(NavigationTest, AMoveBackToTheLibraryShowsItBeforeTheSessionCloses)
{
    openBook("b");
    controller->selection = QJsonObject{{"text", "x"}};
    transport->hold("close");
    auto leaving = probe(controller->back());
    settle();
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_FALSE(controller->selection);
    EXPECT_TRUE(bridge->sessionId());
    transport->replyTo("close", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return leaving->done; }));
    EXPECT_FALSE(bridge->sessionId());
    EXPECT_TRUE(controller->readerState.isEmpty());
}

TEST_F(NavigationTest, MovingToAnotherPdfReopensItsSession)
{
    controller->libraryItems = {bookRecord("a"), bookRecord("b")};
    openBook("a");
    openBook("b");
    transport->respond("open", QJsonObject{{"book", QJsonObject{{"format", "pdf"}}}, {"page", 4}});
    const qsizetype from = transport->sent.size();
    run(controller->back());
    EXPECT_EQ(controller->current().bookId, "a");
    EXPECT_EQ(sentSince(from), (QStringList{"close", "open"}));
    const QJsonObject reference =
        testsupport::commandOf(*transport->last("open"))["reference"].toObject();
    EXPECT_EQ(reference, (QJsonObject{{"bookId", "a"}}));
    EXPECT_EQ(controller->readerState["page"], 4);
}

TEST_F(NavigationTest, AMoveToAnotherEntryAbandonsABookStillOpening)
{
    transport->hold("open");
    auto opening = probe(controller->openBook(bookRecord("b")));
    settle();
    ASSERT_TRUE(controller->openingBook);
    run(controller->back());
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_FALSE(controller->openingBook);
    EXPECT_FALSE(bridge->sessionId());
    // The late reply to "open" is dropped by the abandoned open.
    transport->replyTo("open", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
    EXPECT_TRUE(controller->readerState.isEmpty());
    EXPECT_EQ(controller->locations.size(), 2);
    EXPECT_EQ(controller->locationIndex, 0);
}

TEST_F(NavigationTest, ABackRequestDuringALateOpeningStepPushesNothing)
{
    transport->respond(
        "open", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}, {"controlsVisible", true}});
    transport->hold("app.book.opened");
    auto opening = probe(controller->openBook(bookRecord("b")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("app.book.opened") == 1; }));
    run(controller->back());
    transport->replyTo("app.book.opened", QJsonObject{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
    settle();
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_FALSE(controller->current().bookId);
    EXPECT_FALSE(controller->openingBook);
    for (const auto &entry : controller->locations)
        EXPECT_FALSE(!entry->bookId && entry->controlsVisible);
}

TEST_F(NavigationTest, AStaleSelectionEntryIsSkipped)
{
    openBook("b");
    controller->_push(controller->current().withSelection(true));
    pushOverlays({"search"});
    transport->respond("search.cancel", QJsonValue());
    controller->selection.reset();
    run(controller->back());
    EXPECT_EQ(controller->locationIndex, 1);
    EXPECT_FALSE(controller->current().selection);
}

TEST_F(NavigationTest, ADirtyHighlightDraftAsksBeforeItIsDropped)
{
    openBook("b");
    pushOverlays({"annotate"});
    controller->annotationDraftDirty = [] { return true; };
    EXPECT_EQ(run(controller->back())->value, true);
    EXPECT_EQ(overlays(), (QStringList{"annotate", "discard-highlight"}));
    run(controller->discardAnnotationDraft());
    EXPECT_TRUE(overlays().isEmpty());
    EXPECT_EQ(controller->locationIndex, 1);
}

// The audio panel waits for narration to pause before it shows. A move meanwhile drops it; the
// reader's controls shown by a book's opening that ends meanwhile are no move: the panel opens
// over them.
TEST_F(NavigationTest, OverlayDropsItsPanelWhenTheUserMovedOnDuringItsWait)
{
    struct Case
    {
        const char *name;
        std::function<void()> meanwhile;
        QStringList overlays;
        bool controlsVisible;
    };
    const std::vector<Case> cases{
        {"back out of the contents", [this] { run(controller->back()); }, {}, false},
        {"a panel opened", [this] { pushOverlays({"search"}); }, {"toc", "search"}, false},
        {"the opening shows the controls",
         [this] { controller->_push(controller->current().withControlsVisible(true)); },
         {"toc", "audio"},
         true},
    };
    int book = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openBook(QString::number(++book));
        pushOverlays({"toc"});
        transport->hold("audio.interruption");
        auto opening = probe(controller->overlay("audio"));
        c.meanwhile();
        transport->replyTo("audio.interruption", QJsonValue());
        ASSERT_TRUE(testsupport::waitUntil([&] { return opening->done; }));
        EXPECT_EQ(controller->current().overlays, c.overlays);
        EXPECT_EQ(controller->current().controlsVisible, c.controlsVisible);
        EXPECT_FALSE(controller->lastError);
    }
}

TEST_F(NavigationTest, SystemBackHidesTheChromeAndLeavesThePageInOneStep)
{
    controller->appSettings = QJsonObject{{"androidNative", true}};
    openBook("a");
    openBook("b");
    controller->_push(controller->current().withControlsVisible(true));
    ASSERT_EQ(controller->locationIndex, 3);
    run(controller->systemBack());
    EXPECT_EQ(controller->current().bookId, "a");

    controller->appSettings = QJsonObject{};
    controller->_push(controller->current().withControlsVisible(true));
    transport->respond("ui.controls", QJsonValue());
    run(controller->systemBack());
    EXPECT_EQ(controller->current().bookId, "a");
    EXPECT_FALSE(controller->current().controlsVisible);
}

TEST_F(NavigationTest, TabsContentsAndLeavingTheBook)
{
    transport->respond("app.notes", QJsonObject{{"offset", 0}, {"total", 0}});
    run(controller->selectTab("notes"));
    EXPECT_EQ(controller->current().tab, "notes");
    ASSERT_TRUE(controller->current().notes);
    EXPECT_EQ(controller->current().notes->category, "Yellows");
    EXPECT_EQ(transport->count("app.notes"), 1);
    run(controller->selectTab("notes")); // same tab: nothing
    EXPECT_EQ(controller->locationIndex, 1);

    openBook("b");
    pushOverlays({"toc"});
    controller->_push(controller->current().withOverlays({"toc-bookmarks"}));
    pushOverlays({"search"});
    transport->respond("search.cancel", QJsonValue());
    // Every entry above the page holds a contents panel, so all of them are left at once.
    run(controller->dismissContents());
    EXPECT_EQ(controller->locationIndex, 2);
    run(controller->dismissContents()); // no contents panel: nothing
    EXPECT_EQ(controller->locationIndex, 2);
    pushOverlays({"settings"});
    run(controller->leaveBook());
    EXPECT_EQ(controller->locationIndex, 1);
    EXPECT_EQ(controller->current().tab, "notes");
}

TEST_F(NavigationTest, PushDropsForwardEntriesAndTheirBooks)
{
    openBook("a");
    run(controller->back());
    EXPECT_TRUE(controller->openedBooks.contains("a"));
    controller->_push(HalvoLocation{});
    EXPECT_FALSE(controller->openedBooks.contains("a"));
    EXPECT_EQ(controller->locations.size(), 2);
}
