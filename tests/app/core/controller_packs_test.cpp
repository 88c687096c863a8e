#include "controller_fixture.h"
#include "core/account_session.h"

using namespace std::chrono_literals;
using testsupport::bookRecord;
using testsupport::ControllerTest;
using testsupport::probe;

namespace {

class PacksTest : public ControllerTest
{
protected:
    void SetUp() override { openBook("b"); }
};

class SignedIn final : public app::AccountSession
{
public:
    bool busy() const override { return false; }
    QCoro::Task<> cancelPending() override { co_return; }
};

SignedIn &signedIn()
{
    static SignedIn session;
    return session;
}

class CloudPacksTest : public ControllerTest
{
protected:
    CloudPacksTest()
        : ControllerTest({QString(64, QLatin1Char('b')), &signedIn()})
    {}
    void SetUp() override
    {
        openBook("b");
        controller->_push(controller->current().withOverlay("vocabulary-pack"));
    }
};

} // namespace

TEST_F(PacksTest, OpeningThePackPanelOfABookWithAPack)
{
    transport->respond("app.pack.get", QJsonObject{{"pack", QJsonObject{{"terms", 3}}}});
    run(controller->openVocabularyPack());
    EXPECT_EQ(controller->current().topOverlay(), "vocabulary-pack");
    EXPECT_EQ(controller->vocabularyPack, (QJsonObject{{"terms", 3}}));
    EXPECT_FALSE(controller->packPanelBusy);
    EXPECT_EQ(transport->count("app.pack.cloud"), 0); // no account, no cloud packs
}

TEST_F(PacksTest, ABookWithoutAPackGoesStraightToChoosingOne)
{
    struct Case
    {
        const char *name;
        QJsonObject confirmed;
        std::optional<QString> message;
    };
    const std::vector<Case> cases{
        {"imported",
         {{"pack", QJsonObject{{"terms", 1}}}},
         "Vocabulary pack imported successfully."},
        {"same pack again",
         {{"pack", QJsonObject{{"terms", 1}}}, {"unchanged", true}},
         "This vocabulary pack is already imported."},
        {"cancelled", {{"cancelled", true}}, {}},
    };
    transport->respond("app.pack.get", QJsonObject{});
    transport->respond("app.pack.pick", QJsonObject{{"token", "t1"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->packMessage.reset();
        controller->vocabularyPack.reset();
        transport->respond("app.pack.confirm", c.confirmed);
        run(controller->openVocabularyPack());
        EXPECT_EQ(testsupport::commandOf(*transport->last("app.pack.confirm")),
                  (QJsonObject{{"type", "app.pack.confirm"}, {"bookId", "b"}, {"token", "t1"}}));
        EXPECT_EQ(controller->packMessage, c.message);
        EXPECT_EQ(controller->vocabularyPack.has_value(), c.message.has_value());
        EXPECT_FALSE(controller->current().hasOverlay("vocabulary-pack"));
    }
}

TEST_F(PacksTest, LeavingThePanelWhileAPickWaitsGivesItsTokenBack)
{
    controller->_push(controller->current().withOverlay("vocabulary-pack"));
    transport->hold("app.pack.pick");
    transport->respond("app.pack.cancel", QJsonObject{});
    auto picking = probe(controller->vocabularyPackAction("pick"));
    run(controller->back());
    EXPECT_FALSE(controller->packPanelBusy); // the move took the panel's flag along
    transport->replyTo("app.pack.pick", QJsonObject{{"token", "t9"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return picking->done; }));
    settle();
    ASSERT_EQ(transport->count("app.pack.cancel"), 1);
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.pack.cancel"))["token"], "t9");
    EXPECT_EQ(transport->count("app.pack.confirm"), 0);
    EXPECT_FALSE(controller->vocabularyPack);
}

TEST_F(PacksTest, RemovingThePackClosesTheConfirmationAndThePanel)
{
    controller->_push(controller->current().withOverlay("vocabulary-pack"));
    controller->_push(controller->current().withOverlay("remove-pack"));
    controller->vocabularyPack = QJsonObject{{"terms", 1}};
    transport->respond("app.pack.remove", QJsonObject{{"token", "t"}});
    transport->respond("app.pack.confirm", QJsonObject{});
    run(controller->vocabularyPackAction("remove"));
    EXPECT_EQ(controller->locationIndex, 1);
    EXPECT_FALSE(controller->vocabularyPack);

    transport->respondError("app.pack.remove", "io", "Locked");
    controller->_push(controller->current().withOverlay("vocabulary-pack"));
    run(controller->vocabularyPackAction("remove"));
    EXPECT_EQ(controller->packPanelError, "io: Locked");
    EXPECT_EQ(controller->packMessage, "Vocabulary pack removal failed: io: Locked");
}

TEST_F(PacksTest, CloudLibraryActionsReloadEvenAfterAFailure)
{
    controller->bookInformation = bookRecord("b", {{"cloud", "none"}});
    transport->respond("app.library",
                       QJsonObject{{"items", QJsonArray{bookRecord("b", {{"cloud", "synced"}})}}});
    transport->respond("app.cloud", QJsonObject{});
    run(controller->cloudLibraryAction("upload", "b"));
    EXPECT_EQ(controller->bookInformation->value("cloud"), "synced");
    EXPECT_EQ(controller->bookInformation->value("title"), "Book b");

    transport->hold("app.cloud");
    auto failing = probe(controller->cloudLibraryAction("remove", "b"));
    run(controller->cloudLibraryAction("refresh"));
    EXPECT_EQ(transport->count("app.cloud"), 2); // the second call was refused
    const int reloads = transport->count("app.library");
    transport->failTo("app.cloud", "net", "Offline");
    ASSERT_TRUE(testsupport::waitUntil([&] { return failing->done; }));
    EXPECT_EQ(transport->count("app.library"), reloads + 1);
    EXPECT_EQ(controller->lastError, "net: Offline");

    transport->respond("app.sync", QJsonObject{});
    run(controller->syncReadingData("run"));
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.sync"))["action"], "run");
    EXPECT_FALSE(controller->lastError);
}

// The action's own reading of the library can be overtaken by one a change event started: the
// book's information then follows the newer reading, not the page from before the upload.
TEST_F(PacksTest, BookInformationFollowsTheLibraryReadingThatOvertookTheActionsOwn)
{
    controller->bookInformation = bookRecord("b", {{"cloud", "none"}});
    transport->respond("app.cloud", QJsonObject{});
    transport->hold("app.library");
    auto uploading = probe(controller->cloudLibraryAction("upload", "b"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("app.library") == 1; }));
    auto changed = probe(controller->refreshLibrary(std::nullopt, true));
    ASSERT_EQ(transport->count("app.library"), 2);
    const QJsonObject synced{{"items", QJsonArray{bookRecord("b", {{"cloud", "synced"}})}}};
    transport->replyTo("app.library", synced);
    transport->replyTo("app.library", synced);
    ASSERT_TRUE(testsupport::waitUntil([&] { return uploading->done && changed->done; }));
    EXPECT_EQ(controller->bookInformation->value("cloud"), "synced");
}

TEST_F(PacksTest, CloudPacksStayDormantWithoutAnAccount)
{
    controller->_push(controller->current().withOverlay("vocabulary-pack"));
    run(controller->cloudPackAction("create"));
    EXPECT_EQ(transport->count("app.pack.cloud"), 0);
}

TEST_F(CloudPacksTest, CreatingAJobUsesTheTranslationLanguageAndPollsWhileItRuns)
{
    transport->respond("app.pack.cloud", QJsonObject{{"job", QJsonObject{{"state", "running"}}}});
    run(controller->cloudPackAction("create"));
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.pack.cloud")),
              (QJsonObject{{"type", "app.pack.cloud"},
                           {"bookId", "b"},
                           {"action", "create"},
                           {"language", "es"}}));
    EXPECT_EQ(controller->packJobBookId, "b");
    scheduler->advance(5s - 1ms);
    EXPECT_EQ(transport->count("app.pack.cloud"), 1);
    scheduler->advance(1ms);
    settle();
    EXPECT_EQ(transport->count("app.pack.cloud"), 2);
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.pack.cloud"))["action"], "status");

    run(controller->back()); // closing the panel stops the polling at the next tick
    scheduler->advance(5s);
    settle();
    EXPECT_EQ(transport->count("app.pack.cloud"), 2);
}

