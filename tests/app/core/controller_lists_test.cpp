#include "controller_fixture.h"

using testsupport::bookRecord;
using testsupport::ControllerTest;
using testsupport::FakeReply;
using testsupport::probe;

namespace {

class ListsTest : public ControllerTest
{
protected:
    void showNotesTab()
    {
        transport->respond("app.notes", QJsonObject{{"offset", 0}, {"total", 45}});
        run(controller->selectTab("notes"));
        transport->hold("app.notes");
    }

    QJsonObject wordsPage(int offset, int count, std::optional<int> next)
    {
        QJsonArray items;
        for (int i = 0; i < count; ++i)
            items.push_back(QStringLiteral("w%1").arg(offset + i));
        QJsonObject page{{"offset", offset}, {"items", items}, {"pageSize", 60}};
        if (next)
            page.insert("nextOffset", *next);
        return page;
    }
};

} // namespace

TEST_F(ListsTest, TheLatestLibraryRequestWinsWhateverOrderRepliesArriveIn)
{
    transport->hold("app.library");
    auto first = probe(controller->refreshLibrary());
    auto second = probe(controller->refreshLibrary());
    int loadingCleared = 0;
    QObject::connect(controller, &app::HalvoController::changed, [&] {
        if (!controller->loading)
            ++loadingCleared;
    });
    const QList<QJsonObject> waiting = transport->unanswered("app.library");
    transport->reply(waiting[1],
                     FakeReply::value(QJsonObject{{"items", QJsonArray{bookRecord("new")}}}));
    transport->reply(waiting[0],
                     FakeReply::value(QJsonObject{{"items", QJsonArray{bookRecord("old")}}}));
    ASSERT_TRUE(first->done && second->done);
    ASSERT_EQ(controller->libraryItems.size(), 1);
    EXPECT_EQ(controller->libraryItems[0]["id"], "new");
    EXPECT_FALSE(controller->loading);
    EXPECT_EQ(loadingCleared, 1);
}

// A scan tells a change after every batch of files: the library is read at once for the first,
// then once per half second for all told meanwhile; a page read again unchanged rebuilds nothing.
TEST_F(ListsTest, ManyLibraryChangesAreReadTogetherAndAnUnchangedPageIsNoChange)
{
    QJsonArray items{bookRecord("a")};
    transport->on("app.library", [&](const QJsonObject &) {
        return FakeReply::value(QJsonObject{{"items", items}});
    });
    int notified = 0;
    QObject::connect(controller, &app::HalvoController::changed, [&] { ++notified; });
    const int before = transport->count("app.library");

    event("app.library.changed", true);
    settle();
    EXPECT_EQ(transport->count("app.library"), before + 1);
    for (int batch = 0; batch < 40; ++batch) {
        event("app.library.changed", true);
        scheduler->advance(std::chrono::milliseconds(10));
        settle();
    }
    EXPECT_EQ(transport->count("app.library"), before + 1) << "read again before its time";
    const int quiet = notified;
    scheduler->advance(std::chrono::milliseconds(100));
    settle();
    EXPECT_EQ(transport->count("app.library"), before + 2);
    EXPECT_EQ(notified, quiet) << "the same page again";

    items.push_back(bookRecord("b"));
    event("app.library.changed", true);
    settle();
    EXPECT_EQ(transport->count("app.library"), before + 2);
    const int told = notified;
    scheduler->advance(std::chrono::milliseconds(500));
    settle();
    EXPECT_EQ(transport->count("app.library"), before + 3);
    EXPECT_EQ(notified, told + 1);
    EXPECT_EQ(controller->libraryItems.size(), 2);
    EXPECT_EQ(scheduler->activeTimers(), 0);
}

TEST_F(ListsTest, AnEmptyPagePastTheEndReloadsTheFirstPage)
{
    transport->on("app.library", [](const QJsonObject &command) {
        const bool first = command["offset"].toInt() == 0;
        return FakeReply::value(
            QJsonObject{{"items", first ? QJsonArray{bookRecord("a")} : QJsonArray{}}});
    });
    run(controller->refreshLibrary(120, true));
    ASSERT_EQ(transport->count("app.library"), 2);
    EXPECT_EQ(testsupport::commandOf(transport->commands("app.library")[1])["offset"], 0);
    EXPECT_EQ(controller->libraryOffset, 0);
    EXPECT_EQ(controller->libraryItems.size(), 1);
    EXPECT_FALSE(controller->loading);
}

