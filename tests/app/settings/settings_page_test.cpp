#include "screens_fixture.h"
#include "settings/app_settings_view.h"
#include "ui/live_region.h"
#include "ui/tessik_switch_row.h"
#include "ui/theme_style.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using shell::AppSettingsView;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

QJsonObject colorsMap()
{
    QJsonObject colors;
    for (const char *key : {"yellows", "greens", "blues", "oranges", "pinks"})
        colors.insert(key, QJsonObject{{"vocabulary", true}, {"match", true}});
    return colors;
}

const QJsonArray kLanguages{QJsonObject{{"code", "es"}, {"name", "Spanish"}},
                            QJsonObject{{"code", "fa"}, {"name", "Persian"}}};

class SettingsPageTest : public ScreensTest
{
protected:
    void openSettings(const QJsonObject &settings)
    {
        transport->respond("app.settings.get", settings);
        controller->appSettings = settings;
        mount({1000, 900});
        run(controller->selectTab("app-settings"));
        drainEvents();
    }

    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    void screenshot(const QString &name)
    {
        const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(app->grab().save(path)) << path.toStdString();
    }
};

TEST(SettingsPageRules, LanguageNameAndColourSwitches)
{
    struct Case
    {
        QJsonObject settings;
        QString shown;
    };
    const Case cases[] = {
        {{{"languages", kLanguages}, {"translationLanguage", "fa"}}, "Persian"},
        {{{"languages", kLanguages}, {"translationLanguage", "xx"}}, "Spanish"},
        {{{"translationLanguage", "fa"}}, "Spanish"},
        {{{"languages", kLanguages}}, "Spanish"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppSettingsView::translationLanguageName(c.settings), c.shown);

    const QJsonObject off =
        AppSettingsView::switchedColors(colorsMap(), "greens", "vocabulary", false);
    EXPECT_EQ(off["greens"].toObject(), QJsonObject({{"vocabulary", false}, {"match", false}}));
    EXPECT_EQ(off["blues"], colorsMap()["blues"]);
    const QJsonObject match = AppSettingsView::switchedColors(colorsMap(), "pinks", "match", false);
    EXPECT_EQ(match["pinks"].toObject(), QJsonObject({{"vocabulary", true}, {"match", false}}));
    // Without a colours map the switch starts from nothing.
    EXPECT_EQ(AppSettingsView::switchedColors({}, "blues", "vocabulary", true),
              QJsonObject({{"blues", QJsonObject{{"vocabulary", true}}}}));
}

TEST_F(SettingsPageTest, ThemeRowsChangeTheAppThemeAtOnce)
{
    openSettings({{"colors", colorsMap()}, {"languages", kLanguages}, {"nativeServices", true}});
    auto *system = visible<QRadioButton>("app-settings-theme-radio-system");
    ASSERT_TRUE(system);
    EXPECT_TRUE(system->isChecked());
    EXPECT_EQ(visible("app-settings-folders-placeholder"), nullptr);
    screenshot("settings-page-light.png");
    for (const QString theme : {"dark", "light"}) {
        SCOPED_TRACE(theme.toStdString());
        transport->respond("app.settings.set",
                           QJsonObject{{"theme", theme}, {"colors", colorsMap()}});
        click(visible("app-settings-theme-" + theme));
        ASSERT_TRUE(waitUntil([&] { return controller->appSettings["theme"] == theme; }));
        EXPECT_EQ(argsOf(transport->last("app.settings.set")),
                  QJsonObject({{"settings", QJsonObject{{"theme", theme}}}}));
        drainEvents();
        EXPECT_EQ(shell::paletteIsDark(app->palette()), theme == QLatin1String("dark"));
        ASSERT_TRUE(visible<QRadioButton>("app-settings-theme-radio-" + theme));
        EXPECT_TRUE(visible<QRadioButton>("app-settings-theme-radio-" + theme)->isChecked());
    }
}

TEST_F(SettingsPageTest, DarkThemeScreenshot)
{
    openSettings({{"theme", "dark"}, {"colors", colorsMap()}, {"nativeServices", true}});
    ASSERT_TRUE(visible<QRadioButton>("app-settings-theme-radio-dark")->isChecked());
    EXPECT_TRUE(shell::paletteIsDark(app->palette()));
    screenshot("settings-page-dark.png");
}

TEST_F(SettingsPageTest, ColourCardsStackWhenNarrowAndPairWhenWide)
{
    openSettings({{"colors", colorsMap()}});
    for (const auto &[width, paired] : {std::pair{600, false}, std::pair{800, true}}) {
        SCOPED_TRACE(width);
        app->resize(width, 900);
        drainEvents();
        QWidget *yellow = visible("app-settings-color-yellows");
        QWidget *green = visible("app-settings-color-greens");
        ASSERT_TRUE(yellow && green);
        const QPoint yellowAt = yellow->mapTo(app.get(), QPoint());
        const QPoint greenAt = green->mapTo(app.get(), QPoint());
        EXPECT_EQ(yellowAt.y() == greenAt.y(), paired);
        EXPECT_EQ(yellow->width(), green->width());
    }
}

TEST_F(SettingsPageTest, ColourSwitchesSendTheWholeMapAndFollowVocabulary)
{
    QJsonObject colors = colorsMap();
    openSettings({{"colors", colors}, {"languages", kLanguages}, {"translationLanguage", "fa"}});
    EXPECT_EQ(visible<QPushButton>("app-settings-language")->text(), "Persian");
    // Without native folder services the folder section is a placeholder with a dead button.
    ASSERT_TRUE(visible("app-settings-folders-placeholder"));
    EXPECT_FALSE(visible<QPushButton>("app-settings-choose-folder")->isEnabled());

    QJsonObject after = AppSettingsView::switchedColors(colors, "greens", "vocabulary", false);
    transport->respond("app.settings.set", QJsonObject{{"colors", after}});
    auto *vocabulary = visible<shell::TessikSwitchRow>("app-settings-greens-vocabulary");
    ASSERT_TRUE(vocabulary);
    click(vocabulary->toggle());
    ASSERT_TRUE(waitUntil([&] { return controller->appSettings["colors"] == after; }));
    EXPECT_EQ(argsOf(transport->last("app.settings.set")),
              QJsonObject({{"settings", QJsonObject{{"colors", after}}}}));
    drainEvents();
    EXPECT_FALSE(
        visible<shell::TessikSwitchRow>("app-settings-greens-match")->toggle()->isEnabled());
    EXPECT_TRUE(visible<shell::TessikSwitchRow>("app-settings-blues-match")->toggle()->isEnabled());

    click(visible<QPushButton>("app-settings-language"));
    ASSERT_TRUE(
        waitUntil([&] { return controller->current().overlays == QStringList{"language"}; }));
}

TEST_F(SettingsPageTest, WhileSavingOnlyTheLanguageButtonStaysEnabled)
{
    openSettings({{"colors", colorsMap()}});
    transport->hold("app.settings.set");
    click(visible("app-settings-theme-dark"));
    ASSERT_TRUE(waitUntil([&] { return controller->mutating; }));
    drainEvents();
    EXPECT_FALSE(visible("app-settings-theme-light")->isEnabled());
    EXPECT_FALSE(visible<QRadioButton>("app-settings-theme-radio-light")->isEnabled());
    EXPECT_FALSE(
        visible<shell::TessikSwitchRow>("app-settings-pinks-vocabulary")->toggle()->isEnabled());
    EXPECT_FALSE(visible("app-settings-backup-export")->isEnabled());
    EXPECT_FALSE(visible("app-settings-backup-import")->isEnabled());
    EXPECT_TRUE(visible<QPushButton>("app-settings-language")->isEnabled());
    transport->replyTo("app.settings.set", QJsonObject{{"theme", "dark"}});
    ASSERT_TRUE(waitUntil([&] { return !controller->mutating; }));
}

TEST_F(SettingsPageTest, BackupRowsShowTheRuntimesMessageOrError)
{
    openSettings({{"colors", colorsMap()}});
    // What screen readers were told, as the announcer sent it (the offscreen platform has no
    // accessibility bridge to listen on).
    auto *announcer = app->findChild<shell::LiveRegion *>("app-settings-backup-announcer");
    ASSERT_TRUE(announcer);
    QStringList announced;
    QObject::connect(announcer, &shell::LiveRegion::announced,
                     [&](const QString &text) { announced << text; });
    struct Case
    {
        const char *row;
        const char *command;
        std::optional<QJsonObject> reply;
        QString status;
        QString error;
    };
    const Case cases[] = {
        {"export", "app.backup.export", QJsonObject{{"cancelled", true}}, "", ""},
        {"export", "app.backup.export", QJsonObject{{"message", "Saved 3 books."}},
         "Saved 3 books.", ""},
        {"import", "app.backup.import",
         QJsonObject{{"message", "Restored 2 books; 1 more come back when their files are "
                                 "imported."}},
         "Restored 2 books; 1 more come back when their files are imported.", ""},
        {"import", "app.backup.import", std::nullopt, "", "This is not a reader backup."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.status.toStdString());
        if (c.reply)
            transport->respond(c.command, *c.reply);
        else
            transport->respondError(c.command, "invalid-backup", c.error);
        const int before = transport->count(c.command);
        click(visible(QStringLiteral("app-settings-backup-") + c.row));
        ASSERT_TRUE(waitUntil(
            [&] { return transport->count(c.command) == before + 1 && !controller->mutating; }));
        drainEvents();
        auto *status = visible<QLabel>("app-settings-backup-message");
        EXPECT_EQ(status ? status->text() : QString(), c.status);
        // A failure shows in the shell's error banner.
        auto *banner = visible<QLabel>("halvo-error");
        EXPECT_EQ(banner != nullptr, !c.error.isEmpty());
        if (banner) {
            EXPECT_TRUE(banner->text().contains(c.error));
        }
    }
    // Each new message is heard once, as from a live region; a redraw does not repeat it.
    QStringList heard{"Saved 3 books.",
                      "Restored 2 books; 1 more come back when their files are imported."};
    EXPECT_EQ(announced, heard);
    controller->backupMessage = "Saved 3 books.";
    emit controller->changed();
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("app-settings-backup-message"); }));
    heard << "Saved 3 books.";
    EXPECT_EQ(announced, heard);
    const QPointer<QLabel> before = visible<QLabel>("app-settings-backup-message");
    emit controller->changed();
    ASSERT_TRUE(waitUntil(
        [&] { return before.isNull() && visible<QLabel>("app-settings-backup-message"); }));
    EXPECT_EQ(announced, heard);
    EXPECT_EQ(visible<QLabel>("app-settings-backup-message")->accessibleName(), heard.last());
}

