#include "controller_fixture.h"


using testsupport::bookRecord;
using testsupport::ControllerTest;
using testsupport::FakeReply;
using testsupport::probe;

namespace {

class FilesTest : public ControllerTest
{
protected:
    void push(const QStringList &names)
    {
        for (const QString &name : names)
            controller->_push(controller->current().withOverlay(name));
    }
    // Opens book b with the typeface list and the font import panel.
    void openFontImport()
    {
        openBook("b");
        push({"settings", "font"});
        transport->respond("app.font.pick",
                           QJsonObject{{"requestId", "r1"}, {"bookId", "b"}, {"validated", true}});
        run(controller->pickFont());
        ASSERT_EQ(controller->current().topOverlay(), "font-import");
        ASSERT_TRUE(controller->pendingFontSelection);
    }
};

} // namespace

TEST_F(FilesTest, ImportAsksForAReplacementDecisionBeforeReloading)
{
    transport->hold("app.backup.export");
    auto other = probe(controller->backup(false));
    run(controller->importBook());
    EXPECT_EQ(transport->count("import.pick"), 0); // another mutation runs
    transport->replyTo("app.backup.export", QJsonObject{{"cancelled", true}});
    ASSERT_TRUE(other->done);
    EXPECT_FALSE(controller->backupMessage);

    transport->respond("import.pick", QJsonObject{{"status", "replacement-required"}, {"id", "x"}});
    run(controller->importBook());
    EXPECT_EQ(controller->current().topOverlay(), "import-replacement");
    EXPECT_EQ(controller->importReplacement->value("id"), "x");
    EXPECT_EQ(transport->count("app.library"), 0);

    transport->respond("import.confirmReplacement", QJsonObject{{"status", "imported"}});
    transport->respond("import.cancelReplacement", QJsonValue());
    run(controller->importBook(true));
    EXPECT_EQ(controller->locationIndex, 0);
    EXPECT_EQ(transport->count("app.library"), 1);
    EXPECT_FALSE(controller->mutating);
}

TEST_F(FilesTest, BackupOutcomes)
{
    transport->respond("app.backup.import", QJsonObject{{"cancelled", true}});
    run(controller->backup(true));
    EXPECT_EQ(transport->count("app.library"), 0);
    transport->respond("app.backup.import", QJsonObject{{"message", "Restored 3 books."}});
    run(controller->backup(true));
    EXPECT_EQ(controller->backupMessage, "Restored 3 books.");
    EXPECT_EQ(transport->count("app.library"), 1);
    openBook("b");
    run(controller->backup(false));
    EXPECT_EQ(transport->count("app.backup.export"), 0);
}

TEST_F(FilesTest, SettingsFoldersAndFileSelectionFailures)
{
    transport->respond("app.settings.set", QJsonObject{{"theme", "dark"}});
    run(controller->saveAppSettings(QJsonObject{{"theme", "dark"}}));
    EXPECT_EQ(controller->appSettings, (QJsonObject{{"theme", "dark"}}));
    transport->respondError("app.folders.pick", "denied", "No access");
    run(controller->addLibraryFolder());
    EXPECT_EQ(controller->lastError, "denied: No access");
    EXPECT_FALSE(controller->mutating);
}

TEST_F(FilesTest, FontPicksAreGuardedAndACancelledPickGoesBack)
{
    transport->respond("open", QJsonObject{{"book", QJsonObject{{"format", "pdf"}}}});
    openBook("p");
    push({"settings", "font"});
    run(controller->pickFont());
    EXPECT_EQ(transport->count("app.font.pick"), 0);
    run(controller->back());
    run(controller->back());
    transport->respond("open", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    openBook("b");
    push({"settings", "font"});
    run(controller->pickFont(true)); // no pending selection
    EXPECT_EQ(transport->count("app.font.folder"), 0);
    transport->respond("app.font.pick", QJsonObject{{"cancelled", true}});
    run(controller->pickFont());
    EXPECT_EQ(controller->current().topOverlay(), "font");
    EXPECT_FALSE(controller->pendingFontSelection);
}

TEST_F(FilesTest, AFontPickAnsweredAfterThePanelWasLeftIsCancelled)
{
    openBook("b");
    push({"settings", "font"});
    transport->hold("app.font.pick");
    auto picking = probe(controller->pickFont());
    ASSERT_EQ(controller->current().topOverlay(), "font-import");
    run(controller->back());
    transport->respond("app.font.cancel", QJsonValue());
    transport->replyTo("app.font.pick", QJsonObject{{"requestId", "late"}, {"bookId", "b"}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return picking->done; }));
    EXPECT_FALSE(controller->pendingFontSelection);
    ASSERT_EQ(transport->count("app.font.cancel"), 1);
    EXPECT_EQ(testsupport::commandOf(*transport->last("app.font.cancel"))["requestId"], "late");
}

