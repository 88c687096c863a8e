#include "screens_fixture.h"
#include "shell/app_dialog_panel.h"
#include "shell/halvo_dialog_page.h"
#include "shell/halvo_panel.h"
#include "ui/tap_row.h"

#include <QCalendarWidget>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using testsupport::argsOf;
using testsupport::bookRecord;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

const QJsonArray kLanguages{QJsonObject{{"code", "es"}, {"name", "Spanish"}},
                            QJsonObject{{"code", "fa"}, {"name", "Persian"}},
                            QJsonObject{{"code", "de"}, {"name", "<b>German</b>"}}};

class DialogPanelsTest : public ScreensTest
{
protected:
    QWidget *body(int index, const QString &name) const
    {
        QWidget *page = this->page(shell::HalvoDialogPage::key(index, name));
        auto *panel = page ? page->findChild<shell::HalvoPanel *>(name) : nullptr;
        return panel ? panel->content() : nullptr;
    }

    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    QStringList overlaysNow()
    {
        drainEvents();
        return controller->current().overlays;
    }

    // Opens the overlays one after another, as the screens do.
    void stack(const QStringList &overlays)
    {
        for (qsizetype n = 1; n <= overlays.size(); ++n)
            showOverlays(overlays.mid(0, n));
    }
};

TEST_F(DialogPanelsTest, LanguageListChoosesTheTranslationLanguageAndCloses)
{
    controller->appSettings = QJsonObject{{"languages", kLanguages}, {"translationLanguage", "fa"}};
    mount();
    showOverlays({"language"});
    QWidget *list = body(0, "language");
    ASSERT_TRUE(list);
    QStringList rows;
    for (auto *row : list->findChildren<shell::TapRow *>())
        rows.append(row->objectName());
    EXPECT_EQ(rows, QStringList({"language-es", "language-fa", "language-de"}));
    ASSERT_TRUE(visible("language-check"));
    EXPECT_EQ(visible("language-check")->parentWidget()->objectName(), "language-fa");
    // A language name is shown as it is, never as markup.
    auto *german = visible("language-de")->findChild<QLabel *>();
    EXPECT_EQ(german->textFormat(), Qt::PlainText);

    transport->respond("app.settings.set",
                       QJsonObject{{"languages", kLanguages}, {"translationLanguage", "de"}});
    click(visible("language-de"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().isEmpty(); }));
    EXPECT_EQ(argsOf(transport->last("app.settings.set")),
              QJsonObject({{"settings", QJsonObject{{"translationLanguage", "de"}}}}));
    EXPECT_EQ(controller->appSettings["translationLanguage"], "de");
}

TEST_F(DialogPanelsTest, LanguageListFailureKeepsItOpenAndEmptyListsShowNoRows)
{
    controller->appSettings = QJsonObject{{"languages", kLanguages}};
    mount();
    showOverlays({"language"});
    transport->respondError("app.settings.set", "invalid", "Unknown language");
    click(visible("language-es"));
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    EXPECT_EQ(overlaysNow(), QStringList{"language"});

    for (const QJsonValue &languages : {QJsonValue(QJsonArray{}), QJsonValue()}) {
        controller->appSettings = QJsonObject{{"languages", languages}};
        emit controller->changed();
        drainEvents();
        EXPECT_TRUE(body(0, "language")->findChildren<shell::TapRow *>().isEmpty());
    }
}

TEST_F(DialogPanelsTest, CalendarGivesTheChosenDayOrNoneAndCloses)
{
    mount();
    struct Case
    {
        const char *what;
        std::optional<QDate> opensOn;
        bool clear;
        std::optional<QDate> given;
    };
    const QDate chosen(1999, 12, 31);
    const Case cases[] = {
        {"a stored date", QDate(1999, 12, 1), false, chosen},
        {"no date opens on today", std::nullopt, false, QDate::currentDate()},
        {"clear", QDate(2023, 2, 3), true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::optional<QDate>> received;
        controller->pendingDate = c.opensOn;
        controller->pendingDateCallback = [&](std::optional<QDate> date) { received = date; };
        showOverlays({"book-date"});
        auto *calendar = visible<QCalendarWidget>("book-date-calendar");
        ASSERT_TRUE(calendar);
        EXPECT_EQ(calendar->minimumDate(), QDate(1, 1, 1));
        EXPECT_EQ(calendar->maximumDate(), QDate(9999, 12, 31));
        EXPECT_EQ(calendar->selectedDate(), c.opensOn.value_or(QDate::currentDate()));
        if (c.clear) {
            click(visible<QPushButton>("book-date-clear"));
        } else {
            if (c.opensOn)
                calendar->setSelectedDate(chosen);
            QTest::keyClick(calendar->findChild<QTableView *>(), Qt::Key_Return);
        }
        ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));
        EXPECT_EQ(*received, c.given);
        ASSERT_TRUE(waitUntil([&] { return !overlaysNow().contains("book-date"); }));
    }
    // Without a callback "Clear date" only closes the calendar.
    controller->pendingDateCallback = nullptr;
    showOverlays({"book-date"});
    click(visible<QPushButton>("book-date-clear"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow().isEmpty(); }));
}

