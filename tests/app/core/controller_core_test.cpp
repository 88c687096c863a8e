#include "controller_fixture.h"
#include "core/account_session.h"

#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::bookRecord;
using testsupport::ControllerTest;
using testsupport::probe;

namespace {

class CoreTest : public ControllerTest
{
};

} // namespace

TEST_F(CoreTest, ASecondMutationWhileOneRunsIsRefused)
{
    transport->hold("app.books.remove");
    auto first = probe(controller->appMutation("app.books.remove", {{"bookId", "a"}}));
    ASSERT_TRUE(controller->mutating);
    controller->lastError = "earlier";
    const qsizetype sent = transport->sent.size();
    auto second = run(controller->appMutation("app.books.remove", {{"bookId", "b"}}));
    EXPECT_EQ(second->value, false);
    EXPECT_EQ(transport->sent.size(), sent);
    EXPECT_EQ(controller->lastError, "earlier");

    transport->replyTo("app.books.remove", QJsonObject{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, true);
    EXPECT_FALSE(controller->mutating);
    EXPECT_EQ(transport->count("app.library"), 1); // the tab was refreshed
}

TEST_F(CoreTest, CommandReportsAFailingStateReloadAndGivesFalse)
{
    transport->respond("ui.thing", QJsonValue());
    transport->respondError("state.get", "broken", "no state");
    auto outcome = run(controller->command("ui.thing"));
    EXPECT_EQ(outcome->value, false);
    EXPECT_EQ(controller->lastError, "broken: no state");

    transport->respond("state.get", QJsonObject{{"controlsVisible", false}});
    EXPECT_EQ(run(controller->command("ui.thing"))->value, true);
    EXPECT_FALSE(controller->lastError);
    EXPECT_FALSE(controller->controlsVisible());
}

TEST_F(CoreTest, GettersReadTheReaderState)
{
    EXPECT_TRUE(controller->controlsVisible());
    EXPECT_FALSE(controller->isPdf());
    EXPECT_FALSE(controller->personalBuild());
    controller->readerState =
        QJsonObject{{"book", QJsonObject{{"format", "pdf"}}},
                    {"audio", QJsonObject{{"state", QJsonObject{{"status", "playing"}}}}},
                    {"personalBuild", true}};
    EXPECT_TRUE(controller->isPdf());
    EXPECT_EQ(controller->audioStatus(), "playing");
    EXPECT_TRUE(controller->personalBuild());
    EXPECT_TRUE(controller->preferences().isEmpty());
}

TEST_F(CoreTest, FailuresAfterDetachingOrWhileClosingAreNotShown)
{
    controller->closing = true;
    controller->_failed(QStringLiteral("late"));
    EXPECT_FALSE(controller->lastError);
    controller->closing = false;
    controller->dispose();
    controller->_failed(QStringLiteral("later"));
    EXPECT_FALSE(controller->lastError);
    EXPECT_TRUE(controller->detached);
    settle();
    EXPECT_TRUE(transport->disposed);
}

TEST_F(CoreTest, StartUpLoadsSettingsAndTheLibraryThenFixesTheDocumentIdentity)
{
    transport->respond("app.settings.get", QJsonObject{{"theme", "dark"}});
    transport->respond("app.library", QJsonObject{{"items", QJsonArray{bookRecord("a")}}});
    transport->evaluateResult = QJsonObject{{"documentIdentity", "u"}};
    run(controller->initialize());
    EXPECT_EQ(transport->types(), (QStringList{"app.settings.get", "app.library"}));
    EXPECT_FALSE(transport->lastExpression.isEmpty());
    EXPECT_EQ(controller->appSettings["theme"], "dark");
    EXPECT_EQ(controller->libraryItems.size(), 1);
    EXPECT_FALSE(controller->initializing);
    EXPECT_FALSE(controller->lastError);
}

TEST_F(CoreTest, StartUpRecoversAFileSelectionAndOpensNoBookOfItsOwn)
{
    transport->respond("app.settings.get", QJsonObject{{"androidNative", true}});
    transport->respond("app.files.recover", QJsonObject{{"kind", "none"}, {"message", "Done"}});
    transport->evaluateResult = QJsonObject{};
    run(controller->initialize());
    EXPECT_FALSE(controller->current().bookId);
    EXPECT_EQ(transport->types(),
              (QStringList{"app.settings.get", "app.library", "app.files.recover"}));
    EXPECT_EQ(transport->count("app.files.recover"), 1);
    EXPECT_EQ(controller->message, "Done");
    EXPECT_FALSE(controller->lastError);
}

TEST(CoreStartUp, ARuntimeThatNeverBecomesReadyEndsStartUpAfterThirtySeconds)
{
    auto scheduler = std::make_shared<testsupport::FakeScheduler>();
    auto *transport = new testsupport::FakeTransport;
    app::HalvoController controller(new app::ReaderBridge(transport, scheduler));
    auto startUp = probe(controller.initialize());
    scheduler->advance(30s - 1ms);
    EXPECT_FALSE(startUp->done);
    scheduler->advance(1ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return startUp->done; }));
    EXPECT_TRUE(controller.lastError);
    EXPECT_FALSE(controller.initializing);
    EXPECT_EQ(transport->count("app.settings.get"), 0);
}

TEST(CoreLifetime, DestroyingTheControllerEndsTheOperationsWaitingOnTheReader)
{
    auto scheduler = std::make_shared<testsupport::FakeScheduler>();
    auto *transport = new testsupport::FakeTransport;
    auto controller =
        std::make_unique<app::HalvoController>(new app::ReaderBridge(transport, scheduler));
    transport->ready();
    transport->hold("app.settings.get");
    auto startUp = probe(controller->initialize());
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("app.settings.get") == 1; }));
    auto request = probe(controller->appRequest("app.library"));
    controller.reset();
    // Both unwound with the closed reader instead of staying suspended for ever.
    ASSERT_TRUE(startUp->done);
    ASSERT_TRUE(request->done);
    EXPECT_EQ(request->errorText(), "disposed: Reader host is closed");
    EXPECT_EQ(scheduler->activeTimers(), 0);
}