// Another operation's failure that arrives while a list loads (a refused backup while the
// settings load) stays on the error line when the list's reply comes.
TEST_F(ListsTest, AnErrorShownWhileAListLoadsOutlivesItsReply)
{
    const std::vector<std::pair<QString, std::function<QCoro::Task<>()>>> loads{
        {"app.library", [this] { return controller->refreshLibrary(); }},
        {"app.settings.get", [this] { return controller->selectTab("app-settings"); }},
    };
    for (const auto &[request, load] : loads) {
        SCOPED_TRACE(request.toStdString());
        transport->hold(request);
        auto loading = probe(load());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return !transport->unanswered(request).isEmpty(); }));
        controller->_failed(QStringLiteral("invalid-backup: Not a backup."));
        transport->replyTo(request, QJsonObject{{"items", QJsonArray{}}});
        ASSERT_TRUE(testsupport::waitUntil([&] { return loading->done; }));
        EXPECT_EQ(controller->lastError, "invalid-backup: Not a backup.");
        controller->lastError.reset();
    }
}

TEST_F(ListsTest, ASupersededLibraryFailureIsStillShown)
{
    transport->hold("app.library");
    auto first = probe(controller->refreshLibrary());
    auto second = probe(controller->refreshLibrary());
    transport->failTo("app.library", "db", "locked");
    EXPECT_EQ(controller->lastError, "db: locked");
    EXPECT_TRUE(controller->loading); // the newer request owns the flag
    transport->replyTo("app.library", QJsonObject{{"items", QJsonArray{}}});
    EXPECT_FALSE(controller->lastError);
    EXPECT_FALSE(controller->loading);
}

TEST_F(ListsTest, NotesPagingArithmetic)
{
    struct Case
    {
        QJsonObject page;
        qint64 offset;
        qint64 size, count, number;
    };
    const std::vector<Case> cases{
        {{{"total", 0}}, 0, 20, 1, 1},
        {{{"total", 20}}, 0, 20, 1, 1},
        {{{"total", 21}}, 20, 20, 2, 2},
        {{{"total", 21}, {"pageSize", 10}}, 15, 10, 3, 2},
        {{}, 0, 20, 1, 1},
        // A page size of 0 from the runtime is refused rather than divided by.
        {{{"total", 50}, {"pageSize", 0}}, 40, 20, 3, 3},
        {{{"total", 1e18}, {"pageSize", 1}}, 0, 1, 1 << 30, 1},
    };
    for (const Case &c : cases) {
        controller->notesPage = c.page;
        controller->notesOffset = c.offset;
        EXPECT_EQ(controller->notesPageSize(), c.size);
        EXPECT_EQ(controller->notesPageCount(), c.count);
        EXPECT_EQ(controller->notesPageNumber(), c.number);
    }
}

TEST_F(ListsTest, GoToNotesPageGuardsAndHistory)
{
    showNotesTab();
    ASSERT_EQ(controller->notesPageCount(), 3);
    const int requests = transport->count("app.notes");
    for (qint64 page : {0, 1, 4}) {
        run(controller->goToNotesPage(page));
        EXPECT_EQ(transport->count("app.notes"), requests) << page;
    }
    auto toPage2 = probe(controller->goToNotesPage(2));
    run(controller->goToNotesPage(3)); // a page is loading: refused
    EXPECT_EQ(transport->count("app.notes"), requests + 1);
    transport->replyTo("app.notes", QJsonObject{{"offset", 20}, {"total", 45}});
    ASSERT_TRUE(toPage2->done);
    EXPECT_EQ(controller->locationIndex, 2); // a new history entry
    EXPECT_EQ(controller->current().notes->offset, 20);
    EXPECT_EQ(controller->notesPageNumber(), 2);
    EXPECT_TRUE(controller->notesMatchFilters());

    transport->respond("app.notes", QJsonObject{{"offset", 0}, {"total", 45}});
    run(controller->back());
    EXPECT_EQ(controller->locationIndex, 1);
    EXPECT_EQ(controller->notesOffset, 0);
    EXPECT_EQ(controller->current().notes->offset, 0);
}