TEST_F(DialogPanelsTest, RemovalQuestionsFollowTheNameAndTheAccount)
{
    struct Case
    {
        QString name;
        bool account;
        QString question;
    };
    const Case cases[] = {
        {"remove-book", false,
         "Remove this book? Its highlights, notes, and reading position will be kept."},
        {"remove-book", true,
         "Remove this book? Its highlights, notes, and reading position will be kept."},
        {"delete-book-data", false,
         "Remove this book and permanently delete its highlights, notes, and reading position?"},
        {"delete-book-data", true,
         "Remove this book and permanently delete its highlights, notes, bookmarks and reading "
         "position? This also deletes the synced reading data on your other devices."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shell::AppDialogPanel::removalQuestion(c.name, c.account), c.question);
}

TEST_F(DialogPanelsTest, RemovingEndsUnderTheBookInformationWithEitherChoice)
{
    transport->respond("app.library", QJsonObject{{"items", QJsonArray{}}});
    transport->respond("app.book.remove", QJsonObject{});
    mount();
    for (const QString name : {"remove-book", "delete-book-data"}) {
        SCOPED_TRACE(name.toStdString());
        controller->bookInformation = bookRecord("b7");
        stack({"book-info", "book-removal-options"});
        click(visible("book-removal-" + name));
        ASSERT_TRUE(waitUntil([&] { return overlaysNow().endsWith(name); }));
        EXPECT_EQ(visible<QLabel>("remove-book-question")->text(),
                  shell::AppDialogPanel::removalQuestion(name, false));
        click(visible<QPushButton>("remove-book-confirm"));
        ASSERT_TRUE(waitUntil([&] { return overlaysNow().isEmpty(); }));
        EXPECT_EQ(argsOf(transport->last("app.book.remove")),
                  QJsonObject({{"bookId", "b7"},
                               {"deleteReadingData", name == QLatin1String("delete-book-data")}}));
    }
}

TEST_F(DialogPanelsTest, FailedRemovalStaysOpenWithItsErrorAndIgnoresASecondPress)
{
    mount();
    controller->bookInformation = bookRecord("b7");
    stack({"book-info", "book-removal-options", "remove-book"});
    transport->hold("app.book.remove");
    click(visible<QPushButton>("remove-book-confirm"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.book.remove") == 1; }));
    drainEvents();
    // While it runs neither button can be pressed, and a press sends nothing more.
    EXPECT_FALSE(visible<QPushButton>("remove-book-confirm")->isEnabled());
    EXPECT_FALSE(visible<QPushButton>("remove-book-confirm-cancel")->isEnabled());
    click(visible<QPushButton>("remove-book-confirm"));
    drainEvents();
    EXPECT_EQ(transport->count("app.book.remove"), 1);
    transport->failTo("app.book.remove", "storage", "The book could not be removed");
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("remove-book-error") != nullptr; }));
    EXPECT_TRUE(visible<QLabel>("remove-book-error")->text().contains("could not be removed"));
    EXPECT_EQ(overlaysNow(), QStringList({"book-info", "book-removal-options", "remove-book"}));
    EXPECT_TRUE(visible<QPushButton>("remove-book-confirm")->isEnabled());
}