// Texts of the folders a user sees, one label each.
QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root))
            texts << label->text();
    }
    return texts;
}

TEST_F(SettingsPageTest, BookFoldersListLinkAndRemoveFolders)
{
    const QJsonArray folders{QJsonObject{{"id", "A"},
                                         {"name", "Novels"},
                                         {"location", "Novels"},
                                         {"available", true},
                                         {"notice", "1 folder could not be read: lost+found"}},
                             QJsonObject{{"id", "B"},
                                         {"name", "Old"},
                                         {"location", "Old"},
                                         {"available", false},
                                         {"notice", ""}}};
    transport->respond("app.folders.get", QJsonObject{{"folders", QJsonArray()}});
    transport->respond("app.library", QJsonObject{{"items", QJsonArray()}, {"total", 0}});
    openSettings({{"colors", colorsMap()}, {"languages", kLanguages}, {"nativeServices", true}});
    ASSERT_TRUE(waitUntil([&] {
        return visible("book-folders-choose") && visible("book-folders-choose")->isEnabled();
    }));
    EXPECT_TRUE(labelTexts(visible("book-folders")).contains("No book folders yet"));

    transport->respond("app.folders.pick", QJsonObject{{"folders", folders}});
    click(visible("book-folders-choose"));
    const auto settled = [&] {
        return visible("book-folder-remove") && visible("book-folder-remove")->isEnabled();
    };
    ASSERT_TRUE(waitUntil(settled));
    const QStringList shown = labelTexts(visible("book-folders"));
    EXPECT_TRUE(shown.contains("Novels"));
    EXPECT_TRUE(shown.contains(
        "Folder access is unavailable. Choose this folder again to restore access."));
    // What the scan passed by is named under its folder, once.
    EXPECT_EQ(shown.count("1 folder could not be read: lost+found"), 1);
    screenshot("book-folders.png");

    // A failed reread keeps the list with the section's own message.
    transport->respondError("app.folders.get", "folders",
                            "Selected book folders could not be read.");
    click(visible("book-folders-refresh"));
    ASSERT_TRUE(waitUntil([&] { return visible("book-folders-error") != nullptr; }));
    EXPECT_EQ(visible<QLabel>("book-folders-error")->text(),
              "Book folders could not be opened. Existing folders and books have been kept.");
    EXPECT_TRUE(labelTexts(visible("book-folders")).contains("Novels"));

    transport->respond("app.folders.get", QJsonObject{{"folders", folders}});
    transport->respond("app.folders.remove", QJsonObject());
    ASSERT_TRUE(waitUntil(settled));
    click(visible("book-folder-remove"));
    ASSERT_TRUE(waitUntil([&] { return visible("remove-folder-confirm") != nullptr; }));
    EXPECT_TRUE(labelTexts(app.get()).contains(
        "Remove \u2068Novels\u2069 from the library? Source book files are kept."));
    click(visible("remove-folder-delete-data"));
    const int reads = transport->count("app.folders.get");
    click(visible("remove-folder-confirm"));
    ASSERT_TRUE(waitUntil([&] { return transport->last("app.folders.remove").has_value(); }));
    EXPECT_EQ(argsOf(transport->last("app.folders.remove")),
              (QJsonObject{{"id", "A"}, {"deleteReadingData", true}}));
    // The panel closes and the list is read once more.
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.folders.get") > reads; }));
}

} // namespace