TEST_F(ListsTest, ARefreshWithoutHistoryReplacesTheEntryWithTheServedOffset)
{
    showNotesTab();
    auto refresh = probe(controller->refreshNotes(40));
    transport->replyTo("app.notes", QJsonObject{{"offset", 20}, {"total", 45}});
    ASSERT_TRUE(refresh->done);
    EXPECT_EQ(controller->locationIndex, 1);
    EXPECT_EQ(controller->notesOffset, 20); // the runtime clamped the offset
    EXPECT_EQ(controller->current().notes->offset, 20);
}

TEST_F(ListsTest, ANotesPagePastTheEndFallsBackToTheFirstPage)
{
    showNotesTab();
    transport->on("app.notes", [](const QJsonObject &command) {
        return FakeReply::value(QJsonObject{{"offset", command["offset"]}, {"total", 5}});
    });
    run(controller->refreshNotes(40));
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.notes"))["offset"], 0);
    EXPECT_EQ(controller->notesOffset, 0);
    EXPECT_FALSE(controller->notesLoading);
}

TEST_F(ListsTest, ANotesReplyForChangedFiltersIsDroppedWithItsFailure)
{
    showNotesTab();
    auto stale = probe(controller->refreshNotes());
    controller->notesQuery = "other";
    transport->failTo("app.notes", "db", "locked");
    ASSERT_TRUE(stale->done);
    EXPECT_FALSE(controller->notesError);

    auto current = probe(controller->refreshNotes());
    transport->failTo("app.notes", "db", "locked");
    EXPECT_EQ(controller->notesError, "db: locked");
    EXPECT_FALSE(controller->lastError); // notes failures stay on their own line
    transport->respond("app.notes", QJsonObject{{"offset", 0}, {"total", 1}});
    run(controller->retryNotes());
    EXPECT_FALSE(controller->notesError);
    EXPECT_EQ(controller->notesPage["total"], 1);
}

TEST_F(ListsTest, AContentChangeReloadsEveryLoadedWordsPage)
{
    transport->respond("app.words", QJsonObject{});
    run(controller->selectTab("words"));
    controller->wordsPage =
        QJsonObject{{"items", QJsonArray{1, 2, 3, 4, 5, 6, 7}}, {"pageSize", 3}};
    controller->wordsOffset = 6;
    transport->on("app.words", [this](const QJsonObject &command) {
        const int offset = command["offset"].toInt();
        return FakeReply::value(
            wordsPage(offset, 3, offset < 9 ? std::optional<int>(offset + 3) : std::nullopt));
    });
    event("app.content.changed", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !controller->wordsReloadPending; }));
    settle();
    QList<int> offsets;
    for (const QJsonObject &envelope : transport->commands("app.words").mid(1))
        offsets.push_back(testsupport::commandOf(envelope)["offset"].toInt());
    EXPECT_EQ(offsets, (QList<int>{0, 3, 6}));
    EXPECT_EQ(controller->wordsPage["items"].toArray().size(), 9);
    EXPECT_EQ(controller->wordsOffset, 6);
}

TEST_F(ListsTest, ANextWordsPageAfterAContentChangeReloadsInsteadOfAppending)
{
    controller->wordsPage = wordsPage(0, 60, 60);
    controller->wordsReloadPending = true;
    transport->on("app.words", [this](const QJsonObject &command) {
        const int offset = command["offset"].toInt();
        return FakeReply::value(wordsPage(offset, 60, std::optional<int>(offset + 60)));
    });
    run(controller->refreshWords(120));
    EXPECT_EQ(transport->count("app.words"), 3);
    EXPECT_EQ(controller->wordsPage["items"].toArray().size(), 180);
    EXPECT_EQ(controller->wordsOffset, 120);
    EXPECT_FALSE(controller->wordsReloadPending);

    run(controller->refreshWords(180)); // plain next page: appended
    EXPECT_EQ(controller->wordsPage["items"].toArray().size(), 240);
    EXPECT_EQ(controller->wordsPage["offset"], 180);
}