TEST_F(DialogPanelsTest, LinkedBooksGetTheirFolderGuidanceInsteadOfRemoval)
{
    mount();
    struct Case
    {
        const char *what;
        QJsonObject linked;
        std::optional<QString> optionsGuidance;
    };
    const Case cases[] = {
        {"guidance text", QJsonObject{{"removalGuidance", "Delete it from Books/."}},
         "Delete it from Books/."},
        {"file present, no text", QJsonObject{{"missing", false}},
         "This book was added through a folder. Remove its file from that folder first, then "
         "refresh the library."},
        {"file missing, no text", QJsonObject{{"missing", true}}, std::nullopt},
        // As the runtime sends every book imported into the library's own folder.
        {"not linked", QJsonObject{{"missing", false}, {"removalGuidance", ""}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        controller->bookInformation = bookRecord("b1", {{"linked", c.linked}});
        showOverlays({"book-removal-options"});
        auto *guidance = visible<QLabel>("book-removal-guidance");
        EXPECT_EQ(guidance ? std::optional<QString>(guidance->text()) : std::nullopt,
                  c.optionsGuidance);
        EXPECT_EQ(visible("book-removal-remove-book") == nullptr, c.optionsGuidance.has_value());
        for (const QString name : {"remove-book", "delete-book-data"}) {
            showOverlays({name});
            const bool hasText = !c.linked.value("removalGuidance").toString().isEmpty();
            EXPECT_EQ(visible<QPushButton>("remove-book-confirm") == nullptr, hasText);
            EXPECT_EQ(visible<QPushButton>("remove-book-close") != nullptr, hasText);
        }
    }
    controller->bookInformation = bookRecord("b1", {{"linked", cases[0].linked}});
    stack({"book-info", "remove-book"});
    click(visible<QPushButton>("remove-book-close"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"book-info"}; }));
    EXPECT_EQ(transport->count("app.book.remove"), 0);
}

TEST_F(DialogPanelsTest, CloudDeletionRemovesTheCloudCopyAndCloses)
{
    transport->respond("app.cloud", QJsonObject{});
    mount();
    controller->bookInformation = bookRecord("b3", {{"cloud", QJsonObject{{"saved", true}}}});
    stack({"book-info", "cloud-delete"});
    EXPECT_EQ(visible<QLabel>("cloud-delete-message")->text(),
              "Delete this book from your cloud library? Local books, highlights and notes stay "
              "on this device.");
    click(visible<QPushButton>("cloud-delete-confirm"));
    ASSERT_TRUE(waitUntil([&] { return overlaysNow() == QStringList{"book-info"}; }));
    EXPECT_EQ(argsOf(transport->last("app.cloud")),
              QJsonObject({{"action", "remove"}, {"bookId", "b3"}}));
}

// The question names the kept reply's title, or "this book"; a failed removal keeps the panel
// with its own message.
TEST_F(DialogPanelsTest, ReplacementAndFolderRemovalPanelsSayWhatTheyDo)
{
    mount();
    const auto texts = [&](const QString &name) {
        QStringList shown;
        for (const QLabel *label : body(0, name)->findChildren<QLabel *>())
            shown << label->text();
        return shown;
    };
    for (const auto &[reply, title] :
         {std::pair{std::optional<QJsonObject>(QJsonObject{{"title", "<i>Emma</i>"}}),
                    QString("<i>Emma</i>")},
          std::pair{std::optional<QJsonObject>(QJsonObject{}), QString("this book")},
          std::pair{std::optional<QJsonObject>(), QString("this book")}}) {
        controller->importReplacement = reply;
        showOverlays({"import-replacement"});
        EXPECT_TRUE(texts("import-replacement")
                        .contains("Replace the existing edition of \u2068" + title +
                                  "\u2069"
                                  "? Existing notes and reading data are preserved by the "
                                  "import service."));
        EXPECT_TRUE(visible<QPushButton>("import-replacement-confirm"));
        EXPECT_EQ(visible<QPushButton>("import-replacement-cancel")->text(), "Cancel");
        EXPECT_EQ(visible<QPushButton>("import-replacement-confirm")->text(), "Replace book");
        showOverlays({});
    }

    controller->folderToRemove = QJsonObject{{"id", "A"}, {"name", "Novels"}};
    showOverlays({"remove-folder"});
    transport->respondError("app.folders.remove", "folders", "Could not remove this folder.");
    click(visible("remove-folder-confirm"));
    ASSERT_TRUE(waitUntil([&] { return visible("remove-folder-error") != nullptr; }));
    EXPECT_EQ(visible<QLabel>("remove-folder-error")->text(),
              "Folder removal failed. Existing data has been kept.");
    EXPECT_EQ(argsOf(transport->last("app.folders.remove")),
              (QJsonObject{{"id", "A"}, {"deleteReadingData", false}}));
    EXPECT_EQ(overlaysNow(), QStringList{"remove-folder"});
}

} // namespace