TEST_F(CloudPacksTest, OnlyStatusMayRunBesideAnotherCloudPackAction)
{
    controller->appSettings = QJsonObject{{"translationLanguage", "de"}};
    transport->hold("app.pack.cloud");
    auto creating = probe(controller->cloudPackAction("create"));
    run(controller->cloudPackAction("retry"));
    EXPECT_EQ(transport->count("app.pack.cloud"), 1);
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.pack.cloud"))["language"], "de");
    auto status = probe(controller->cloudPackAction("status"));
    EXPECT_EQ(transport->count("app.pack.cloud"), 2);
    // The status poll made the create stale: its failure is not shown.
    transport->failTo("app.pack.cloud", "busy", "Later");
    transport->replyTo("app.pack.cloud", QJsonObject{{"job", QJsonObject{{"state", "completed"}}}});
    ASSERT_TRUE(creating->done && status->done);
    EXPECT_FALSE(controller->packError);
    EXPECT_EQ(controller->packJob, (QJsonObject{{"state", "completed"}}));
    EXPECT_FALSE(controller->packBusy);
    EXPECT_FALSE(controller->packPollTimer);
}

TEST_F(CloudPacksTest, ImportingAGeneratedPackConfirmsItsPreview)
{
    transport->respond("app.pack.cloud", QJsonObject{{"token", "g1"}});
    transport->respond("app.pack.confirm", QJsonObject{{"pack", QJsonObject{{"terms", 9}}}});
    run(controller->cloudPackAction("import"));
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.pack.cloud"))["action"], "preview");
    EXPECT_EQ(controller->vocabularyPack, (QJsonObject{{"terms", 9}}));
    EXPECT_EQ(controller->packMessage, "Generated vocabulary pack imported successfully.");
}