TEST_F(ListsTest, HighlightsLoadInPagesWithPendingPreviewsOnTop)
{
    openBook("b");
    transport->on("annotations.list", [](const QJsonObject &command) {
        const int offset = command["offset"].toInt();
        QJsonArray page;
        for (int i = offset; i < std::min(offset + 100, 250); ++i)
            page.push_back(QJsonObject{{"id", QString::number(i)}, {"category", "Yellows"}});
        return FakeReply::value(QJsonObject{{"total", 250}, {"annotations", page}});
    });
    const QJsonObject fresh{{"id", "new"}, {"category", "Blues"}};
    event("annotation.preview", QJsonObject{{"type", "upsert"}, {"annotation", fresh}});
    auto loading = probe(controller->refreshAnnotations());
    ASSERT_TRUE(testsupport::waitUntil([&] { return loading->done; }));
    QList<int> offsets;
    for (const QJsonObject &envelope : transport->commands("annotations.list"))
        offsets.push_back(testsupport::commandOf(envelope)["offset"].toInt());
    EXPECT_EQ(offsets, (QList<int>{0, 100, 200}));
    EXPECT_EQ(controller->highlights.size(), 251);
    EXPECT_EQ(controller->highlights.last(), fresh);
    EXPECT_EQ(controller->highlightsTotal, 251);
    EXPECT_EQ(controller->annotationColorCounts(),
              (QHash<QString, qint64>{{"Yellows", 250}, {"Blues", 1}}));
    EXPECT_FALSE(controller->highlightsLoading);
}

TEST_F(ListsTest, WhileHighlightsReloadTheRememberedColourCountsAreShown)
{
    openBook("b");
    controller->lastColorCounts = {{"Greens", 4}};
    transport->hold("annotations.list");
    auto loading = probe(controller->refreshAnnotations());
    EXPECT_EQ(controller->annotationColorCounts(), (QHash<QString, qint64>{{"Greens", 4}}));
    transport->replyTo(
        "annotations.list",
        QJsonObject{{"total", 1},
                    {"annotations", QJsonArray{QJsonObject{{"id", "a"}, {"category", "Pinks"}}}}});
    ASSERT_TRUE(loading->done);
    EXPECT_EQ(controller->annotationColorCounts(), (QHash<QString, qint64>{{"Pinks", 1}}));
}

TEST_F(ListsTest, AnEmptyHighlightsPageEndsTheLoadEarly)
{
    openBook("b");
    transport->respond("annotations.list",
                       QJsonObject{{"total", 500}, {"annotations", QJsonArray{}}});
    run(controller->refreshAnnotations());
    EXPECT_EQ(transport->count("annotations.list"), 1);
}

// A reply that is not an object, or a highlights page without its list, fails the request like
// an error reply: the result shown before stays, and the failure is shown.
TEST_F(ListsTest, AReplyThatIsNotAnObjectFailsSearchAndHighlightsAndKeepsWhatWasShown)
{
    openBook("b");
    const QJsonObject shownResult{{"total", 1}, {"results", QJsonArray{QJsonObject{}}}};
    const QList<QJsonObject> shownHighlights{{{"id", "a"}, {"category", "Pinks"}}};
    struct Case
    {
        const char *name;
        const char *command;
        QJsonValue reply;
    };
    const Case cases[] = {
        {"search answered with a list", "search.query", QJsonArray{QJsonObject{}}},
        {"search answered with null", "search.query", QJsonValue()},
        {"search answered with a text", "search.query", "results"},
        {"highlights answered with a list", "annotations.list", QJsonArray{}},
        {"highlights answered with null", "annotations.list", QJsonValue()},
        {"highlights answered with a number", "annotations.list", 3},
        {"highlights answered without a list", "annotations.list", QJsonObject{{"total", 1}}},
        {"highlights answered with a text for the list", "annotations.list",
         QJsonObject{{"annotations", "a"}, {"total", 1}}},
    };
    const QString noList = "invalid.reply: The reply to annotations.list has no annotations list";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->searchResult = shownResult;
        controller->highlights = shownHighlights;
        controller->lastError.reset();
        transport->respond(c.command, c.reply);
        if (QString(c.command) == "search.query")
            run(controller->search("lamp"));
        else
            run(controller->refreshAnnotations());
        EXPECT_EQ(controller->lastError,
                  c.reply.isObject()
                      ? noList
                      : QString("invalid.reply: The reply to %1 is not an object").arg(c.command));
        EXPECT_EQ(controller->searchResult, shownResult);
        EXPECT_EQ(controller->highlights, shownHighlights);
        EXPECT_FALSE(controller->highlightsLoading);
    }
}