TEST_F(FilesTest, SavingFontsKeepsThePanelOnErrorsAndAppliesOtherwise)
{
    openFontImport();
    QJsonObject selection = *controller->pendingFontSelection;
    controller->pendingFontSelection->insert("validated", false);
    run(controller->saveFontSelection());
    EXPECT_EQ(transport->count("app.font.import"), 0);
    controller->pendingFontSelection = selection;

    const QJsonArray fonts{QJsonObject{{"id", "imported:1"}, {"name", "Mine"}}};
    transport->respond("app.font.import", QJsonObject{{"imported", true},
                                                      {"importedFonts", fonts},
                                                      {"error", "One file was skipped."},
                                                      {"requestId", "r1"}});
    run(controller->saveFontSelection());
    EXPECT_EQ(controller->appSettings["importedFonts"], fonts);
    EXPECT_EQ(controller->fontSelectionError, "One file was skipped.");
    EXPECT_EQ(controller->current().topOverlay(), "font-import");

    controller->pendingFontSelection = selection;
    transport->respond("app.font.import", QJsonObject{{"imported", true},
                                                      {"importedFonts", fonts},
                                                      {"selectedFamilyId", "imported:1"},
                                                      {"requestId", "r1"}});
    transport->respond("preferences.set", QJsonValue());
    transport->respond("app.font.applied", QJsonValue());
    transport->respond("state.get",
                       QJsonObject{{"book", QJsonObject{{"format", "epub"}}},
                                   {"preferences", QJsonObject{{"fontFamily", "imported:1"}}}});
    run(controller->saveFontSelection());
    EXPECT_EQ(controller->current().topOverlay(), "settings");
    EXPECT_FALSE(controller->pendingFontSelection);
    EXPECT_EQ(controller->readerFontName(), "Mine");
    EXPECT_FALSE(controller->applyingFont);
}

TEST_F(FilesTest, ATypefaceThatFailsShowsTheReaderMessage)
{
    openBook("b");
    push({"settings", "font"});
    transport->respondError("preferences.set", "font", "Typeface missing");
    run(controller->selectReaderFont("lora"));
    EXPECT_EQ(controller->fontError, "Typeface missing");
    transport->respond("preferences.set", QJsonValue());
    run(controller->selectReaderFont("lora"));
    EXPECT_FALSE(controller->fontError);
    EXPECT_EQ(controller->current().topOverlay(), "settings");
}

TEST_F(FilesTest, ReaderFontNames)
{
    controller->appSettings = QJsonObject{
        {"importedFonts", QJsonArray{QJsonObject{{"id", "imported:7"}, {"name", "Seven"}}}}};
    const std::vector<std::pair<QJsonValue, QString>> cases{
        {QJsonValue::Undefined, "Vollkorn"}, {"", "Vollkorn"},
        {"imported:9", "Imported font"},     {"imported:7", "Seven"},
        {"merriweather", "Merriweather"},    {"lora", "Lora"},
    };
    for (const auto &[family, name] : cases) {
        QJsonObject preferences;
        if (!family.isUndefined())
            preferences.insert("fontFamily", family);
        controller->readerState = QJsonObject{{"preferences", preferences}};
        EXPECT_EQ(controller->readerFontName(), name);
    }
}

TEST_F(FilesTest, RecoveringFileSelectionsOfAnEarlierRun)
{
    struct Case
    {
        const char *name;
        QJsonObject reply;
        std::optional<QString> message;
        std::optional<QString> packMessage;
        int libraryReloads;
    };
    const std::vector<Case> cases{
        {"book", {{"kind", "book"}}, "Book imported successfully.", {}, 1},
        {"pack of another book",
         {{"kind", "pack"}, {"pack", QJsonObject{}}, {"bookId", "z"}},
         {},
         "Vocabulary pack imported successfully.",
         0},
        {"folder", {{"kind", "folder"}, {"message", "Added"}}, "Added", {}, 1},
        {"cancelled", {{"kind", "folder"}, {"cancelled", true}}, {}, {}, 0},
        {"unknown", {{"message", "Hi"}}, "Hi", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->message.reset();
        controller->packMessage.reset();
        const int before = transport->count("app.library");
        transport->respond("app.files.recover", c.reply);
        run(controller->_recoverFileSelection());
        EXPECT_EQ(controller->message, c.message);
        EXPECT_EQ(controller->packMessage, c.packMessage);
        EXPECT_EQ(transport->count("app.library") - before, c.libraryReloads);
        EXPECT_FALSE(controller->vocabularyPack);
    }
    transport->respondError("app.files.recover", "io", "Lost");
    run(controller->_recoverFileSelection());
    EXPECT_EQ(controller->message, "File selection failed: io: Lost");
}

TEST_F(FilesTest, ARecoveredFontWhoseBookCannotOpenTouchesNoFontState)
{
    transport->respondError("open", "missing", "Gone");
    transport->respond("app.files.recover", QJsonObject{{"kind", "font"},
                                                        {"book", bookRecord("f")},
                                                        {"requestId", "r"},
                                                        {"error", "x"}});
    run(controller->_recoverFileSelection());
    EXPECT_FALSE(controller->pendingFontSelection);
    EXPECT_FALSE(controller->fontSelectionError);
    EXPECT_EQ(controller->locationIndex, 0);
}

TEST_F(FilesTest, SavingAFontSelectionOfAnotherBookDoesNothing)
{
    openFontImport();
    controller->pendingFontSelection->insert("bookId", "other");
    run(controller->saveFontSelection());
    EXPECT_EQ(transport->count("app.font.import"), 0);
}

TEST_F(FilesTest, PreferencesGoThroughTheReaderAndReloadItsState)
{
    openBook("b");
    transport->respond("preferences.set", QJsonValue());
    transport->respond("state.get", QJsonObject{{"preferences", QJsonObject{{"fontSize", 4}}}});
    EXPECT_EQ(run(controller->setPreferences(QJsonObject{{"fontSize", 4}}))->value, true);
    EXPECT_EQ(testsupport::commandOf(*transport->last("preferences.set"))["preferences"],
              (QJsonObject{{"fontSize", 4}}));
    EXPECT_EQ(controller->preferences()["fontSize"], 4);
}