TEST_F(CoreTest, AFailedLibraryStopsStartUpButQueuedContentChangesAreReplayedOnce)
{
    transport->hold("app.settings.get");
    transport->respondError("app.library", "db", "locked");
    transport->respond("app.settings.get", QJsonObject{{"androidNative", true}});
    auto startUp = probe(controller->initialize());
    ASSERT_TRUE(controller->initializing);
    event("app.content.changed", QJsonObject{{"catalogChanged", true}});
    event("app.content.changed", QJsonValue());
    EXPECT_TRUE(controller->contentRefreshQueued);
    ASSERT_TRUE(testsupport::waitUntil([&] { return startUp->done; }));
    EXPECT_EQ(transport->count("app.files.recover"), 0);
    EXPECT_EQ(transport->count("app.library"), 2); // the start-up page and one replay
    EXPECT_EQ(controller->lastError, "db: locked");
    EXPECT_FALSE(controller->contentRefreshQueued);
}

TEST_F(CoreTest, GoingToTheBackgroundFlushesAndPausesNarrationWithoutAnAccount)
{
    openBook("b");
    transport->respond("storage.flush", QJsonValue());
    transport->respond("audio.pause", QJsonValue());
    struct Case
    {
        const char *name;
        QJsonObject state;
        QStringList sent;
    };
    const std::vector<Case> cases{
        {"silent", {}, {"storage.flush"}},
        {"playing",
         {{"audio", QJsonObject{{"state", QJsonObject{{"status", "playing"}}}}}},
         {"storage.flush", "audio.pause"}},
        {"playing in the background",
         {{"audio", QJsonObject{{"state", QJsonObject{{"status", "playing"}}}}},
          {"backgroundAudioAvailable", true}},
         {"storage.flush"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->readerState = c.state;
        const qsizetype from = transport->sent.size();
        controller->didChangeAppLifecycleState(app::AppLifecycleState::Paused);
        controller->didChangeAppLifecycleState(app::AppLifecycleState::Resumed);
        settle();
        EXPECT_EQ(sentSince(from), c.sent);
    }
}

namespace {

class IdleSession final : public app::AccountSession
{
public:
    bool busy() const override { return busyFlag; }
    QCoro::Task<> cancelPending() override
    {
        ++cancels;
        if (failCancel)
            throw std::runtime_error("The account service did not answer.");
        busyFlag = false;
        co_return;
    }
    bool busyFlag = false;
    bool failCancel = false;
    int cancels = 0;
};

IdleSession &sharedSession()
{
    static IdleSession session;
    return session;
}

class AccountCoreTest : public ControllerTest
{
protected:
    AccountCoreTest()
        : ControllerTest({QString(64, QLatin1Char('a')), &sharedSession()})
    {}
};

} // namespace

TEST_F(AccountCoreTest, AccountModeSyncsOnLifecycleChangesAndCancelsBusySessions)
{
    transport->respond("app.sync", QJsonObject{});
    controller->didChangeAppLifecycleState(app::AppLifecycleState::Hidden);
    controller->didChangeAppLifecycleState(app::AppLifecycleState::Resumed);
    controller->didChangeAppLifecycleState(app::AppLifecycleState::Detached);
    settle();
    ASSERT_EQ(transport->count("app.sync"), 2);
    EXPECT_EQ(testsupport::commandOf(transport->commands("app.sync")[0])["action"], "pause");
    EXPECT_EQ(testsupport::commandOf(transport->commands("app.sync")[1])["action"], "resume");

    sharedSession().busyFlag = true;
    run(controller->overlay("account-signin"));
    run(controller->back());
    EXPECT_EQ(sharedSession().cancels, 1);
    EXPECT_EQ(controller->locationIndex, 0);

    // A cancel that fails is shown, but the account screen is left all the same.
    sharedSession().busyFlag = true;
    sharedSession().failCancel = true;
    run(controller->overlay("account-signin"));
    run(controller->back());
    sharedSession().failCancel = false;
    sharedSession().busyFlag = false;
    EXPECT_EQ(sharedSession().cancels, 2);
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_EQ(controller->lastError, "The account service did not answer.");
}

TEST_F(CoreTest, ClosingTheWorkspaceClosesTheSessionBeforeTheSwitchAndDisposes)
{
    openBook("b");
    transport->respond("app.account.prepareSwitch", QJsonValue());
    const qsizetype from = transport->sent.size();
    run(controller->closeWorkspace());
    EXPECT_EQ(sentSince(from), (QStringList{"close", "app.account.prepareSwitch"}));
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.account.prepareSwitch")).size(), 1);
    EXPECT_EQ(transport->last("app.account.prepareSwitch")->value("sessionId"), QJsonValue());
    EXPECT_TRUE(transport->disposed);
    EXPECT_TRUE(controller->detached);
    EXPECT_FALSE(controller->closing);
    event("position.changed", 1);
    EXPECT_FALSE(controller->readerState.contains("position"));
}

TEST_F(CoreTest, AFailedCloseOfTheWorkspaceIsPassedOnAndLeavesItAttached)
{
    openBook("b");
    transport->respondError("close", "busy", "later");
    auto closing = run(controller->closeWorkspace());
    EXPECT_EQ(closing->errorText(), "busy: later");
    EXPECT_FALSE(controller->closing);
    EXPECT_FALSE(controller->detached);
}