TEST_F(ListsTest, MutatingAnnotationListsNeverEditsTheGivenList)
{
    const QList<QJsonObject> list{{{"id", "a"}, {"n", 1}}, {{"id", "b"}}};
    const QJsonObject changedA{{"id", "a"}, {"n", 2}};
    struct Case
    {
        QJsonObject change;
        QList<QJsonObject> expected;
    };
    const std::vector<Case> cases{
        {{{"type", "upsert"}, {"annotation", changedA}}, {changedA, list[1]}},
        {{{"type", "upsert"}, {"annotation", QJsonObject{{"id", "c"}}}},
         {list[0], list[1], QJsonObject{{"id", "c"}}}},
        {{{"type", "delete"}, {"annotationId", "a"}}, {list[1]}},
        {{{"type", "unknown"}, {"annotation", changedA}}, list},
    };
    for (const Case &c : cases)
        EXPECT_EQ(app::HalvoController::_mutateAnnotations(list, c.change), c.expected);
}

TEST_F(ListsTest, AFolderRefreshRunsOnceAndOnlyWithTheCapability)
{
    run(controller->refreshLibraryFolders());
    EXPECT_EQ(transport->count("app.folders.refresh"), 0);
    controller->libraryPage = QJsonObject{{"capabilities", QJsonObject{{"refreshFolders", true}}}};
    transport->hold("app.folders.refresh");
    auto first = probe(controller->refreshLibraryFolders());
    auto second = probe(controller->refreshLibraryFolders());
    EXPECT_EQ(transport->count("app.folders.refresh"), 1);
    transport->replyTo("app.folders.refresh", QJsonObject{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(transport->count("app.library"), 1);
    EXPECT_FALSE(controller->folderRefreshRunning());
}

TEST_F(ListsTest, OpeningAHighlightFromTheHighlightsTab)
{
    showNotesTab();
    const QJsonObject item{{"readerAnnotationId", "h1"}, {"readerBookId", "b"}};
    run(controller->openAppHighlight(QJsonObject{{"readerAnnotationId", "h1"}}));
    EXPECT_EQ(transport->count("app.annotation.resolve"), 0);

    transport->hold("app.annotation.resolve");
    auto leaving = probe(controller->openAppHighlight(item));
    run(controller->openAppHighlight(item)); // one at a time
    EXPECT_EQ(transport->count("app.annotation.resolve"), 1);
    run(controller->back()); // the user leaves the tab before the reply
    transport->replyTo("app.annotation.resolve",
                       QJsonObject{{"book", bookRecord("b")}, {"annotation", QJsonObject{}}});
    ASSERT_TRUE(leaving->done);
    EXPECT_EQ(transport->count("open"), 0);
    EXPECT_FALSE(controller->openingHighlightId);

    transport->respond("app.notes", QJsonObject{{"offset", 0}, {"total", 45}});
    run(controller->selectTab("notes"));
    transport->respond(
        "app.annotation.resolve",
        QJsonObject{{"book", bookRecord("b")}, {"annotation", QJsonObject{{"id", "h1"}}}});
    transport->respond("annotation.navigate", QJsonValue());
    transport->respond("annotation.editor.open", QJsonValue());
    run(controller->openAppHighlight(item, {}, true));
    EXPECT_EQ(controller->current().bookId, "b");
    EXPECT_EQ(transport->count("annotation.navigate"), 1);
    EXPECT_EQ(controller->current().topOverlay(), "annotate");
    EXPECT_EQ(controller->editingAnnotation, (QJsonObject{{"id", "h1"}}));
}
